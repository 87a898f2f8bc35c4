// The compressing engine of the pipeline, in a source of its own: only a
// program that calls transfer_enable_compression links the compressor.
#include "codec/codec.h"
#include "transfer/transfer.h"

void transfer_enable_compression() { transfer_set_compressor(codec_compress); }

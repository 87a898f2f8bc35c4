// The compressing engine of the pipeline, in a source of its own: only a
// program that calls transfer_allow_compression links the compressor.
#include "codec/codec.h"
#include "transfer/transfer.h"

void transfer_allow_compression(TransferWorkspace* workspace) {
    workspace->compressor = codec_compress;
}

// The installer never compresses, and the core links the compressor only into
// programs that ask for it; the core's tests compress as the packager does.
#include "transfer/transfer.h"

namespace {
const bool kCompressionEnabled = (transfer_enable_compression(), true);
}  // namespace

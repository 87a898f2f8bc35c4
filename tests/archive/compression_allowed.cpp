// The installer never compresses, and the core links the compressor only into
// programs that ask for it; the core's tests compress as the packager does.
#include "archive/archive.h"

namespace {
const bool kCompressionAllowed = (archive_allow_compression(), true);
}  // namespace

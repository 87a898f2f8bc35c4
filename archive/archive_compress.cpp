// Compression for the archive's additions, in a source of its own: only a
// program that calls archive_allow_compression links the compressor.
#include "archive/archive_state.h"

void archive_allow_compression() { transfer_allow_compression(archive_workspace()); }

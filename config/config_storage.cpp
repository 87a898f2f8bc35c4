// The stub's place for its configuration: the marker that the packager's
// patch replaces, then room for the 872 data bytes. Kept in initialised,
// writable data (descrambled in place) and aligned to 16 bytes, so the marker
// and the byte after it never straddle a 16384-byte chunk of the stub's file.
// This is the one copy of the marker in the stub.
#include "config/config_block.h"

namespace {
alignas(16) ConfigBlock g_config_storage = {{'1', 'U', 'L', 'G'}, {'2', 'U', 'L', 'G'}, {}};
}  // namespace

ConfigBlock* config_installer_block() { return &g_config_storage; }

// The pieces of a test package that the scrpack, hardening and fuzz tests
// share: the configuration marker, a stand-in installer stub, and the
// smallest manifest that builds.
#pragma once

#include <cstddef>

#include "support/test_files.h"

// Writes the configuration marker at bytes[at] (as the patcher's two words,
// so that no test source carries it as text).
void put_marker(Bytes& bytes, size_t at);
Bytes with_marker(Bytes bytes, size_t at);

// A stand-in for the installer program: size deterministic bytes (size >
// 1904) holding its configuration's place, the marker and 872 bytes of room,
// at kStandInConfig, a 16-byte boundary.
enum : size_t { kStandInConfig = 1024 };
Bytes stand_in_stub(size_t size);

// The smallest manifest that builds: main entry SAVER from saver.scr (with
// the marker), the player PROJECTOR from player.exe.
extern const char kMinimalManifest[];

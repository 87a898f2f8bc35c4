// Shared by the scrpack fuzz targets and their seeds: a folder of small input
// files that manifests name, a stand-in installer stub, and manifests that
// build from them.
#pragma once

#include <string>
#include <vector>

#include "support/test_files.h"    // Bytes, pattern_bytes, write_file, read_file
#include "support/test_package.h"  // put_marker, stand_in_pe_stub, test_manifest

// A per-process folder holding stub.bin (the PE stand-in), saver.scr (with the settings
// marker), player.exe, movie.swf, readme.txt, extra.dat and rt.dll; made on
// the first call.
const std::string& scrpack_fixture_dir();

// Manifests that build from the fixture's files: the seeds of manifest_fuzz.
const std::vector<std::string>& scrpack_seed_manifests();

// Shared by the scrpack fuzz targets and their seeds: a folder of small input
// files that manifests name, a stand-in installer stub, and manifests that
// build from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A per-process folder holding stub.bin, saver.scr (with the settings
// marker), player.exe, movie.swf, readme.txt, extra.dat and rt.dll; made on
// the first call.
const std::string& scrpack_fixture_dir();

// Manifests that build from the fixture's files: the seeds of manifest_fuzz.
const std::vector<std::string>& scrpack_seed_manifests();

// A stand-in for the installer program: its configuration's place (the marker
// and 872 bytes of room) inside deterministic bytes.
std::vector<uint8_t> scrpack_fake_stub();

// Deterministic noise.
std::vector<uint8_t> scrpack_noise(size_t size, uint32_t seed);

void scrpack_put_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> scrpack_get_file(const std::string& path);

// scrpack build, the stub: the embedded one or --stub PATH, and whether its
// configuration's place can be patched.
#include <fstream>
#include <iterator>

#include "config/config_block.h"
#include "tools/scrpack/build.h"

const char* const kArchX86 = "x86";
const char* const kArchX64 = "x64";

namespace build {

bool load_stub(const std::string& stub_path, bool x64, std::vector<uint8_t>& stub,
               Console& console) {
    if (stub_path.empty()) {
        uint32_t size = 0;
        const uint8_t* bytes = embedded_stub(x64, &size);
        stub.assign(bytes, bytes + size);
        return true;
    }
    std::ifstream in(stub_path, std::ios::binary);
    if (!in) {
        console.err << "scrpack: cannot read the stub " << stub_path << '\n';
        return false;
    }
    stub.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The stub must carry its configuration's place once, where the patcher sees it.
const char* stub_problem(const std::vector<uint8_t>& stub) {
    std::vector<int64_t> markers = marker_offsets(stub);
    if (markers.empty()) return "it holds no configuration marker (is it already an installer?)";
    if (markers.size() > 1) return "it holds the configuration marker more than once";
    static_assert(TRANSFER_CHUNK == 16384 && CONFIG_DATA_SIZE == 872, "the texts below");
    if (visible_marker(stub, TRANSFER_CHUNK) != markers[0])
        return "its configuration marker straddles a 16384-byte chunk";
    if (uint64_t(markers[0]) + CONFIG_BLOCK_SIZE > stub.size())
        return "its configuration marker lacks 872 bytes of room";
    return nullptr;
}

}  // namespace build

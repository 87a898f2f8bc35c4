// Any text as a scrpack manifest, through everything build does before it
// writes: the TOML parser, every key's checks, the files it names, the
// configuration rules, progress_total and the stub. The answer is a status of
// 0, 1 or 2, with a message for every refusal; never a crash or an exception.
#include <cstdlib>
#include <sstream>

#include "fuzz/scrpack_fixture.h"
#include "tools/scrpack/scrpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = scrpack_fixture_dir();
    const std::string manifest = dir + "/m.toml";
    write_file(manifest.c_str(), Bytes(data, data + size));
    std::ostringstream out, err;
    Console console{out, err, false, false};
    int status = check_build(manifest, dir + "/stub.bin", console);
    if (status != 0 && status != 1 && status != 2) std::abort();
    if (status != 0 && err.str().find("error") == std::string::npos &&
        err.str().find("scrpack: ") == std::string::npos)
        std::abort();  // a refusal that does not say why
    return 0;
}

// scrpack build, what the programs it installs need of Windows: the DLLs the
// screensaver and the player import, which must come with Windows or with
// the package, and the bitness of the screensaver beside the installer's.
#include <algorithm>
#include <fstream>

#include "tools/scrpack/build.h"
#include "tools/scrpack/pe.h"
#include "tools/scrpack/text.h"

namespace build {

namespace {

const uint64_t kHeadersRead = 64 * 1024;
// Larger programs are not read for their imports (a player's movie lies
// behind its image, so this bounds only the program itself).
const uint64_t kImageReadMax = 256ull * 1024 * 1024;

std::vector<uint8_t> read_start(const fs::path& path, uint64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count))) bytes.clear();
    return bytes;
}

// The program's headers and its sections' raw data, or false when the file
// is no Windows program that can be read.
bool read_program(const Entry& e, std::vector<uint8_t>* bytes, PeImage* image) {
    if (e.size < 2) return false;
    *bytes = read_start(e.path, std::min<uint64_t>(uint64_t(e.size), kHeadersRead));
    if (!looks_like_pe(*bytes) || read_pe(*bytes, image, uint64_t(e.size))) return false;
    uint64_t extent = image_extent(*image);
    if (extent > kImageReadMax) return false;
    if (extent > bytes->size()) *bytes = read_start(e.path, extent);
    return !bytes->empty() && !read_pe(*bytes, image);
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); i++)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Warns of the DLLs the program imports that neither Windows nor the package
// provides.
void check_imports(const Manifest& m, const Entry& e, const std::vector<uint8_t>& bytes,
                   const PeImage& image, const std::string& what, Diagnostics& d) {
    std::vector<std::string> dlls;
    if (const char* problem = imported_dlls(bytes, image, &dlls)) {
        return d.warning(e.line, what + ": " + problem + "; the DLLs it needs were not checked");
    }
    // The installer writes these two into the Windows directory, beside the
    // screensaver and the player, where Windows looks first.
    std::vector<std::string> carried;
    const ConfigBlock* b = &m.block;
    if (*config_runtime_entry(b) && data_entry(m, config_runtime_entry(b)))
        carried.push_back(config_runtime_file_name(b));
    if (*config_extra_entry(b) && data_entry(m, config_extra_entry(b)))
        carried.push_back(config_extra_file_name(b));
    std::vector<std::string> missing;
    for (const std::string& dll : dlls) {
        bool in_package = std::any_of(carried.begin(), carried.end(),
                                      [&](const std::string& c) { return same_name(c, dll); });
        bool listed_already = std::any_of(missing.begin(), missing.end(),
                                          [&](const std::string& c) { return same_name(c, dll); });
        if (!windows_provides(dll) && !in_package && !listed_already) missing.push_back(dll);
    }
    if (missing.empty()) return;
    d.warning(e.line,
              what + " imports " + listed(missing) + ", which Windows does not provide and " +
                  "the package does not carry: it will not start where " +
                  (missing.size() == 1 ? "that DLL is" : "those DLLs are") + " missing; link " +
                  (missing.size() == 1 ? "it" : "them") +
                  " statically (mingw: -static; MSVC: /MT), or carry a DLL in the package as "
                  "the extra entry (extra_entry, installed as extra_file_name) or the runtime "
                  "entry (runtime_entry, installed as runtime_file_name: 11 characters at most)");
}

}  // namespace

void check_programs(const Manifest& m, bool installer_x64, Diagnostics& d) {
    const ConfigBlock* b = &m.block;
    const Entry* main = data_entry(m, config_main_entry(b));
    const Entry* stub = data_entry(m, kStubEntryName);
    const Entry* player = stub ? stub : data_entry(m, kProjectorEntryName);
    for (const Entry* e : {main, player}) {
        if (!e || e->size < 0) continue;
        std::vector<uint8_t> bytes;
        PeImage image;
        if (!read_program(*e, &bytes, &image)) continue;
        std::string what = std::string(e == main ? "main entry " : "player ") + in_quotes(e->name) +
                           " (" + e->file + ")";
        check_imports(m, *e, bytes, image, what, d);
        if (e == main && image.headers.machine == PE_MACHINE_AMD64 && !installer_x64) {
            d.note(e->line,
                   what +
                       " is a 64-bit program in the 32-bit installer: it installs and "
                       "runs on 64-bit Windows only, and its uninstall entry lands in "
                       "the 32-bit view of the registry (WOW6432Node); for a 64-bit "
                       "installer, set arch = \"x64\" in [program] or build with --arch x64");
        }
    }
}

}  // namespace build

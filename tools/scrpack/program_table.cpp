// scrpack config, the [program] table: the installer program's own icon,
// version information and bitness, as build takes them back.
#include <ostream>

#include "os/file.h"
#include "tools/scrpack/build.h"

using namespace build;

namespace {

// The icon of the embedded stub of that bitness: an installer that carries
// it was built without an icon of its own.
std::vector<uint8_t> stub_icon(bool x64) {
    uint32_t size = 0;
    const uint8_t* bytes = embedded_stub(x64, &size);
    ProgramInfo info;
    std::string problem;
    if (size == 0 || !read_program_info(std::vector<uint8_t>(bytes, bytes + size), &info, &problem))
        return {};
    return info.icon;
}

bool write_new_file(const std::string& path, const std::vector<uint8_t>& bytes, Console& console) {
    int exists = 0;
    FileHandle out = file_create(path.c_str(), FILE_CREATE_NEW, &exists);
    if (out == kFileInvalid) {
        console.err << "scrpack: " << path
                    << (exists ? " already exists; config never replaces a file\n"
                               : ": cannot be created\n");
        return false;
    }
    uint32_t written = 0;
    bool ok =
        file_write(out, bytes.data(), uint32_t(bytes.size()), &written) && written == bytes.size();
    file_close(out);
    if (!ok) {
        file_delete(path.c_str());
        console.err << "scrpack: writing " << path << " failed\n";
    }
    return ok;
}

}  // namespace

bool write_program_table(std::ostream& out, const std::vector<uint8_t>& program,
                         const std::string& icon_file, Console& console) {
    PeImage image;
    ProgramInfo info;
    std::string problem;
    if (!looks_like_pe(program) || read_pe(program, &image) ||
        !read_program_info(program, &info, &problem))
        return true;  // a stand-in program: nothing of its own to give
    bool x64 = image.machine == kMachineAmd64;
    if (info.icon == stub_icon(x64)) info.icon.clear();
    if (!x64 && !info.any()) return true;
    out << "\n# The installer program's own icon, version information and bitness.\n[program]\n";
    if (x64) out << "arch = " << toml_quote(kArchX64) << '\n';
    if (!info.icon.empty() && icon_file.empty()) {
        out << "# icon: it carries an icon of its own; write it beside this manifest with\n"
               "# scrpack config FILE --icon NAME.ico, which names it here\n";
    } else if (!info.icon.empty()) {
        if (!write_new_file(icon_file, info.icon, console)) return false;
        out << "icon = " << toml_quote(fs::u8path(icon_file).filename().u8string()) << '\n';
    }
    if (info.version_given) {
        out << "version = \"" << info.version[0] << '.' << info.version[1] << '.' << info.version[2]
            << '.' << info.version[3] << "\"\n";
    }
    const std::pair<const char*, const std::string*> texts[] = {{"company", &info.company},
                                                                {"product", &info.product},
                                                                {"description", &info.description},
                                                                {"copyright", &info.copyright}};
    for (const auto& text : texts)
        if (!text.second->empty()) out << text.first << " = " << toml_quote(*text.second) << '\n';
    return true;
}

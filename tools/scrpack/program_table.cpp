// scrpack config, the [program] table: the installer program's own icon,
// version information and bitness, as build takes them back.
#include <ostream>

#include "os/file.h"
#include "tools/scrpack/build.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/pe.h"
#include "tools/scrpack/text.h"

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

namespace {

// What config says of the installer program: its bitness, its own icon (not
// the stub's), and its texts by the [program] keys that give them, in order.
struct ProgramTable {
    bool x64 = false;
    std::vector<uint8_t> icon;
    std::vector<std::pair<const char*, std::string>> texts;
    bool any() const { return x64 || !icon.empty() || !texts.empty(); }
};

ProgramTable program_table(const std::vector<uint8_t>& program, const TextRecords& texts) {
    ProgramTable table;
    PeImage image;
    ProgramInfo info;
    std::string problem;
    bool pe = looks_like_pe(program) && !read_pe(program, &image) &&
              read_program_info(program, &info, &problem);
    table.x64 = pe && image.headers.machine == PE_MACHINE_AMD64;
    if (pe && info.icon != stub_icon(table.x64)) table.icon = info.icon;
    // The version as the author wrote it, which the list of programs shows.
    if (const std::string* version = value_record(texts, "DisplayVersion")) {
        table.texts.emplace_back("version", *version);
    } else if (info.version_given) {
        table.texts.emplace_back("version", std::to_string(info.version[0]) + '.' +
                                                std::to_string(info.version[1]) + '.' +
                                                std::to_string(info.version[2]) + '.' +
                                                std::to_string(info.version[3]));
    }
    const std::pair<const char*, const std::string*> fields[] = {{"company", &info.company},
                                                                {"product", &info.product},
                                                                {"description", &info.description},
                                                                {"copyright", &info.copyright}};
    for (const auto& text : fields)
        if (!text.second->empty()) table.texts.emplace_back(text.first, *text.second);
    if (const std::string* url = value_record(texts, "URLInfoAbout"))
        table.texts.emplace_back("url", *url);
    return table;
}

// The icon's name for the table: icon_file's, once written there; "" when
// the table has no icon or no icon_file is given; false when it cannot be written.
bool place_icon(const ProgramTable& table, const std::string& icon_file, std::string* name,
                Console& console) {
    name->clear();
    if (table.icon.empty() || icon_file.empty()) return true;
    if (!write_new_file(icon_file, table.icon, console)) return false;
    *name = fs::u8path(icon_file).filename().u8string();
    return true;
}

}  // namespace

bool write_program_table(std::ostream& out, const std::vector<uint8_t>& program,
                         const TextRecords& texts, const std::string& icon_file, Console& console) {
    ProgramTable table = program_table(program, texts);
    if (!table.any()) return true;  // nothing of its own to give
    std::string icon;
    if (!place_icon(table, icon_file, &icon, console)) return false;
    out << "\n# The installer program's own icon, version information and bitness.\n[program]\n";
    if (table.x64) out << "arch = " << toml_quote(kArchX64) << '\n';
    if (!icon.empty()) {
        out << "icon = " << toml_quote(icon) << '\n';
    } else if (!table.icon.empty()) {
        out << "# icon: it carries an icon of its own; write it beside this manifest with\n"
               "# scrpack config FILE --icon NAME.ico, which names it here\n";
    }
    for (const auto& text : table.texts) out << text.first << " = " << toml_quote(text.second) << '\n';
    return true;
}

bool write_program_json(std::ostream& out, const std::vector<uint8_t>& program,
                        const TextRecords& texts, const std::string& icon_file, Console& console) {
    ProgramTable table = program_table(program, texts);
    std::string icon;
    if (!place_icon(table, icon_file, &icon, console)) return false;
    out << "{\"arch\": " << json_quote(table.x64 ? kArchX64 : "x86");
    if (!table.icon.empty()) out << ", \"icon\": " << (icon.empty() ? "null" : json_quote(icon));
    for (const auto& text : table.texts) out << ", " << json_quote(text.first) << ": " << json_quote(text.second);
    out << '}';
    return true;
}

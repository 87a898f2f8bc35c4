// scrpack build, the entry of texts as written: the manifest's texts in any
// language and the values of the uninstall key, as UTF-16 records
// (config/installer_description.h), stored under the seal.
#include <fstream>
#include <iterator>

#include "tools/scrpack/build.h"
#include "tools/scrpack/text.h"

namespace build {

namespace {

void add_record(std::vector<uint8_t>& out, uint16_t id, const std::string& utf8) {
    std::u16string units;
    utf8_to_utf16(utf8, &units);  // the manifest's strings are valid UTF-8
    units.insert(units.begin(), char16_t(id));
    units.push_back(0);
    for (char16_t u : units) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    }
}

void add_value(std::vector<uint8_t>& out, const char* name, uint16_t kind,
               const std::string& data) {
    add_record(out, TEXT_VALUE_NAME, name);
    add_record(out, kind, data);
}

// Whether the main entry, which becomes the screensaver file, holds an icon.
bool screensaver_carries_icon(const Manifest& m) {
    const Entry* main = data_entry(m, config_main_entry(&m.block));
    if (!main) return false;
    std::vector<uint8_t> bytes = main->bytes;
    if (bytes.empty()) {
        std::ifstream in(main->path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return carries_icon(bytes);
}

}  // namespace

std::vector<uint8_t> text_entry(const Manifest& m) {
    std::vector<uint8_t> out;
    for (const auto& text : m.texts) {
        if (!text.second.empty()) add_record(out, text.first, text.second);
    }
    const ProgramInfo& p = m.program;
    if (!p.product.empty()) add_value(out, "DisplayName", TEXT_VALUE_TEXT, p.product);
    if (!p.company.empty()) add_value(out, "Publisher", TEXT_VALUE_TEXT, p.company);
    if (!p.version_text.empty()) add_value(out, "DisplayVersion", TEXT_VALUE_TEXT, p.version_text);
    if (!p.url.empty()) add_value(out, "URLInfoAbout", TEXT_VALUE_TEXT, p.url);
    int64_t kib = (installed_bytes(m) + 1023) / 1024;
    add_value(out, "EstimatedSize", TEXT_VALUE_NUMBER, std::to_string(kib));
    if (screensaver_carries_icon(m)) add_value(out, "DisplayIcon", TEXT_VALUE_PATH, "");
    add_value(out, "NoModify", TEXT_VALUE_NUMBER, "1");
    add_value(out, "NoRepair", TEXT_VALUE_NUMBER, "1");
    return out;
}

}  // namespace build

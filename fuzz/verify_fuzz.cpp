// Any file through scrpack verify, list, config and extract. Besides never
// crashing: an archive that verify calls sound is one the installer's own
// extraction reads through, entry by entry; and extract writes nothing but
// plain files inside the folder it was given.
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "archive/archive.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/scrpack_fixture.h"
#include "tools/scrpack/inspect.h"
#include "tools/scrpack/scrpack.h"

namespace fs = std::filesystem;

namespace {

int run(int (*command)(const std::string&, Console&), const std::string& file) {
    std::ostringstream out, err;
    Console console{out, err, false, false};
    int status = command(file, console);
    if (status != 0 && status != 1) std::abort();
    if (status != 0 && err.str().empty() && out.str().find("DAMAGED") == std::string::npos)
        std::abort();  // a failure that does not say why
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz_write_input(data, size);
    int verified = run(command_verify, file);
    int listed = run(command_list, file);
    run([](const std::string& path, Console& console) { return command_config(path, console); },
        file);
    if (verified == 0 && listed != 0) std::abort();

    if (verified == 0) {
        InputArchive input;
        ArchiveReader* in = &input.reader;
        if (archive_open_read(in, file.c_str()) == kFileInvalid) std::abort();
        for (int i = 0; i < archive_entry_count(in); i++) {
            char name[ARCHIVE_NAME_SIZE + 1];
            entry_name(archive_entry_at(in, i), name);
            archive_reset_errors(in, 1);
            if (!archive_extract(in, name, fuzz_output_path())) std::abort();
        }
    }

    static const std::string into = scrpack_fixture_dir() + "/extract";
    std::error_code ec;
    fs::remove_all(into, ec);
    std::ostringstream out, err;
    Console console{out, err, true, false};
    int extracted = command_extract(file, {}, into, console);
    if (extracted != 0 && extracted != 1) std::abort();
    for (const fs::directory_entry& e : fs::directory_iterator(into, ec)) {
        if (!e.is_regular_file() || e.path().parent_path() != fs::path(into)) std::abort();
    }
    fs::remove_all(into, ec);
    return 0;
}

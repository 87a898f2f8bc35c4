// scrpack build --sign: runs the publisher's signing command on the written
// installer. The command is split into words here and started directly, never
// through a shell; the only text put into it is the installer's path, as a
// word of its own. Passwords and keys stay with the signing tool (its files,
// its environment, a certificate store), never in the manifest.
//
// The tool gets the unsigned installer and the publisher's keys: a bare name
// is looked up in PATH's absolute folders only, never in the current folder
// (where Windows would look first, and where a download may have put a
// program of that name), and the program is started by its full path.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/scrpack/build.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace build {

namespace {

namespace fs = std::filesystem;

const char* const kFilePlaceholder = "{file}";
const char* const kSignedPlaceholder = "{signed}";

// Every {file} and {signed} of word replaced in one pass: a path that holds
// a placeholder's text stays as it is.
std::string with_paths(const std::string& word, const std::string& file,
                       const std::string& signed_copy) {
    std::string out;
    for (size_t at = 0; at < word.size();) {
        if (word.compare(at, strlen(kFilePlaceholder), kFilePlaceholder) == 0) {
            out += file;
            at += strlen(kFilePlaceholder);
        } else if (word.compare(at, strlen(kSignedPlaceholder), kSignedPlaceholder) == 0) {
            out += signed_copy;
            at += strlen(kSignedPlaceholder);
        } else {
            out += word[at++];
        }
    }
    return out;
}

#ifdef _WIN32
const char kPathSeparator = ';';
bool names_a_folder(const std::string& name) {
    return name.find_first_of("\\/:") != std::string::npos;
}
// CreateProcess starts a name without an extension as NAME.exe.
std::string as_program(const std::string& name) {
    return fs::path(name).has_extension() ? name : name + ".exe";
}
bool runnable(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}
#else
const char kPathSeparator = ':';
bool names_a_folder(const std::string& name) { return name.find('/') != std::string::npos; }
std::string as_program(const std::string& name) { return name; }
bool runnable(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}
#endif

// The program that a command's first word starts: a path as written, or a
// bare name found in an absolute folder of PATH (an empty or relative entry
// would mean the current folder, and is passed over).
bool find_program(const std::string& name, std::string* program, std::string* problem) {
    if (names_a_folder(name)) {
        *program = name;
        return true;
    }
    const char* path = getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(kPathSeparator, start);
        if (end == std::string::npos) end = folders.size();
        fs::path folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || !folder.is_absolute()) continue;
        fs::path candidate = folder / as_program(name);
        if (runnable(candidate)) {
            *program = candidate.string();
            return true;
        }
    }
    *problem = "cannot find " + name +
               " in the folders of PATH (a bare name is never looked for in the current folder)";
    return false;
}

#ifdef _WIN32
// One argument as the C runtime's command-line parser reads it back.
std::string quote_argument(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Runs program with the arguments words (words[0] as written) and waits.
bool run_program(const std::string& program, const std::vector<std::string>& words, int* status,
                 std::string* problem) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + quote_argument(w);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        *problem = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    *status = int(code);
    return true;
}
#else
// Runs program with the arguments words (words[0] as written) and waits.
bool run_program(const std::string& program, const std::vector<std::string>& words, int* status,
                 std::string* problem) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        *problem = "cannot start " + program + ": " + std::strerror(error);
        return false;
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            *problem = "lost " + program + ": " + std::strerror(errno);
            return false;
        }
    }
    if (WIFSIGNALED(wait_status)) {
        *problem = program + " was ended by signal " + std::to_string(WTERMSIG(wait_status));
        return false;
    }
    *status = WEXITSTATUS(wait_status);
    return true;
}
#endif

}  // namespace

bool split_sign_command(const std::string& command, std::vector<std::string>* words,
                        std::string* problem) {
    words->clear();
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : command) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) {
        *problem = std::string("the signing command has an unclosed ") + quote + " quote";
        return false;
    }
    if (in_word) words->push_back(word);
    if (words->empty()) {
        *problem = "the signing command is empty";
        return false;
    }
    return true;
}

bool sign_installer(const std::string& command, const std::string& file,
                    const std::string& signed_copy, bool* wrote_copy, std::string* program,
                    std::string* problem) {
    *wrote_copy = false;
    program->clear();
    std::vector<std::string> words;
    if (!split_sign_command(command, &words, problem)) return false;
    bool named_file = false;
    for (std::string& w : words) {
        named_file = named_file || w.find(kFilePlaceholder) != std::string::npos;
        *wrote_copy = *wrote_copy || w.find(kSignedPlaceholder) != std::string::npos;
        w = with_paths(w, file, signed_copy);
    }
    if (!named_file && !*wrote_copy) words.push_back(file);  // tools that sign in place
    if (!find_program(words[0], program, problem)) return false;
    int status = 0;
    if (!run_program(*program, words, &status, problem)) return false;
    if (status != 0) {
        *problem = *program + " ended with status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace build

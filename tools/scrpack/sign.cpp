// scrpack build --sign: runs the publisher's signing command on the written
// installer. The command is split into words here and started directly, never
// through a shell; the only text put into it is the installer's path, as a
// word of its own. Passwords and keys stay with the signing tool (its files,
// its environment, a certificate store), never in the manifest.
#include <cerrno>
#include <cstring>

#include "tools/scrpack/build.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace build {

namespace {

const char* const kFilePlaceholder = "{file}";
const char* const kSignedPlaceholder = "{signed}";

void replace_all(std::string* word, const std::string& from, const std::string& to) {
    for (size_t at = word->find(from); at != std::string::npos; at = word->find(from, at + to.size()))
        word->replace(at, from.size(), to);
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

// Runs words[0] (found as CreateProcess finds a program) and waits.
bool run_program(const std::vector<std::string>& words, int* status, std::string* problem) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + quote_argument(w);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        *problem = "cannot start " + words[0] + " (error " + std::to_string(GetLastError()) + ")";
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
// Runs words[0] (looked up in PATH when it names no folder) and waits.
bool run_program(const std::vector<std::string>& words, int* status, std::string* problem) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        *problem = "cannot start " + words[0] + ": " + std::strerror(error);
        return false;
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            *problem = "lost " + words[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    if (WIFSIGNALED(wait_status)) {
        *problem = words[0] + " was ended by signal " + std::to_string(WTERMSIG(wait_status));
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
                    const std::string& signed_copy, bool* wrote_copy, std::string* problem) {
    *wrote_copy = false;
    std::vector<std::string> words;
    if (!split_sign_command(command, &words, problem)) return false;
    bool named_file = false;
    for (std::string& w : words) {
        named_file = named_file || w.find(kFilePlaceholder) != std::string::npos;
        *wrote_copy = *wrote_copy || w.find(kSignedPlaceholder) != std::string::npos;
        replace_all(&w, kFilePlaceholder, file);
        replace_all(&w, kSignedPlaceholder, signed_copy);
    }
    if (!named_file && !*wrote_copy) words.push_back(file);  // tools that sign in place
    int status = 0;
    if (!run_program(words, &status, problem)) return false;
    if (status != 0) {
        *problem = words[0] + " ended with status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace build

#include "app_test_support.h"

#include <commctrl.h>

#include <cstdio>

#include "platform/platform.h"

namespace {

char g_fake_directory[MAX_PATH];
UINT fake_windows_directory(char* buffer, UINT size) {
    UINT length = UINT(strlen(g_fake_directory));
    if (length + 1 > size) return length + 1;
    memcpy(buffer, g_fake_directory, length + 1);
    return length;
}

int g_scratch_count;

std::vector<RecordedBox> g_boxes;
std::vector<int> g_answers;
size_t g_answered;
void (*g_during)();

int record_box(const MSGBOXPARAMSA* params) {
    RecordedBox box;
    box.text = params->lpszText ? params->lpszText : "";
    box.caption = params->lpszCaption ? params->lpszCaption : "<none>";
    box.style = UINT(params->dwStyle);
    box.size = params->cbSize;
    box.owner = params->hwndOwner;
    box.instance = params->hInstance;
    box.icon = params->lpszIcon;
    box.dialog_at_show = progress_dialog();
    g_boxes.push_back(box);
    if (g_during) g_during();
    return g_answered < g_answers.size() ? g_answers[g_answered++] : IDOK;
}

}  // namespace

ScratchDir::ScratchDir() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char name[MAX_PATH];
    snprintf(name, sizeof name, "%ssstest_app_%lu_%d", temp, GetCurrentProcessId(),
             ++g_scratch_count);
    path_ = name;
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            SetFileAttributesA(file(name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(file(name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
}

WindowsDirectoryAs::WindowsDirectoryAs(const std::string& directory) {
    snprintf(g_fake_directory, sizeof g_fake_directory, "%s", directory.c_str());
    platform_set_windows_directory_source(fake_windows_directory);
}

WindowsDirectoryAs::~WindowsDirectoryAs() { platform_set_windows_directory_source(nullptr); }

MessageBoxRecorder::MessageBoxRecorder(std::vector<int> answers) {
    g_boxes.clear();
    g_answers = answers;
    g_answered = 0;
    g_during = nullptr;
    set_message_box_function(record_box);
}

MessageBoxRecorder::~MessageBoxRecorder() {
    set_message_box_function(nullptr);
    g_during = nullptr;
}

const std::vector<RecordedBox>& MessageBoxRecorder::boxes() const { return g_boxes; }
void MessageBoxRecorder::set_during(void (*during)()) { g_during = during; }

void reset_app_for_test() {
    reset_installer_state();
    set_app_instance(GetModuleHandleA(nullptr));
    set_driver_window(nullptr);
    set_input_archive_path(nullptr);
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    config_init(installer_config());
}

ConfigBlock* plain_config() { return installer_config(); }

std::string directory_of_this_program() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\'));
}

bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_whole_file(const std::string& path) {
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

void write_whole_file(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

bool copy_file(const std::string& from, const std::string& to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool wait_for_file(const std::string& path, DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 20) {
        if (file_exists(path)) return true;
        Sleep(20);
    }
    return file_exists(path);
}

void drain_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

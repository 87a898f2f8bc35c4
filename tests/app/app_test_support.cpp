#include "app_test_support.h"

#include <commctrl.h>

#include "platform/platform.h"

namespace {

std::vector<RecordedBox> g_boxes;
std::vector<int> g_answers;
size_t g_answered;
void (*g_during)();

int record_box(const MSGBOXPARAMSW* params) {
    RecordedBox box;
    box.text = params->lpszText ? utf8(params->lpszText) : "";
    box.caption = params->lpszCaption ? utf8(params->lpszCaption) : "<none>";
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

std::string utf8(const wchar_t* text) {
    char out[1024];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return length > 0 ? std::string(out, size_t(length - 1)) : "<not convertible>";
}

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

bool copy_file(const std::string& from, const std::string& to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

void drain_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

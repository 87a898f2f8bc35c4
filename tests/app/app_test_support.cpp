/*
 * Test helpers that share one file-static install context and stand in for its message box.
 * MessageBoxRecorder's constructor points the context's message_box hook at record_box, which logs
 * each box and answers it from a queued list; the destructor clears the hook. Recorded boxes and
 * answers live in file statics, so only one recorder should be active at a time.
 * reset_app_for_test returns the shared context to a fresh state between tests.
 */
#include "app_test_support.h"

#include <commctrl.h>

#include "platform/platform.h"

namespace {

// Every test uses this one context; its state carries over until reset_app_for_test runs.
InstallContext g_install;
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
    // Captured when the box appears, so a test can tell whether the progress dialog was open at
    // that moment.
    box.dialog_at_show = test_install()->messages.dialog;
    g_boxes.push_back(box);
    if (g_during) g_during();
    // When the answers run out, boxes get IDOK: with {IDNO}, the first box gets IDNO and the
    // second IDOK.
    return g_answered < g_answers.size() ? g_answers[g_answered++] : IDOK;
}

}  // namespace

InstallContext* test_install() { return &g_install; }

std::string utf8(const wchar_t* text) {
    char out[1024];
    // The count includes the terminator, hence length - 1; output over 1024 bytes fails and yields
    // the placeholder.
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return length > 0 ? std::string(out, size_t(length - 1)) : "<not convertible>";
}

MessageBoxRecorder::MessageBoxRecorder(std::vector<int> answers) {
    // Clearing here drops boxes left by an earlier recorder.
    g_boxes.clear();
    g_answers = answers;
    g_answered = 0;
    g_during = nullptr;
    test_install()->messages.message_box = record_box;
}

MessageBoxRecorder::~MessageBoxRecorder() {
    // The recorded boxes stay readable until the next recorder is constructed.
    test_install()->messages.message_box = nullptr;
    g_during = nullptr;
}

const std::vector<RecordedBox>& MessageBoxRecorder::boxes() const { return g_boxes; }
void MessageBoxRecorder::set_during(void (*during)()) { g_during = during; }

void reset_app_for_test() {
    reset_install_context(test_install());
    test_install()->instance = GetModuleHandleA(nullptr);
    test_install()->driver_window = nullptr;
    set_input_archive_path(test_install(), nullptr);
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
    // Registers the progress bar class so a progress dialog can create its control.
    InitCommonControlsEx(&classes);
    config_init(test_install()->flow.config);
}

ConfigBlock* plain_config() { return test_install()->flow.config; }

void open_missing_input() {
    SequencePart* sequence = &test_install()->sequence;
    archive_reader_init(&sequence->input, &sequence->workspace, nullptr);
    archive_open_read(&sequence->input, "no such archive.exe");
}

int input_open_stage() { return archive_open_stage(&test_install()->sequence.input); }

bool copy_file(const std::string& from, const std::string& to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

void drain_messages() {
    MSG message;
    // Runs until the queue is empty, dispatching messages such as posted work.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

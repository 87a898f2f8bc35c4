// Shared pieces of the installer program's tests: a scratch folder that can
// stand in for the Windows directory, a recorder of message boxes, and a
// configuration block filled in place.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/installer.h"
#include "support/win32/windows_scratch.h"

// What one message box was asked to show.
// A UTF-16 text as UTF-8.
std::string utf8(const wchar_t* text);

struct RecordedBox {
    std::string text;     // as UTF-8
    std::string caption;  // as UTF-8; "<none>" for a null caption
    UINT style;
    UINT size;
    HWND owner;
    HINSTANCE instance;
    LPCWSTR icon;
    HWND dialog_at_show;  // test_install()->messages.dialog when the box appeared
};

// Installs itself as the message box for the scope; each box is answered with
// the next of `answers` (then IDOK). `during` runs inside each box.
class MessageBoxRecorder {
  public:
    explicit MessageBoxRecorder(std::vector<int> answers = {});
    ~MessageBoxRecorder();
    const std::vector<RecordedBox>& boxes() const;
    void set_during(void (*during)());
};

// The install context that the tests pass (one, static).
InstallContext* test_install();

// The context back to its start, the instance set to this program's, the
// configuration block zeroed with a valid plain header.
void reset_app_for_test();
ConfigBlock* plain_config();
// Fails to open a missing file as the sequence's input archive: a stage that
// the seal check's and the sequence's own opening overwrite.
void open_missing_input();
// The open stage of the sequence's input archive.
int input_open_stage();

bool copy_file(const std::string& from, const std::string& to);
// Runs the messages that are waiting, so that posted work is done.
void drain_messages();

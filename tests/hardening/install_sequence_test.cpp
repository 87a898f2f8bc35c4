// Installs of packages built by scrpack, in-process, for the rules of the
// install sequence and flow that a unit test cannot reach: what the
// screensaver file is made of, a runtime library already current, the README
// step without a temporary directory or a README name, the single retry when
// the display settings window held the screensaver file, a configuration whose
// text lacks its terminator, the foreground hand-over at the end of the flow,
// and a run without the progress dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "archive/archive.h"
#include "install_support.h"
#include "support/test_archives.h"
#include "support/test_package.h"
#include "transfer/transfer.h"

namespace {

// What a record of the installed screensaver file says, and its content.
struct Installed {
    int kind = -1, key = -1;
    int32_t offset = -1;
    Bytes content;
};

// The records of an archive file, by name.
std::map<std::string, Installed> records_of(const std::string& path) {
    std::map<std::string, Installed> records;
    TestArchives archives;
    ArchiveReader* in = &archives.reader;
    if (archive_open_read(in, path.c_str()) == kFileInvalid) return records;
    for (int i = 0; i < archive_entry_count(in); i++) {
        const ArchiveEntry* e = archive_entry_at(in, i);
        char name[ARCHIVE_NAME_SIZE + 1];
        entry_name(e, name);
        Installed& r = records[name];
        r.kind = entry_kind(e);
        r.key = entry_key(e);
        r.offset = entry_data_offset(e);
        r.content.resize(size_t(entry_unpacked_size(e)));
        archive_extract_to_memory(in, name, r.content.data(), int32_t(r.content.size()));
    }
    archive_close(in);
    return records;
}

const std::string kContentManifest = test_manifest(R"(scr_file_name = "Aquarium.scr"
player_file_name = "Aquarium.exe"
failure_message = "The Aquarium could not be installed."
)" + std::string(kContentEntryLines),
                                                   {{"SAVER", "saver.scr"},
                                                    {"MOVIE", "movie.swf"},
                                                    {"MOVIE2", "other.swf", "stored", 0x33},
                                                    {"PROJECTOR", "projector.bin"}});

TEST(InstallSequence, ContentEntriesFromDifferentFilesAreCopiedEach) {
    std::map<std::string, Bytes> files = hardening_files();
    files["other.swf"] = pattern_bytes(3000, 11);
    InstallBench bench;
    ASSERT_TRUE(bench.build(kContentManifest, files));
    const std::string scr = bench.windows_folder() + "\\Aquarium.scr";

    InstallOutcome got = bench.run_sequence(bench.installer(), bench.plain_config());
    ASSERT_EQ(got.succeeded, 1);
    write_file(bench.work_file("both.scr").c_str(), got.windows["Aquarium.scr"]);
    std::map<std::string, Installed> both = records_of(bench.work_file("both.scr"));
    ASSERT_EQ(both.size(), 3u);
    EXPECT_NE(both["MOVIE"].offset, both["MOVIE2"].offset) << "not an alias";
    EXPECT_EQ(both["MOVIE"].content, files["movie.swf"]);
    EXPECT_EQ(both["MOVIE2"].content, files["other.swf"]);

    // Without content_entry_1 the second is copied alone, stored with its key.
    ConfigBlock config = bench.plain_config();
    config_put_text(config.data.content_entry_1, "");
    got = bench.run_sequence(bench.installer(), config);
    ASSERT_EQ(got.succeeded, 1);
    write_file(bench.work_file("second.scr").c_str(), got.windows["Aquarium.scr"]);
    std::map<std::string, Installed> second = records_of(bench.work_file("second.scr"));
    ASSERT_EQ(second.size(), 2u);
    ASSERT_EQ(second.count("MOVIE2"), 1u);
    EXPECT_EQ(second["MOVIE2"].kind, 0) << "stored";
    EXPECT_EQ(second["MOVIE2"].key, 0x33);
    EXPECT_EQ(second["MOVIE2"].content, files["other.swf"]);
    const Bytes& raw = got.windows["Aquarium.scr"];
    ASSERT_LE(size_t(second["MOVIE2"].offset) + 3000, raw.size());
    for (size_t i = 0; i < 3000; i++) {
        ASSERT_EQ(raw[size_t(second["MOVIE2"].offset) + i], files["other.swf"][i] ^ 0x33) << i;
    }
}

TEST(InstallSequence, CurrentRuntimeIsLeftAloneAndCountedAsDone) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    const std::string runtime = bench.windows_folder() + "\\SsFltRT.dll";
    bench.before_next_run([&] { ASSERT_TRUE(copy_file(SS_RUNTIME_V2, runtime)); });
    // Without the dialog nothing else reports progress.
    test_install()->sequence.progress = TransferProgress{};
    InstallOutcome got = bench.run_sequence(bench.installer(), bench.plain_config());
    EXPECT_EQ(test_install()->flow.old_runtime, 0);
    EXPECT_EQ(got.succeeded, 1);
    EXPECT_EQ(got.windows["SsFltRT.dll"], read_file(SS_RUNTIME_V2)) << "untouched";
    EXPECT_EQ(test_install()->messages.bytes_done, int32_t(hardening_files().at("rt.dll").size()));
}

TEST(InstallSequence, NoTemporaryDirectoryDropsTheReadmeStep) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(true), hardening_files()));
    bench.set_temporary_directory("C:\\" + std::string(250, 't'));
    InstallOutcome got = bench.run_sequence(bench.installer(), bench.plain_config());
    EXPECT_EQ(got.succeeded, 1);
    EXPECT_TRUE(got.boxes.empty());
    EXPECT_EQ(config_post_install_action(test_install()->flow.config), 0);
    EXPECT_STREQ(test_install()->readme.path, "");
    EXPECT_EQ(got.windows.size(), 5u) << "everything else is installed";
}

TEST(InstallSequence, OpenReadmeWithoutAReadmeNameFails) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(true), hardening_files()));
    const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\Aquarium.scr";
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
    ConfigBlock config = bench.plain_config();
    config_put_text(config.data.readme_file_name, "");
    InstallOutcome got = bench.run_sequence(bench.installer(), config);
    EXPECT_EQ(got.succeeded, 0);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure});
    EXPECT_EQ(config_post_install_action(test_install()->flow.config), 3)
        << "not turned into success";
    HKEY handle;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS)
        << "no uninstall entry";
    EXPECT_TRUE(got.temp.empty());
    EXPECT_EQ(got.windows.count("Aquarium.scr"), 1u) << "nothing is deleted this late";
}

// A window titled "Display Properties" on a thread of its own that can hold a
// file open without sharing; when told to quit it lets the file go after
// release_ms, and the window stays until the end of the scope.
class DisplayWindow {
  public:
    DisplayWindow(const std::string& held, DWORD release_ms)
        : held_(held), release_ms_(release_ms) {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
        WaitForSingleObject(ready_, 10000);
    }
    ~DisplayWindow() {
        SetEvent(stop_);
        PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(ready_);
        CloseHandle(stop_);
    }
    bool holding() const { return file_ != INVALID_HANDLE_VALUE; }

  private:
    void run() {
        thread_id_ = GetCurrentThreadId();
        HWND window = CreateWindowExA(0, "STATIC", "Display Properties", WS_OVERLAPPED, 0, 0, 100,
                                      50, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (!held_.empty())
            file_ =
                CreateFileA(held_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready_);
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
        Sleep(release_ms_);
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        WaitForSingleObject(stop_, 30000);
        DestroyWindow(window);
    }

    std::string held_;
    DWORD release_ms_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE ready_, stop_;
    DWORD thread_id_ = 0;
    std::thread thread_;
};

// The display settings window is told to quit, then given 300 ms; a window
// that lets the screensaver file go later than that gets one more chance
// 500 ms on. Without the window there is no wait and no second try.
TEST(InstallSequence, ScreensaverFileRetriedOnceWhenTheDisplaySettingsHeldIt) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    const std::string scr = bench.windows_folder() + "\\Aquarium.scr";
    InstallOutcome clean = bench.run_sequence(bench.installer(), bench.plain_config());
    ASSERT_EQ(clean.succeeded, 1);

    std::unique_ptr<DisplayWindow> display;
    bench.before_next_run([&] { display.reset(new DisplayWindow(scr, 550)); });
    DWORD start = GetTickCount();
    InstallOutcome got = bench.run_sequence(bench.installer(), bench.plain_config());
    DWORD took = GetTickCount() - start;
    ASSERT_TRUE(display->holding());
    display.reset();
    EXPECT_EQ(got.succeeded, 1);
    EXPECT_TRUE(got.boxes.empty());
    EXPECT_EQ(got.windows, clean.windows);
    EXPECT_GE(took, 780u) << "300 ms for the window to close, 500 ms before the retry";

    HANDLE lock = INVALID_HANDLE_VALUE;
    bench.before_next_run([&] {
        lock = CreateFileA(scr.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    });
    start = GetTickCount();
    got = bench.run_sequence(bench.installer(), bench.plain_config());
    took = GetTickCount() - start;
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    CloseHandle(lock);
    EXPECT_EQ(got.succeeded, 0);
    EXPECT_EQ(got.boxes, std::vector<std::string>{kHardeningFailure});
    EXPECT_LT(took, 450u) << "no wait without the window";
}

// The stored block as the installer file carries it, with an edit made to its
// plain form.
ConfigBlock stored_with(const InstallBench& bench, void (*edit)(ConfigBlock*)) {
    ConfigBlock config = bench.plain_config();
    edit(&config);
    EXPECT_EQ(scramble_config(&config), 1);
    return config;
}

TEST(InstallFlow, TextWithoutItsTerminatorIsADamagedConfiguration) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    void (*const edits[])(ConfigBlock*) = {
        [](ConfigBlock* c) {
            memset(c->data.failure_message, 'F', sizeof c->data.failure_message);
        },
        [](ConfigBlock* c) { memset(c->data.question_text, 'Q', sizeof c->data.question_text); },
        [](ConfigBlock* c) { memset(c->data.main_entry, 'M', sizeof c->data.main_entry); },
    };
    for (auto edit : edits) {
        InstallOutcome got = bench.run_flow(bench.installer(), stored_with(bench, edit));
        EXPECT_EQ(got.succeeded, 0);
        EXPECT_EQ(got.exit_code, INSTALL_EXIT_FAILED);
        EXPECT_EQ(got.boxes, std::vector<std::string>{kDamagedMessage}) << "and no question";
        EXPECT_TRUE(got.windows.empty() && got.temp.empty()) << "nothing written";
    }
}

// Top-level windows for the hand-over: one that has the foreground, and one
// above it in the z-order that the hand-over would pick.
class TwoWindows {
  public:
    TwoWindows() {
        active_ = make("Active editor");
        ShowWindow(active_, SW_SHOW);
        SetForegroundWindow(active_);
        above_ = make("Editor above");
        ShowWindow(above_, SW_SHOWNOACTIVATE);
        SetWindowPos(above_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        drain_messages();
    }
    ~TwoWindows() {
        DestroyWindow(above_);
        DestroyWindow(active_);
        drain_messages();
    }
    HWND active() const { return active_; }
    HWND above() const { return above_; }

  private:
    static HWND make(const char* title) {
        return CreateWindowExA(0, "STATIC", title, WS_POPUP, 10, 10, 120, 60, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }
    HWND active_, above_;
};

TEST(InstallFlow, ForegroundHandedOverAfterSuccessUnlessTheDisplaySettingsAreOpen) {
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), hardening_files()));
    {
        TwoWindows windows;
        ASSERT_EQ(GetForegroundWindow(), windows.active());
        InstallOutcome got =
            bench.run_flow(bench.installer(), stored_with(bench, [](ConfigBlock*) {}));
        ASSERT_EQ(got.succeeded, 1);
        EXPECT_EQ(got.exit_code, INSTALL_EXIT_DONE);
        EXPECT_EQ(GetForegroundWindow(), windows.above()) << "action 0: handed over";
    }
    {
        TwoWindows windows;
        ASSERT_EQ(GetForegroundWindow(), windows.active());
        std::unique_ptr<DisplayWindow> display;
        bench.before_next_run([&] { display.reset(new DisplayWindow("", 0)); });
        InstallOutcome got =
            bench.run_flow(bench.installer(), stored_with(bench, [](ConfigBlock* c) {
                               config_put_byte(c->data.post_install_action, 1);
                           }));
        ASSERT_EQ(got.succeeded, 1);
        EXPECT_EQ(GetForegroundWindow(), windows.active())
            << "action 1 with the display settings open: nothing runs, nothing moves";
    }
}

// A window that notes whether the install had finished when a message that
// was waiting before it began reached it.
struct Witness {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_APP) seen_succeeded = install_finished();
        return DefWindowProcA(window, message, wparam, lparam);
    }
    static int seen_succeeded;  // -1: not dispatched
};
int Witness::seen_succeeded = -1;

TEST(InstallFlow, WithoutTheDialogNoProgressCallbacksAndNoPumping) {
    std::map<std::string, Bytes> files = hardening_files();
    // Enough codec traffic for 128 ticks, and data that shrink, so that the
    // movie is compressed rather than stored.
    files["movie.swf"] = Bytes(300000, 'f');
    InstallBench bench;
    ASSERT_TRUE(bench.build(hardening_manifest(false), files));
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = Witness::procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "SsSequenceWitness";
    RegisterClassA(&window_class);
    HWND witness = CreateWindowExA(0, "SsSequenceWitness", "", 0, 0, 0, 10, 10, HWND_MESSAGE,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(witness, nullptr);

    // As the dialog sets them: the message is pumped during the sequence.
    test_install()->sequence.progress = TransferProgress{on_bytes_written, on_tick, test_install()};
    Witness::seen_succeeded = -1;
    bench.before_next_run([&] { PostMessageA(witness, WM_APP, 0, 0); });
    InstallOutcome got = bench.run_sequence(bench.installer(), bench.plain_config());
    ASSERT_EQ(got.succeeded, 1);
    EXPECT_EQ(Witness::seen_succeeded, 0) << "dispatched while the sequence ran";
    EXPECT_GT(test_install()->messages.bytes_done, 0);
    drain_messages();

    // The flow with show_progress clear, as the program starts: no callbacks.
    test_install()->sequence.progress = TransferProgress{};
    Witness::seen_succeeded = -1;
    bench.before_next_run([&] { PostMessageA(witness, WM_APP, 0, 0); });
    got = bench.run_flow(bench.installer(), stored_with(bench, [](ConfigBlock* c) {
                             config_put_text(c->data.progress_text, "Installing...");
                             config_put_byte(c->data.show_progress, 0);
                         }));
    ASSERT_EQ(got.succeeded, 1);
    EXPECT_EQ(Witness::seen_succeeded, 1) << "dispatched only after the install";
    EXPECT_EQ(test_install()->messages.bytes_done, 0);
    DestroyWindow(witness);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform_test_support.h"

namespace {

// Under HKEY_LOCAL_MACHINE the machine's classes, under HKEY_CURRENT_USER the user's.
const char kClasses[] = "Software\\Classes\\";

void set_value_under(HKEY root, const std::string& key, const std::string& data,
                     DWORD type = REG_SZ, bool with_nul = true) {
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(handle, nullptr, 0, type, (const BYTE*)data.c_str(),
                             DWORD(data.size() + with_nul)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// A class of the machine's: what an administrator registered.
void set_default_value(const std::string& key, const std::string& data, DWORD type = REG_SZ,
                       bool with_nul = true) {
    set_value_under(HKEY_LOCAL_MACHINE, kClasses + key, data, type, with_nul);
}

// A class of the user's own, which any unelevated program may write.
void set_user_value(const std::string& key, const std::string& data) {
    set_value_under(HKEY_CURRENT_USER, kClasses + key, data);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An extension registered for the test whose open command starts
// record_args.exe, which writes its command line to a file.
class OpenDocument : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = scratch_.file("record.txt");
        SetEnvironmentVariableA("SS_RECORD_FILE", record_.c_str());
        SetEnvironmentVariableA("SS_RECORD_DIR", directory_of_this_program().c_str());
        recorder_ = directory_of_this_program() + "\\record_args.exe";
        set_default_value(".sstest", "sstest.file");
    }

    void TearDown() override {
        for (const char* key : {".sstest", "sstest.file", ".ssnocmd", "sstest.nocmd", ".sstoolong"})
            delete_registry_tree(HKEY_LOCAL_MACHINE, kClasses + std::string(key));
        for (const char* key : {".sstest", ".ssuseronly", "sstest.user"})
            delete_registry_tree(HKEY_CURRENT_USER, kClasses + std::string(key));
    }

    void set_command(const std::string& command, DWORD type = REG_SZ) {
        set_default_value("sstest.file\\shell\\Open\\Command", replace_all(command, "{rec}", recorder_), type);
    }

    // The command line that the started program saw, or "<nothing>".
    std::string recorded(DWORD wait_ms) {
        std::string line = wait_for_record(record_, wait_ms);
        if (line.empty()) return "<nothing>";
        DeleteFileA(record_.c_str());
        return line;
    }

    ScratchDir scratch_;
    std::string record_;
    std::string recorder_;
};

TEST_F(OpenDocument, CommandLineTable) {
    struct Case {
        const char* command;
        DWORD type;
        const char* document;
        const char* line;
    } cases[] = {
        {"{rec} %1", REG_SZ, "C:\\docs\\readme.sstest", "{rec} C:\\docs\\readme.sstest"},
        {"{rec} \"%1\"", REG_SZ, "C:\\my docs\\readme.sstest", "{rec} \"C:\\my docs\\readme.sstest\""},
        // An unquoted "%1" gets quotes when the document holds a space.
        {"{rec} %1 /x", REG_SZ, "C:\\my docs\\readme.sstest", "{rec} \"C:\\my docs\\readme.sstest\" /x"},
        {"{rec} \"%1\"", REG_SZ, "C:\\docs\\readme.sstest", "{rec} \"C:\\docs\\readme.sstest\""},
        // "%1" inside a quoted argument: the quotes already hold the document.
        {"{rec} \"/doc=%1\"", REG_SZ, "C:\\my docs\\readme.sstest", "{rec} \"/doc=C:\\my docs\\readme.sstest\""},
        {"{rec} \"/doc=%1\"", REG_SZ, "C:\\docs\\readme.sstest", "{rec} \"/doc=C:\\docs\\readme.sstest\""},
        {"{rec} \"/a b\" /doc=%1", REG_SZ, "C:\\my docs\\readme.sstest",
         "{rec} \"/a b\" /doc=\"C:\\my docs\\readme.sstest\""},
        {"{rec} %1", REG_SZ, "C:\\my docs\\readme.sstest", "{rec} \"C:\\my docs\\readme.sstest\""},
        {"{rec} \"%1\" %*", REG_SZ, "C:\\docs\\readme.sstest", "{rec} \"C:\\docs\\readme.sstest\"   "},
        {"{rec} /view", REG_SZ, "C:\\docs\\readme.sstest", "{rec} /view C:\\docs\\readme.sstest"},
        {"{rec} /view", REG_SZ, "C:\\my docs\\readme.sstest", "{rec} /view \"C:\\my docs\\readme.sstest\""},
        {"%SS_RECORD_DIR%\\record_args.exe %1", REG_EXPAND_SZ, "C:\\docs\\readme.sstest",
         "{rec} C:\\docs\\readme.sstest"},
        // Other "%" sequences stay as they are: nothing but the document is read.
        {"{rec} %1 %2 %L %s %d %n %1", REG_SZ, "C:\\docs\\readme.sstest",
         "{rec} C:\\docs\\readme.sstest %2 %L %s %d %n %1"},
        // The last dot counts, even in a folder name.
        {"{rec} %1", REG_SZ, "C:\\my.docs\\readme.sstest", "{rec} C:\\my.docs\\readme.sstest"},
    };
    for (const Case& c : cases) {
        set_command(c.command, c.type);
        EXPECT_EQ(open_document(c.document), 1) << c.command;
        EXPECT_EQ(recorded(10000), replace_all(c.line, "{rec}", recorder_)) << c.command;
    }
}

TEST_F(OpenDocument, AddressUsesTheHtmlAssociation) {
    std::string old_html;
    const std::string html = kClasses + std::string(".html");
    bool had_html = read_registry(HKEY_LOCAL_MACHINE, html, nullptr, &old_html);
    set_default_value(".html", "sstest.file");
    set_command("{rec} %1");
    EXPECT_EQ(open_document("http://example.com/page.php?x=1"), 1);
    EXPECT_EQ(recorded(10000), recorder_ + " http://example.com/page.php?x=1");
    if (had_html)
        set_default_value(".html", old_html);
    else
        delete_registry_tree(HKEY_LOCAL_MACHINE, html);
}

// The installer runs elevated; the user's own classes, which an unelevated
// program can write, must not choose what it starts. A per-user type for the
// document's extension, or a per-user open command for the machine's type,
// is never read.
TEST_F(OpenDocument, TheUsersOwnClassesAreNeverRead) {
    set_command("{rec} machine %1");
    set_user_value(".sstest", "sstest.user");
    set_user_value("sstest.user\\shell\\Open\\Command", recorder_ + " user %1");
    EXPECT_EQ(open_document("C:\\docs\\readme.sstest"), 1);
    EXPECT_EQ(recorded(10000), recorder_ + " machine C:\\docs\\readme.sstest");

    set_user_value(".ssuseronly", "sstest.user");
    EXPECT_EQ(open_document("C:\\docs\\readme.ssuseronly"), 0);
    EXPECT_EQ(recorded(500), "<nothing>");
}

TEST_F(OpenDocument, FailuresStartNothing) {
    set_command("{rec} %1");
    set_default_value(".ssnocmd", "sstest.nocmd");
    set_default_value("sstest.nocmd\\shell\\Print\\Command", recorder_ + " %1");
    EXPECT_EQ(open_document("C:\\docs\\readme"), 0);           // no dot
    EXPECT_EQ(open_document("C:\\docs\\readme.ssnone"), 0);    // not registered
    EXPECT_EQ(open_document("C:\\docs\\readme.ssnocmd"), 0);   // type without an open command
    // A command line longer than 383 characters is refused, not cut.
    set_command("{rec} %1 " + std::string(150, 'a'));
    EXPECT_EQ(open_document(("C:\\" + std::string(300, 'd') + ".sstest").c_str()), 0);
    EXPECT_EQ(recorded(500), "<nothing>");

    set_command("Z:\\no\\such\\folder\\missing.exe %1");
    EXPECT_EQ(open_document("C:\\docs\\readme.sstest"), 0);
}

TEST_F(OpenDocument, RegistryValueBounds) {
    set_default_value(".sstoolong", std::string(255, 'v'));
    const char* value = read_machine_class(".sstoolong");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), std::string(255, 'v'));
    set_default_value(".sstoolong", std::string(256, 'v'));
    EXPECT_EQ(read_machine_class(".sstoolong"), nullptr);
    // Stored without a terminating NUL.
    set_default_value(".sstoolong", std::string(256, 'w'), REG_SZ, false);
    EXPECT_EQ(read_machine_class(".sstoolong"), nullptr);
    set_default_value(".sstoolong", "short text", REG_SZ, false);
    ASSERT_NE(read_machine_class(".sstoolong"), nullptr);
    EXPECT_STREQ(read_machine_class(".sstoolong"), "short text");
    // Expansion that outgrows the buffer.
    SetEnvironmentVariableA("SS_LONG", std::string(200, 'e').c_str());
    set_default_value(".sstoolong", "%SS_LONG%%SS_LONG%", REG_EXPAND_SZ);
    EXPECT_EQ(read_machine_class(".sstoolong"), nullptr);
    set_default_value(".sstoolong", "<%SS_LONG%>", REG_EXPAND_SZ);
    ASSERT_NE(read_machine_class(".sstoolong"), nullptr);
    EXPECT_EQ(std::string(read_machine_class(".sstoolong")), "<" + std::string(200, 'e') + ">");
    EXPECT_EQ(read_machine_class(".ssnone"), nullptr);
}

}  // namespace

// For the Windows tests: a scratch folder that can stand in for the Windows
// directory of the code under test, and whole-file helpers.
#pragma once

#include <windows.h>

#include <string>

// A fresh folder under the temporary directory, removed with its files at
// the end of the scope. One that cannot be made fails the running test.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

  private:
    std::string path_;
};

// windows_path and the WININIT.INI editor see `directory` as the Windows
// directory for the scope (or, with Fail(), no directory at all).
class WindowsDirectoryAs {
  public:
    explicit WindowsDirectoryAs(const std::string& directory);
    ~WindowsDirectoryAs();
    static WindowsDirectoryAs Fail();

  private:
    WindowsDirectoryAs() = default;
};

// GetTempPathA reports `directory` for the scope (set through TMP, put back
// as it was at the end).
class TemporaryDirectoryAs {
  public:
    explicit TemporaryDirectoryAs(const std::string& directory);
    ~TemporaryDirectoryAs();
    TemporaryDirectoryAs(const TemporaryDirectoryAs&) = delete;
    TemporaryDirectoryAs& operator=(const TemporaryDirectoryAs&) = delete;

  private:
    std::string old_;
    bool had_ = false;
};

// Deletes the files and subfolders in a folder (read-only ones too), not the folder.
void empty_folder(const std::string& folder);

std::string directory_of_this_program();
bool file_exists(const std::string& path);
std::string read_whole_file(const std::string& path);  // "" when absent
// What a helper program wrote to path, once it is there and reads non-empty
// (the helper's rename into place may hold the file a moment after it
// appears); "" when nothing came within ms.
std::string wait_for_record(const std::string& path, DWORD ms);
void write_whole_file(const std::string& path, const std::string& bytes);  // fails the test if not
// The last part of the system's short path of an existing file; "" when it has none.
std::string short_name_of(const std::string& path);

#pragma once
// Helpers for tests that work on real files: a temporary directory, file writing with a given
// mode, and environment variables set for the length of a scope.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sf::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const noexcept { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// Replaces the file's contents in place (same inode if it exists) and sets its mode.
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);
// Writes a new file next to path and renames it over path (a new inode).
void replaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);
std::string readFile(const std::string& path);
mode_t fileMode(const std::string& path);

// Sets (or, with nullopt, unsets) an environment variable and restores it at the end.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// ASCII text as UTF-16LE bytes.
std::string utf16le(std::string_view ascii);

}  // namespace sf::testing

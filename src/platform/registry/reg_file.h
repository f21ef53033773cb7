#pragma once
// An editable .reg file, for the command line that creates and changes account keys.
//
//   RegFile file = RegFile::load(path);
//   file.setString("SOFTWARE\\Acme\\Docket\\Accounts\\alice", "Password", secret);
//   file.save(path);
//
// Key paths are below HKEY_LOCAL_MACHINE, as for RegOpenKeyEx; names compare without regard to
// ASCII case. Every key and value of the loaded file is kept, those of other hives included;
// comments and lines that the parser skipped are not written back. save() writes
// "Windows Registry Editor Version 5.00" in UTF-8 with CRLF line ends, atomically and with mode
// 0600.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/reg_parse.h"
#include "platform/registry/reg_store.h"

namespace sf::registry {

class RegFile {
  public:
    RegFile() = default;
    explicit RegFile(Registry registry) : registry_(std::move(registry)) {}

    // Reads a file; a missing file gives an empty document. Throws std::system_error if the
    // file exists but cannot be read. Unlike the registry functions it accepts a file of any
    // mode, so that the command line can load a refused file and save it back with mode 0600.
    static RegFile load(const std::filesystem::path& path);
    // The problems the parser met in the loaded file.
    const std::vector<ParseIssue>& issues() const noexcept { return issues_; }

    // Set a value, creating the key and its ancestors. Throw std::invalid_argument if the key
    // path has an empty or too long name, or a name holds a line break (regedit's format cannot
    // carry one).
    void setString(std::string_view keyPath, std::string_view name, std::string_view value);
    void setDword(std::string_view keyPath, std::string_view name, uint32_t value);
    // Any type, with data as RegQueryValueEx returns it (see Value).
    void setValue(std::string_view keyPath, std::string_view name, Value value);

    // False if there was nothing to remove. removeKey removes the keys below it too.
    bool removeValue(std::string_view keyPath, std::string_view name);
    bool removeKey(std::string_view keyPath);

    // REG_SZ or REG_EXPAND_SZ without its terminating NUL; nullopt if missing or of another type.
    std::optional<std::string> getString(std::string_view keyPath, std::string_view name) const;
    std::optional<uint32_t> getDword(std::string_view keyPath, std::string_view name) const;
    const Value* find(std::string_view keyPath, std::string_view name) const;
    bool hasKey(std::string_view keyPath) const;

    const Registry& registry() const noexcept { return registry_; }

    // The file's text.
    std::string serialize() const;

    // Writes the file through a temporary file in the same directory (written, fsynced, renamed
    // over the old one, directory fsynced), so that readers see the old or the new file whole.
    // A symbolic link at path is followed. Throws std::system_error on failure; the old file is
    // then unchanged.
    void save(const std::filesystem::path& path) const;

  private:
    Registry registry_;
    std::vector<ParseIssue> issues_;
};

}  // namespace sf::registry

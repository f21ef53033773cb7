#pragma once
// The registry as a value: keys by path, each with its named values. The parser builds one, the
// registry functions read an immutable one, and RegFile edits one.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

namespace sf::registry {

// Limits as on Windows; they also bound the work that a hostile file can cause.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueNameLength = 16383;

struct Value {
    uint32_t type = REG_NONE;
    // The bytes that the ANSI query returns: strings (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) in
    // UTF-8 with their NUL terminators, REG_DWORD as 4 bytes little-endian, anything else raw.
    std::string data;

    // REG_SZ holding text and its terminating NUL.
    static Value string(std::string_view text);
    static Value dword(uint32_t n);
    // The number in a REG_DWORD value, read as the 4 bytes of data, or nullopt.
    std::optional<uint32_t> asDword() const noexcept;

    friend bool operator==(const Value&, const Value&) = default;
};

class Registry {
  public:
    // Values by name; the default value has the empty name.
    using Values = std::map<std::string, Value, NameLess>;
    // Keys by full path from the hive, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\Acme", spelled as the
    // key was first created. Every ancestor of a key is a key too.
    using Keys = std::map<std::string, Values, NameLess>;

    // The key at path, or end(). Paths are taken as they are: a trailing backslash is an empty
    // name, which no key has.
    Keys::const_iterator find(std::string_view path) const;
    Keys::const_iterator end() const noexcept { return keys_.end(); }
    const Value* findValue(std::string_view path, std::string_view name) const;

    // Creates the key and any missing ancestors and returns its stored path; nullopt if the path
    // has an empty name or exceeds the limits above.
    std::optional<std::string> createKey(std::string_view path);
    // Removes the key with all keys below it; false if there was no such key.
    bool deleteKey(std::string_view path);
    // Sets a value, creating the key; false if the key path or value name is not valid.
    bool setValue(std::string_view path, std::string_view name, Value value);
    bool deleteValue(std::string_view path, std::string_view name);

    const Keys& keys() const noexcept { return keys_; }

    friend bool operator==(const Registry&, const Registry&) = default;

  private:
    Keys keys_;
};

}  // namespace sf::registry

#pragma once
// Text helpers for the registry: ASCII case-insensitive names and UTF-16LE <-> UTF-8.

#include <string>
#include <string_view>

namespace sf::registry {

// Key and value names compare like on Windows for the characters that occur in practice: ASCII
// letters without regard to case, every other byte as it is.
bool namesEqual(std::string_view a, std::string_view b) noexcept;
bool nameStartsWith(std::string_view name, std::string_view prefix) noexcept;

// Ordering for maps keyed by name; transparent so that lookups need not build a std::string.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Converts UTF-16LE bytes to UTF-8. NUL characters are kept; an unpaired surrogate becomes U+FFFD
// and an odd trailing byte is dropped, so any input converts.
std::string utf16leToUtf8(std::string_view bytes);

// Converts UTF-8 to UTF-16LE bytes. Each byte that does not start a well-formed sequence becomes
// U+FFFD.
std::string utf8ToUtf16le(std::string_view text);

}  // namespace sf::registry

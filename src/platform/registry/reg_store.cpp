/*
 * Keeps the key tree as one flat map sorted by full path, so a subtree is a run of neighbouring
 * entries. Setting a value goes through key creation, which fills in missing ancestors, and
 * deleting a key takes its descendants too, so no key is left without its parent. Lookups ignore
 * case while stored names keep their first spelling.
 */
#include "platform/registry/reg_store.h"

#include <utility>

namespace sf::registry {
namespace {

// Checks names and depth.
bool validKeyPath(std::string_view path) noexcept {
    std::size_t depth = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::size_t length = (end == std::string_view::npos ? path.size() : end) - start;
        // A leading, trailing or doubled backslash gives a length of 0 and is refused, as is an
        // empty path.
        if (length == 0 || length > kMaxKeyNameLength || ++depth > kMaxKeyDepth) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

Value Value::string(std::string_view text) {
    std::string bytes(text);
    bytes += '\0';
    return {REG_SZ, std::move(bytes)};
}

Value Value::dword(uint32_t n) {
    std::string bytes(4, '\0');
    // Shifting fixes the byte order whatever the host's: 0x1F is stored as 1F 00 00 00.
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return {REG_DWORD, std::move(bytes)};
}

std::optional<uint32_t> Value::asDword() const noexcept {
    if (type != REG_DWORD || data.size() != 4) return std::nullopt;
    uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the unsigned char cast, a byte of 0x80 or more could be sign-extended and set
        // the higher bits.
        n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    return n;
}

Registry::Keys::const_iterator Registry::find(std::string_view path) const {
    return keys_.find(path);
}

const Value* Registry::findValue(std::string_view path, std::string_view name) const {
    const auto key = find(path);
    if (key == keys_.end()) return nullptr;
    const auto value = key->second.find(name);
    // The pointer leads into the map: a later setValue changes the value behind it, and deleting
    // the value or its key leaves it dangling.
    return value == key->second.end() ? nullptr : &value->second;
}

std::optional<std::string> Registry::createKey(std::string_view path) {
    if (!validKeyPath(path)) return std::nullopt;
    if (const auto existing = keys_.find(path); existing != keys_.end()) return existing->first;

    // Walk down from the hive, keeping the spelling of the ancestors that exist already.
    std::string stored;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view prefix = path.substr(0, end);
        const std::string_view name = prefix.substr(start);
        // With "A\b" stored, creating "a\B\c" finds both ancestors and adds "A\b\c".
        if (const auto it = keys_.find(prefix); it != keys_.end()) {
            stored = it->first;
        } else {
            if (!stored.empty()) stored += '\\';
            stored += name;
            keys_.emplace(stored, Values{});
        }
        if (end == std::string_view::npos) return stored;
        start = end + 1;
    }
}

bool Registry::deleteKey(std::string_view path) {
    const auto key = keys_.find(path);
    if (key == keys_.end()) return false;
    // The keys below it sort right after "<path>\" and form one run.
    const std::string below = key->first + '\\';
    // The backslash at the end of below keeps a sibling such as "A\B2" when "A\B" is deleted.
    auto last = keys_.lower_bound(below);
    while (last != keys_.end() && nameStartsWith(last->first, below)) ++last;
    keys_.erase(keys_.lower_bound(below), last);
    // Erasing other map entries leaves this iterator valid.
    keys_.erase(key);
    return true;
}

bool Registry::setValue(std::string_view path, std::string_view name, Value value) {
    // Tested before createKey, so that a refused name leaves no new key behind.
    if (name.size() > kMaxValueNameLength) return false;
    const auto stored = createKey(path);
    if (!stored) return false;
    // createKey returned the path of an existing entry, so this find needs no end() check.
    auto& values = keys_.find(*stored)->second;
    if (const auto it = values.find(name); it != values.end()) {
        it->second = std::move(value);
    } else {
        values.emplace(std::string(name), std::move(value));
    }
    return true;
}

bool Registry::deleteValue(std::string_view path, std::string_view name) {
    const auto key = keys_.find(path);
    if (key == keys_.end()) return false;
    const auto value = key->second.find(name);
    if (value == key->second.end()) return false;
    // The key stays even when its last value goes.
    key->second.erase(value);
    return true;
}

}  // namespace sf::registry

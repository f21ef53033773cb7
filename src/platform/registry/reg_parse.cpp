#include "platform/registry/reg_parse.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/registry/reg_text.h"

namespace sf::registry {
namespace {

constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::array<std::string_view, 5> kHives = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
                                                    "HKEY_CLASSES_ROOT", "HKEY_USERS",
                                                    "HKEY_CURRENT_CONFIG"};

bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view trimFront(std::string_view s) noexcept {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) noexcept {
    s = trimFront(s);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Whether only blanks and perhaps a ';' comment follow the data of a value. regedit imports a
// value with such a comment after it, but drops the line for anything else, '#' included.
bool onlyCommentLeft(std::string_view rest) noexcept {
    rest = trimFront(rest);
    return rest.empty() || rest.front() == ';';
}

int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to 8 hex digits.
std::optional<uint32_t> parseHex32(std::string_view s) noexcept {
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

enum class HexLine { Ends, GoesOn, Malformed };

// Appends the bytes of one line of a hex list: bytes of one or two hex digits, separated by
// commas with blanks around them allowed, then perhaps a ; comment. A backslash after the last
// comma makes the list go on in the next line. A comma with nothing after it is taken for a line
// that lost its backslash, which makes the list malformed. The first line may hold no byte at
// all ("hex:" or "hex:\"); a line that the list goes on in must start with one. As to regedit,
// a backslash anywhere else, such as right after a byte, is malformed.
HexLine readHexLine(std::string_view s, bool first, std::string& out) {
    std::size_t i = 0;
    bool any = false;
    bool afterComma = false;
    while (true) {
        while (i < s.size() && isBlank(s[i])) ++i;
        if (i == s.size() || hexDigit(s[i]) < 0) {
            const bool listStart = first && !any;
            if (i < s.size() && s[i] == '\\' && (listStart || afterComma)) {
                return onlyCommentLeft(s.substr(i + 1)) ? HexLine::GoesOn : HexLine::Malformed;
            }
            return listStart && onlyCommentLeft(s.substr(i)) ? HexLine::Ends : HexLine::Malformed;
        }
        int byte = hexDigit(s[i++]);
        if (i < s.size() && hexDigit(s[i]) >= 0) byte = byte * 16 + hexDigit(s[i++]);
        if (i < s.size() && hexDigit(s[i]) >= 0) return HexLine::Malformed;
        out += static_cast<char>(byte);
        any = true;
        while (i < s.size() && isBlank(s[i])) ++i;
        if (i == s.size() || s[i] != ',') {
            return onlyCommentLeft(s.substr(i)) ? HexLine::Ends : HexLine::Malformed;
        }
        ++i;
        afterComma = true;
    }
}

// A quoted string starting at s[pos] == '"'; on success pos is just past the closing quote.
std::optional<std::string> parseQuoted(std::string_view s, std::size_t& pos) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
            out += s[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    // The next line without its line end: CR LF, LF or CR alone, all of which regedit takes;
    // false at the end.
    bool next(std::string_view& line) noexcept {
        if (done_) return false;
        const std::size_t end = text_.find_first_of("\r\n", pos_);
        if (end == std::string_view::npos) {
            line = text_.substr(pos_);
            done_ = true;
        } else {
            line = text_.substr(pos_, end - pos_);
            const bool crlf =
                text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n';
            pos_ = end + (crlf ? 2 : 1);
        }
        ++lineNo_;
        return true;
    }
    std::size_t lineNo() const noexcept { return lineNo_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t lineNo_ = 0;
    bool done_ = false;
};

class Parser {
  public:
    explicit Parser(std::string_view text) : lines_(text) {}

    ParseResult run() {
        if (!readHeader()) return std::move(result_);
        std::string_view line;
        while (lines_.next(line)) {
            const std::string_view t = trim(line);
            if (t.empty() || t.front() == ';' || t.front() == '#') continue;
            if (t.front() == '[') {
                section(t);
            } else if (t.front() == '"' || t.front() == '@') {
                valueLine(t);
            } else {
                issue(lines_.lineNo(), "not a key, value or comment line");
            }
        }
        return std::move(result_);
    }

  private:
    enum class State { BeforeFirstKey, InKey, Skipping };

    bool readHeader() {
        std::string_view line;
        while (lines_.next(line)) {
            const std::string_view t = trim(line);
            if (t.empty()) continue;
            if (t == kHeader5) return true;
            if (t == kHeader4) {
                narrowStrings_ = true;
                return true;
            }
            break;
        }
        issue(lines_.lineNo() == 0 ? 1 : lines_.lineNo(),
              "no REGEDIT4 or version 5.00 header: the file was not read");
        return false;
    }

    void issue(std::size_t line, const char* reason) {
        if (result_.issues.size() < ParseResult::kMaxIssues)
            result_.issues.push_back({line, reason});
        ++result_.issueCount;
    }

    // The bytes of a hex list that starts in the current line and may go on in the lines after
    // it. The list goes on in the next line that is not blank or a ; comment, whatever that line
    // holds: regedit takes a key or value line there as more of the list too, and drops both.
    // At the end of the file the list ends with the bytes read so far.
    std::optional<std::string> readHexList(std::string_view list) {
        std::string out;
        HexLine state = readHexLine(list, true, out);
        std::string_view line;
        while (state == HexLine::GoesOn) {
            std::string_view t;
            do {
                if (!lines_.next(line)) return out;
                t = trim(line);
            } while (t.empty() || t.front() == ';');
            state = readHexLine(t, false, out);
        }
        if (state == HexLine::Malformed) return std::nullopt;
        return out;
    }

    static bool knownHive(std::string_view path) noexcept {
        const std::string_view hive = path.substr(0, path.find('\\'));
        for (std::string_view h : kHives) {
            if (namesEqual(hive, h)) return true;
        }
        return false;
    }

    void section(std::string_view t) {
        state_ = State::Skipping;
        if (t.size() < 2 || t.back() != ']') {
            issue(lines_.lineNo(), "key line without closing bracket");
            return;
        }
        std::string_view path = t.substr(1, t.size() - 2);
        const bool remove = !path.empty() && path.front() == '-';
        if (remove) path.remove_prefix(1);
        while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
        if (!knownHive(path)) {
            issue(lines_.lineNo(), "key outside the known hives");
            return;
        }
        if (remove) {
            // The values that follow belong to no key and are ignored, as regedit does.
            result_.registry.deleteKey(path);
            return;
        }
        auto stored = result_.registry.createKey(path);
        if (!stored) {
            issue(lines_.lineNo(), "key path with an empty or too long name");
            return;
        }
        key_ = std::move(*stored);
        state_ = State::InKey;
    }

    std::optional<Value> parseData(std::string_view data) {
        if (!data.empty() && data.front() == '"') {
            std::size_t pos = 0;
            auto text = parseQuoted(data, pos);
            if (!text || !onlyCommentLeft(data.substr(pos))) return std::nullopt;
            return Value::string(*text);
        }
        if (nameStartsWith(data, "dword:")) {
            const std::string_view digits = trimFront(data.substr(6));
            const std::size_t end =
                std::min(digits.find_first_not_of("0123456789abcdefABCDEF"), digits.size());
            const auto v = parseHex32(digits.substr(0, end));
            if (!v || !onlyCommentLeft(digits.substr(end))) return std::nullopt;
            return Value::dword(*v);
        }
        uint32_t type = REG_BINARY;
        std::string_view list;
        if (nameStartsWith(data, "hex:")) {
            list = data.substr(4);
        } else if (nameStartsWith(data, "hex(")) {
            const std::size_t close = data.find(')');
            if (close == std::string_view::npos || close + 1 >= data.size() ||
                data[close + 1] != ':') {
                return std::nullopt;
            }
            const auto n = parseHex32(data.substr(4, close - 4));
            if (!n) return std::nullopt;
            type = *n;
            list = data.substr(close + 2);
        } else {
            return std::nullopt;
        }
        auto bytes = readHexList(list);
        if (!bytes) return std::nullopt;
        const bool stringType = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
        if (stringType && !narrowStrings_) *bytes = utf16leToUtf8(*bytes);
        return Value{type, std::move(*bytes)};
    }

    // Reads a value line into name and value (nullopt for "=-", which deletes the value), and
    // returns what is wrong with it, or nullptr.
    const char* readValue(std::string_view entry, std::string& name, std::optional<Value>& value) {
        std::size_t pos = 1;
        if (entry.front() == '"') {
            pos = 0;
            auto quoted = parseQuoted(entry, pos);
            if (!quoted) return "value name not properly quoted";
            name = std::move(*quoted);
        }
        const std::string_view rest = trim(entry.substr(pos));
        if (rest.empty() || rest.front() != '=') return "value without '='";
        const std::string_view data = trim(rest.substr(1));
        if (!data.empty() && data.front() == '-' && onlyCommentLeft(data.substr(1))) return nullptr;
        value = parseData(data);
        return value ? nullptr : "value data not understood";
    }

    // The value is read even where it is not kept, so that the lines its hex list goes on in are
    // not taken for lines of their own.
    void valueLine(std::string_view entry) {
        const std::size_t lineNo = lines_.lineNo();
        std::string name;
        std::optional<Value> value;
        const char* problem = readValue(entry, name, value);
        if (state_ == State::Skipping) return;
        if (state_ == State::BeforeFirstKey) {
            issue(lineNo, "value before the first key");
            return;
        }
        if (problem != nullptr) {
            issue(lineNo, problem);
        } else if (!value) {
            result_.registry.deleteValue(key_, name);
        } else if (!result_.registry.setValue(key_, name, std::move(*value))) {
            issue(lineNo, "value name too long");
        }
    }

    LineReader lines_;
    ParseResult result_;
    bool narrowStrings_ = false;
    State state_ = State::BeforeFirstKey;
    std::string key_;
};

}  // namespace

ParseResult parse(std::string_view bytes) {
    std::string decoded;
    std::string_view text = bytes;
    if (text.starts_with("\xFF\xFE")) {
        decoded = utf16leToUtf8(text.substr(2));
        text = decoded;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    return Parser(text).run();
}

}  // namespace sf::registry

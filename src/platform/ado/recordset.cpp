#include "platform/ado/recordset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/ado/connection.h"
#include "platform/ado/provider.h"
#include "platform/com/error.h"
#include "platform/text.h"

namespace sf::ado {
namespace {

using com::ComError;
constexpr const char* kSource = "ADODB.Recordset";

[[noreturn]] void fail(int32_t number, const std::string& text) {
    throw ComError(number, text, kSource);
}

using text::iequals;
using text::lowerAscii;

std::string lowerText(std::string_view s) {
    return text::lower(s);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

enum class Cls { Null, Num, Text, Date, Bool, Other };

Cls classOf(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            return Cls::Null;
        case Variant::Kind::I4:
        case Variant::Kind::I8:
        case Variant::Kind::R8:
        case Variant::Kind::Cy:
        case Variant::Kind::Dec:
            return Cls::Num;
        case Variant::Kind::Str:
            return Cls::Text;
        case Variant::Kind::Date:
            return Cls::Date;
        case Variant::Kind::Bool:
            return Cls::Bool;
        default:
            return Cls::Other;
    }
}

// What a value stands for on each side of a comparison. Text is compared with a number as the
// number it reads as and with a date as the date it reads as, with text (or a Boolean, as
// "True" or "False") as text; a double that no Decimal holds and a date that is no number (NaN)
// compare with nothing. The filter's evaluator, the sort and the keys of the equality indexes
// all go through these, so that they cannot differ on what is equal.

std::optional<Decimal> numberOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) return Decimal::parse(*s);
    if (classOf(v) != Cls::Num) return std::nullopt;
    try {
        return v.toDecimal();
    } catch (const ComError&) {
        return std::nullopt;
    }
}

std::optional<double> dateOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) {
        const auto d = Date::parse(*s);
        if (!d) return std::nullopt;
        return d->value;
    }
    const auto* d = v.get<Date>();
    if (!d || std::isnan(d->value)) return std::nullopt;
    return d->value + 0.0;  // -0 is midnight 1899-12-30 too
}

std::string_view wordsOf(bool b) {
    return b ? "True" : "False";
}

std::optional<std::string_view> wordsOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) return std::string_view(*s);
    if (const auto* b = v.get<bool>()) return wordsOf(*b);
    return std::nullopt;
}

template <class T>
int order(const T& x, const T& y) {
    return x < y ? -1 : y < x ? 1 : 0;
}

// Byte order of the text with ASCII letters folded to lower case.
int compareFolded(std::string_view x, std::string_view y) {
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const auto cx = static_cast<unsigned char>(lowerAscii(x[i]));
        const auto cy = static_cast<unsigned char>(lowerAscii(y[i]));
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    return order(x.size(), y.size());
}

// Three-way comparison as the filter and sort compare: numbers by value, text without regard to
// ASCII letter case, dates by value, text against a number or a date as above. nullopt when
// either side is Null or Empty, or the two do not compare.
std::optional<int> compareValues(const Variant& a, const Variant& b) {
    const Cls ca = classOf(a), cb = classOf(b);
    if (ca == Cls::Null || cb == Cls::Null) return std::nullopt;
    if (ca == Cls::Num || cb == Cls::Num) {
        const auto x = numberOf(a), y = numberOf(b);
        if (!x || !y) return std::nullopt;
        return order(*x, *y);
    }
    if (ca == Cls::Date || cb == Cls::Date) {
        const auto x = dateOf(a), y = dateOf(b);
        if (!x || !y) return std::nullopt;
        return order(*x, *y);
    }
    if (ca == Cls::Bool && cb == Cls::Bool) return order(*a.get<bool>(), *b.get<bool>());
    const auto x = wordsOf(a), y = wordsOf(b);
    if (!x || !y) return std::nullopt;
    return compareFolded(*x, *y);
}

// ---- keys of the equality indexes ------------------------------------------------------------
//
// A key is a tag and a piece of fixed size, or for text its length and the text, so that the keys
// of several fields joined together stay unambiguous. Two values get the same key exactly when
// compareValues finds them equal, but since text compares with text as text and with numbers as a
// number, one key per value cannot serve every literal: "05" is not the text "5", yet both equal
// the number 5. So an index files each field's values in one of these ways, and a lookup asks the
// index of each way that the kind of its literal needs.

void appendSized(std::string& key, char tag, std::string_view payload, bool fold) {
    char len[24];
    auto [end, ec] = std::to_chars(len, len + sizeof len, payload.size());
    (void)ec;
    key += tag;
    key.append(len, end);
    key += ':';
    const size_t at = key.size();
    key.append(payload);
    if (fold)
        for (size_t i = at; i < key.size(); ++i) key[i] = lowerAscii(key[i]);
}

template <class T>
void appendBytes(std::string& key, char tag, const T& v) {
    key += tag;
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A number by its one normal form, the mantissa and scale without trailing zeros in the fraction
// (no operation makes a negative scale); most mantissas take 64 bits.
void appendNumberKey(std::string& key, const Decimal& d) {
    const Decimal n = d.normalized();
    const int128 m = n.mantissa();
    if (m >= INT64_MIN && m <= INT64_MAX)
        appendBytes(key, '#', static_cast<int64_t>(m));
    else
        appendBytes(key, '$', m);
    key += static_cast<char>(n.scale());
}

// A date by the bits of its double (never NaN, and -0 made 0 by dateOf).
void appendDateKey(std::string& key, double d) {
    appendBytes(key, 'D', d);
}

void appendWordsKey(std::string& key, std::string_view words) {
    appendSized(key, 'T', words, true);
}

void appendBoolKey(std::string& key, bool b) {
    key += b ? "B1" : "B0";
}

}  // namespace

enum class KeyMode : uint8_t {
    Own,           // each value as what it is: text as text, numbers and dates by value, Null
                   // and Empty alike; for a text literal, and for others against their own kind
    TextAsNumber,  // only text that reads as a number, by that number: for a number literal
    TextAsDate,    // only text that reads as a date, by that date: for a date literal
};

namespace {

// Appends the key of `v` in an index of that mode; false when the value has none there (a row
// whose value has none is filed nowhere in that index, and no literal finds it through it).
bool appendKey(std::string& key, const Variant& v, KeyMode mode) {
    if (mode != KeyMode::Own) {
        if (!v.get<std::string>()) return false;
        if (mode == KeyMode::TextAsNumber) {
            const auto d = numberOf(v);
            if (d) appendNumberKey(key, *d);
            return d.has_value();
        }
        const auto d = dateOf(v);
        if (d) appendDateKey(key, *d);
        return d.has_value();
    }
    switch (classOf(v)) {
        case Cls::Null:
            key += 'N';
            return true;
        case Cls::Num:
            if (const auto d = numberOf(v)) {
                appendNumberKey(key, *d);
                return true;
            }
            return false;
        case Cls::Text:
            appendWordsKey(key, *v.get<std::string>());
            return true;
        case Cls::Date:
            if (const auto d = dateOf(v)) {
                appendDateKey(key, *d);
                return true;
            }
            return false;
        case Cls::Bool:
            appendBoolKey(key, *v.get<bool>());
            return true;
        default:
            return false;
    }
}

bool likeMatch(std::string_view text, std::string_view pattern) {
    // '*' and '%' match any run of characters (ADO allows them at either end).
    std::string t = lowerText(text), p = lowerText(pattern);
    size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '*' || p[pi] == '%')) {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && (p[pi] == '*' || p[pi] == '%')) ++pi;
    return pi == p.size();
}

}  // namespace

// ---- filter criteria -------------------------------------------------------------------------

struct FilterExpr {
    enum class Op { And, Or, Eq, Ne, Lt, Gt, Le, Ge, Like };
    Op op = Op::Eq;
    std::string field;
    Variant value;
    std::shared_ptr<const FilterExpr> left, right;
};

namespace {

class FilterParser {
  public:
    explicit FilterParser(std::string_view s) : s_(s) {}

    std::shared_ptr<const FilterExpr> parse() {
        auto e = parseOr();
        skip();
        if (p_ != s_.size()) bad();
        return e;
    }

  private:
    [[noreturn]] void bad() {
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             "with one another.");
    }
    void skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    bool keyword(std::string_view kw) {
        skip();
        if (p_ + kw.size() > s_.size() || !iequals(s_.substr(p_, kw.size()), kw)) return false;
        size_t after = p_ + kw.size();
        if (after < s_.size() &&
            (std::isalnum(static_cast<unsigned char>(s_[after])) || s_[after] == '_'))
            return false;
        p_ = after;
        return true;
    }
    std::shared_ptr<const FilterExpr> join(FilterExpr::Op op, std::shared_ptr<const FilterExpr> l,
                                           std::shared_ptr<const FilterExpr> r) {
        auto e = std::make_shared<FilterExpr>();
        e->op = op;
        e->left = std::move(l);
        e->right = std::move(r);
        return e;
    }
    std::shared_ptr<const FilterExpr> parseOr() {
        auto l = parseAnd();
        while (keyword("OR")) l = join(FilterExpr::Op::Or, l, parseAnd());
        return l;
    }
    std::shared_ptr<const FilterExpr> parseAnd() {
        auto l = parseTerm();
        while (keyword("AND")) l = join(FilterExpr::Op::And, l, parseTerm());
        return l;
    }
    std::shared_ptr<const FilterExpr> parseTerm() {
        skip();
        if (++depth_ > 64) bad();
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        if (p_ < s_.size() && s_[p_] == '(') {
            ++p_;
            auto e = parseOr();
            skip();
            if (p_ >= s_.size() || s_[p_] != ')') bad();
            ++p_;
            return e;
        }
        auto e = std::make_shared<FilterExpr>();
        e->field = parseName();
        e->op = parseOp();
        e->value = parseValue();
        return e;
    }
    std::string parseName() {
        skip();
        if (p_ < s_.size() && s_[p_] == '[') {
            size_t end = s_.find(']', p_ + 1);
            if (end == std::string_view::npos) bad();
            std::string n(s_.substr(p_ + 1, end - p_ - 1));
            p_ = end + 1;
            return n;
        }
        size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) ||
                                  s_[p_] == '_' || static_cast<unsigned char>(s_[p_]) >= 0x80))
            ++p_;
        if (p_ == start) bad();
        return std::string(s_.substr(start, p_ - start));
    }
    FilterExpr::Op parseOp() {
        skip();
        auto two = s_.substr(p_, 2);
        if (two == "<=") return p_ += 2, FilterExpr::Op::Le;
        if (two == ">=") return p_ += 2, FilterExpr::Op::Ge;
        if (two == "<>") return p_ += 2, FilterExpr::Op::Ne;
        if (p_ < s_.size() && s_[p_] == '=') return ++p_, FilterExpr::Op::Eq;
        if (p_ < s_.size() && s_[p_] == '<') return ++p_, FilterExpr::Op::Lt;
        if (p_ < s_.size() && s_[p_] == '>') return ++p_, FilterExpr::Op::Gt;
        if (keyword("LIKE")) return FilterExpr::Op::Like;
        bad();
    }
    Variant parseValue() {
        skip();
        if (p_ >= s_.size()) bad();
        char q = s_[p_];
        if (q == '\'' || q == '#') {
            std::string v;
            ++p_;
            while (true) {
                if (p_ >= s_.size()) bad();
                if (s_[p_] == q) {
                    if (q == '\'' && p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
                        v += '\'';
                        p_ += 2;
                        continue;
                    }
                    ++p_;
                    break;
                }
                v += s_[p_++];
            }
            if (q == '#') {
                auto d = Date::parse(v);
                if (!d) bad();
                return Variant(*d);
            }
            return Variant(std::move(v));
        }
        if (keyword("NULL")) return Variant::null();
        size_t start = p_;
        while (p_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[p_])) ||
                                  s_[p_] == '.' || s_[p_] == '-' || s_[p_] == '+'))
            ++p_;
        auto d = Decimal::parse(s_.substr(start, p_ - start));
        if (!d) bad();
        return Variant(*d);
    }

    std::string_view s_;
    size_t p_ = 0;
    int depth_ = 0;
};

bool evaluate(const FilterExpr& e, const Recordset& rs, const std::vector<Variant>& row) {
    using Op = FilterExpr::Op;
    switch (e.op) {
        case Op::And:
            return evaluate(*e.left, rs, row) && evaluate(*e.right, rs, row);
        case Op::Or:
            return evaluate(*e.left, rs, row) || evaluate(*e.right, rs, row);
        default:
            break;
    }
    const Variant& v = row[rs.fieldIndex(e.field)];
    if (e.value.isNull()) {
        bool isNull = v.isNull() || v.isEmpty();
        return e.op == Op::Eq ? isNull : e.op == Op::Ne ? !isNull : false;
    }
    if (e.op == Op::Like) return !v.isNull() && likeMatch(v.toString(), e.value.toString());
    auto c = compareValues(v, e.value);
    if (!c) return false;
    switch (e.op) {
        case Op::Eq:
            return *c == 0;
        case Op::Ne:
            return *c != 0;
        case Op::Lt:
            return *c < 0;
        case Op::Gt:
            return *c > 0;
        case Op::Le:
            return *c <= 0;
        case Op::Ge:
            return *c >= 0;
        default:
            return false;
    }
}

// Collects the field=value pairs of a filter made only of equalities joined by AND.
bool pureEquality(const FilterExpr& e, std::vector<std::pair<std::string, Variant>>& out) {
    if (e.op == FilterExpr::Op::And)
        return pureEquality(*e.left, out) && pureEquality(*e.right, out);
    if (e.op != FilterExpr::Op::Eq || e.value.isNull()) return false;
    out.emplace_back(e.field, e.value);
    return true;
}

}  // namespace

std::shared_ptr<const FilterExpr> parseFilter(std::string_view criteria) {
    return FilterParser(criteria).parse();
}

// ---- the recordset ---------------------------------------------------------------------------

namespace {

// Keys to the rows that hold them, in one flat table probed linearly: a lookup reads one slot and
// the entry it names, where a table of separately allocated nodes follows a chain through memory
// (which, over the many rows of a large recordset, costs a cache and TLB miss per link). The keys
// themselves lie one after the other in one arena, not in a heap block each; the arena is made
// afresh when more of it belongs to erased keys than to live ones.
class KeyTable {
  public:
    // The rows of one key: the first inline, further ones (duplicates) in a list.
    struct Rows {
        size_t first;
        std::vector<size_t> more;
    };

    void reserve(size_t n) {
        entries_.reserve(n);
        size_t want = 16;
        while (want * 3 < n * 4) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    Rows* find(std::string_view key) {
        if (slots_.empty()) return nullptr;
        const uint64_t h = hashOf(key);
        const size_t at = slotOf(key, h);
        return slots_[at] == 0 ? nullptr : &entries_[entryOf(slots_[at])].rows;
    }

    // The rows of `key`, a new entry holding `id` when there was none (then `fresh`).
    Rows& insert(std::string_view key, size_t id, bool& fresh) {
        if ((entries_.size() + 1) * 4 > slots_.size() * 3)
            rehash(std::max<size_t>(16, slots_.size() * 2));
        const uint64_t h = hashOf(key);
        const size_t at = slotOf(key, h);
        fresh = slots_[at] == 0;
        if (!fresh) return entries_[entryOf(slots_[at])].rows;
        entries_.push_back({keys_.size(), key.size(), h, Rows{id, {}}});
        keys_.append(key);
        slots_[at] = slotValue(h, entries_.size() - 1);
        return entries_.back().rows;
    }

    void erase(std::string_view key) {
        if (slots_.empty()) return;
        size_t hole = slotOf(key, hashOf(key));
        if (slots_[hole] == 0) return;
        // the last entry moves into the place of the erased one
        const size_t gone = entryOf(slots_[hole]);
        const size_t last = entries_.size() - 1;
        erased_ += entries_[gone].size;
        if (gone != last) {
            size_t at = homeOf(entries_[last].hash);
            while (entryOf(slots_[at]) != last) at = (at + 1) & mask();
            slots_[at] = slotValue(entries_[last].hash, gone);
            entries_[gone] = std::move(entries_[last]);
        }
        entries_.pop_back();
        // close the gap: later slots of the run move back unless they are at home already
        for (size_t next = (hole + 1) & mask(); slots_[next] != 0; next = (next + 1) & mask()) {
            const size_t home = homeOf(slots_[next] >> 32 << 32);
            const bool stays =
                hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (stays) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = 0;
        if (erased_ > 4096 && erased_ * 2 > keys_.size()) compact();
    }

  private:
    struct Entry {
        size_t at, size;  // the key's place in keys_
        uint64_t hash;
        Rows rows;
    };

    std::string_view keyOf(const Entry& e) const {
        return std::string_view(keys_).substr(e.at, e.size);
    }

    void compact() {
        std::string live;
        live.reserve(keys_.size() - erased_);
        for (Entry& e : entries_) {
            const size_t at = live.size();
            live.append(keys_, e.at, e.size);
            e.at = at;
        }
        keys_.swap(live);
        erased_ = 0;
    }

    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    size_t mask() const { return slots_.size() - 1; }
    // A slot holds the upper half of the hash, which also places it, and the entry number + 1.
    size_t homeOf(uint64_t h) const { return static_cast<size_t>(h >> 32) & mask(); }
    static uint64_t slotValue(uint64_t h, size_t entry) {
        return (h >> 32 << 32) | static_cast<uint64_t>(entry + 1);
    }
    static size_t entryOf(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }

    // The slot that holds `key`, or the empty slot where it would go.
    size_t slotOf(std::string_view key, uint64_t h) const {
        const uint64_t tag = h >> 32 << 32;
        for (size_t at = homeOf(h);; at = (at + 1) & mask()) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return at;
            if ((slot & ~uint64_t{0xffffffffu}) == tag) {
                const Entry& e = entries_[entryOf(slot)];
                if (e.hash == h && keyOf(e) == key) return at;
            }
        }
    }

    void rehash(size_t size) {
        slots_.assign(size, 0);
        for (size_t i = 0; i < entries_.size(); ++i) {
            size_t at = homeOf(entries_[i].hash);
            while (slots_[at] != 0) at = (at + 1) & mask();
            slots_[at] = slotValue(entries_[i].hash, i);
        }
    }

    std::vector<Entry> entries_;
    std::string keys_;             // the keys of the entries, and of erased ones until compact()
    size_t erased_ = 0;            // bytes of keys_ that no entry names
    std::vector<uint64_t> slots_;  // a power of two in size, at most three quarters in use
};

}  // namespace

struct KeyProbe {
    KeyMode mode;
    size_t at, size;  // the piece of one field, in the buffer of the lookup's key pieces
};

// How many live rows hold text, numbers, dates and Booleans in a field: counted when a lookup
// first needs them, kept up to date from then on.
struct FieldKinds {
    bool counted = false;
    size_t text = 0, number = 0, date = 0, boolean = 0;

    size_t* of(const Variant& v) {
        switch (classOf(v)) {
            case Cls::Text:
                return &text;
            case Cls::Num:
                return &number;
            case Cls::Date:
                return &date;
            case Cls::Bool:
                return &boolean;
            default:
                return nullptr;
        }
    }
};

namespace {

// Appends the keys under which rows equal to `literal` are filed: one for each kind of value
// that the filter finds equal to it, in the mode of index that files that kind so, leaving out
// the kinds the field holds no value of. The pieces go to `keys`, one after the other; none when
// nothing can equal the literal.
void probesFor(const Variant& literal, const FieldKinds& kinds, std::string& keys,
               std::vector<KeyProbe>& out) {
    const size_t first = out.size();
    auto close = [&] {
        if (out.size() > first) out.back().size = keys.size() - out.back().at;
    };
    auto next = [&](KeyMode mode) -> std::string& {
        close();
        out.push_back({mode, keys.size(), 0});
        return keys;
    };
    switch (classOf(literal)) {
        case Cls::Null:  // Null and Empty, as "= NULL" finds them
            next(KeyMode::Own) += 'N';
            break;
        case Cls::Num:
            if (const auto d = numberOf(literal)) {
                if (kinds.number) appendNumberKey(next(KeyMode::Own), *d);
                if (kinds.text) appendNumberKey(next(KeyMode::TextAsNumber), *d);
            }
            break;
        case Cls::Date:
            if (const auto d = dateOf(literal)) {
                if (kinds.date) appendDateKey(next(KeyMode::Own), *d);
                if (kinds.text) appendDateKey(next(KeyMode::TextAsDate), *d);
            }
            break;
        case Cls::Bool: {
            const bool b = *literal.get<bool>();
            if (kinds.boolean) appendBoolKey(next(KeyMode::Own), b);
            if (kinds.text) appendWordsKey(next(KeyMode::Own), wordsOf(b));
            break;
        }
        case Cls::Text: {
            const std::string& t = *literal.get<std::string>();
            if (kinds.text) appendWordsKey(next(KeyMode::Own), t);
            if (kinds.number)
                if (const auto d = numberOf(literal)) appendNumberKey(next(KeyMode::Own), *d);
            if (kinds.date)
                if (const auto d = dateOf(literal)) appendDateKey(next(KeyMode::Own), *d);
            if (kinds.boolean)
                for (const bool b : {true, false})
                    if (compareFolded(t, wordsOf(b)) == 0) appendBoolKey(next(KeyMode::Own), b);
            break;
        }
        case Cls::Other:
            break;
    }
    close();
}

}  // namespace

struct Recordset::Index {
    std::vector<size_t> fields;
    std::vector<KeyMode> modes;  // one for each field
    KeyTable rows;

    bool covers(size_t field) const {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    }
    // false when a value has no key in its field's mode: the row is filed nowhere here
    bool keyFor(const std::vector<Variant>& values, std::string& key) const {
        key.clear();
        for (size_t i = 0; i < fields.size(); ++i)
            if (!appendKey(key, values[fields[i]], modes[i])) return false;
        return true;
    }
    void add(size_t id, const std::vector<Variant>& values, std::string& key) {
        if (!keyFor(values, key)) return;
        bool fresh = false;
        KeyTable::Rows& r = rows.insert(key, id, fresh);
        if (!fresh) r.more.push_back(id);
    }
    void remove(size_t id, const std::vector<Variant>& values, std::string& key) {
        if (!keyFor(values, key)) return;
        KeyTable::Rows* found = rows.find(key);
        if (!found) return;
        KeyTable::Rows& r = *found;
        if (r.first == id) {
            if (r.more.empty()) {
                rows.erase(key);
                return;
            }
            r.first = r.more.back();
            r.more.pop_back();
            return;
        }
        if (!r.more.empty() && r.more.back() == id) {  // the row added last, the usual case
            r.more.pop_back();
            return;
        }
        r.more.erase(std::remove(r.more.begin(), r.more.end(), id), r.more.end());
    }
};

// ---- row storage -----------------------------------------------------------------------------
//
// Every value of every row as a tag byte and eight bytes, row after row: numbers, dates and
// Booleans in the eight bytes themselves, text of up to eight bytes too, longer text as its place
// and length in one arena of the recordset, and the rare values that fit none of these (a
// decimal of more than 55 bits of mantissa, text of 16 MiB or more, a recordset) in a side list.
// A row of 22 values takes 198 bytes and its text, where 22 Variants take 880 and a heap block
// for each text longer than the short-string buffer.

class Recordset::RowStore {
  public:
    explicit RowStore(size_t cols) : cols_(cols) {}

    size_t rows() const { return deleted_.size(); }
    void reserve(size_t n) {
        tags_.reserve(n * cols_);
        data_.reserve(n * cols_);
        deleted_.reserve(n);
    }
    // A row of `cols` Empty values; its id.
    size_t append() {
        tags_.resize(tags_.size() + cols_, kEmpty);
        data_.resize(data_.size() + cols_, 0);
        deleted_.push_back(0);
        return deleted_.size() - 1;
    }
    bool deleted(size_t id) const { return deleted_[id] != 0; }
    void markDeleted(size_t id) { deleted_[id] = 1; }

    void set(size_t id, size_t f, const Variant& v) {
        const size_t at = id * cols_ + f;
        uint8_t& tag = tags_[at];
        uint64_t& d = data_[at];
        switch (v.kind()) {
            case Variant::Kind::Empty:
                tag = kEmpty;
                return;
            case Variant::Kind::Null:
                tag = kNull;
                return;
            case Variant::Kind::Bool:
                tag = *v.get<bool>() ? kTrue : kFalse;
                return;
            case Variant::Kind::I4:
                tag = kI4;
                d = static_cast<uint64_t>(static_cast<int64_t>(*v.get<int32_t>()));
                return;
            case Variant::Kind::I8:
                tag = kI8;
                d = static_cast<uint64_t>(*v.get<int64_t>());
                return;
            case Variant::Kind::R8:
                tag = kR8;
                std::memcpy(&d, v.get<double>(), sizeof d);
                return;
            case Variant::Kind::Cy:
                tag = kCy;
                d = static_cast<uint64_t>(v.get<Currency>()->raw());
                return;
            case Variant::Kind::Date:
                tag = kDate;
                std::memcpy(&d, &v.get<Date>()->value, sizeof d);
                return;
            case Variant::Kind::Dec: {
                const Decimal& x = *v.get<Decimal>();
                const int128 m = x.mantissa();
                constexpr int128 kLimit = int128{1} << 55;
                if (m >= -kLimit && m < kLimit && x.scale() >= 0 && x.scale() < 256) {
                    tag = kDec;
                    d = (static_cast<uint64_t>(static_cast<int64_t>(m)) << 8) |
                        static_cast<uint64_t>(x.scale());
                } else {
                    tag = kWide;
                    d = wide_.size();
                    wide_.push_back(v);
                }
                return;
            }
            case Variant::Kind::Str: {
                const std::string& t = *v.get<std::string>();
                if (t.size() <= 8) {
                    tag = static_cast<uint8_t>(kShort + t.size());
                    d = 0;
                    std::memcpy(&d, t.data(), t.size());
                    return;
                }
                if (t.size() >= kMaxLength) {
                    tag = kWide;
                    d = wide_.size();
                    wide_.push_back(v);
                    return;
                }
                // text that replaces longer text takes its place in the arena
                if (tag == kText && (d & (kMaxLength - 1)) >= t.size()) {
                    std::memcpy(arena_.data() + (d >> kLengthBits), t.data(), t.size());
                    d = (d >> kLengthBits << kLengthBits) | t.size();
                    return;
                }
                tag = kText;
                d = (static_cast<uint64_t>(arena_.size()) << kLengthBits) | t.size();
                arena_.append(t);
                return;
            }
            case Variant::Kind::Recordset:
                tag = kWide;
                d = wide_.size();
                wide_.push_back(v);
                return;
        }
    }

    Variant get(size_t id, size_t f) const {
        const size_t at = id * cols_ + f;
        const uint8_t tag = tags_[at];
        const uint64_t d = data_[at];
        switch (tag) {
            case kEmpty:
                return Variant();
            case kNull:
                return Variant::null();
            case kFalse:
                return Variant(false);
            case kTrue:
                return Variant(true);
            case kI4:
                return Variant(static_cast<int32_t>(static_cast<int64_t>(d)));
            case kI8:
                return Variant(static_cast<int64_t>(d));
            case kR8: {
                double x;
                std::memcpy(&x, &d, sizeof x);
                return Variant(x);
            }
            case kCy:
                return Variant(Currency::fromRaw(static_cast<int64_t>(d)));
            case kDate: {
                Date x;
                std::memcpy(&x.value, &d, sizeof x.value);
                return Variant(x);
            }
            case kDec:
                return Variant(Decimal(static_cast<int64_t>(d) >> 8, static_cast<int>(d & 0xff)));
            case kText:
                return Variant(std::string(arena_.data() + (d >> kLengthBits),
                                           static_cast<size_t>(d & (kMaxLength - 1))));
            case kWide:
                return wide_[d];
            default: {
                const size_t n = tag - kShort;
                return Variant(std::string(reinterpret_cast<const char*>(&d), n));
            }
        }
    }

  private:
    enum : uint8_t {
        kEmpty,
        kNull,
        kFalse,
        kTrue,
        kI4,
        kI8,
        kR8,
        kCy,
        kDate,
        kDec,
        kText,
        kWide,
        kShort
    };  // kShort + n: text of n <= 8 bytes held in the eight bytes
    static constexpr unsigned kLengthBits = 24;  // a text's length; its place in the other 40
    static constexpr uint64_t kMaxLength = uint64_t{1} << kLengthBits;

    size_t cols_;
    std::vector<uint8_t> tags_;
    std::vector<uint64_t> data_;
    std::vector<uint8_t> deleted_;
    std::string arena_;
    std::vector<Variant> wide_;
};

Recordset::Recordset() = default;
Recordset::~Recordset() {
    close();
}

namespace {
// Rows a forward-only cursor asks its provider for at a time: enough that the provider's cost
// per batch vanishes, few enough that the batch is small beside any result.
constexpr size_t kForwardBatch = 512;
}  // namespace

void Recordset::requireScrollable() const {
    requireOpen();
    if (forward_) fail(3219, "Operation is not allowed in this context.");
}

void Recordset::openForward(std::unique_ptr<RowStream> rows, Connection& owner) {
    resetState();
    forward_ = true;
    stream_ = std::move(rows);
    streamOwner_ = &owner;
    connection_ = &owner;
    open_ = true;
    fields_.clear();
    fetchBatch();
    if (stream_) fields_ = stream_->fields();
}

void Recordset::fetchBatch() {
    batchPos_ = 0;
    if (stream_ && stream_->next(batch_, kForwardBatch)) return;
    // the last row has been read: the stream ends and its session is free again
    if (stream_ && fields_.empty()) fields_ = stream_->fields();
    batch_.clear();
    stream_.reset();
    if (streamOwner_) streamOwner_->endStream(this);
    streamOwner_ = nullptr;
}

void Recordset::requireOpen() const {
    if (!open_)
        fail(com::err::kOperationClosed, "Operation is not allowed when the object is closed.");
}

void Recordset::requireCurrent() const {
    requireOpen();
    if (forward_) {
        if (batchPos_ >= batch_.size())
            fail(com::err::kNoCurrentRecord,
                 "Either BOF or EOF is True, or the current record has been deleted. Requested "
                 "operation requires a current record.");
        return;
    }
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(view_.size()) || !live(pos_))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
}

void Recordset::resetState() noexcept {
    rows_.reset();
    forgetCurrent();
    scratch_.clear();
    view_.clear();
    viewDeleted_ = 0;
    liveView_.clear();
    liveViewStale_ = true;
    indexes_.clear();
    filter_.reset();
    filterText_.clear();
    filterTextStale_ = false;
    filterEqFields_.clear();
    filterEqValues_.clear();
    kinds_.clear();
    sortKeys_.clear();
    pos_ = 0;
    forward_ = false;
    batch_.clear();
    batchPos_ = 0;
    passedFirst_ = false;
}

void Recordset::appendField(std::string name, int type, int32_t definedSize) {
    if (open_) fail(3219, "Operation is not allowed in this context.");
    if (findField(name) >= 0)
        fail(3367, "Cannot append. An object with that name is already in the collection.");
    fields_.push_back({std::move(name), type, definedSize});
}

void Recordset::open() {
    if (open_) fail(3705, "Operation is not allowed when the object is open.");
    resetState();
    rows_ = std::make_unique<RowStore>(fields_.size());
    open_ = true;
}

void Recordset::open(const Statement& statement, Connection& connection) {
    if (open_) fail(3705, "Operation is not allowed when the object is open.");
    if (cursorLocation == adUseServer) return connection.stream(statement, *this);
    connection.query(statement, *this);
    connection_ = &connection;
}

void Recordset::openWith(std::vector<FieldInfo> fields, std::vector<std::vector<Variant>> rows) {
    resetState();
    fields_ = std::move(fields);
    rows_ = std::make_unique<RowStore>(fields_.size());
    rows_->reserve(rows.size());
    for (auto& r : rows) {
        const size_t id = rows_->append();
        for (size_t f = 0; f < r.size() && f < fields_.size(); ++f) rows_->set(id, f, r[f]);
        r = {};  // the fetched row's memory goes back as the store fills
    }
    open_ = true;
    rebuildView();
}

void Recordset::beginFill(const std::vector<FieldInfo>& fields) {
    resetState();
    open_ = false;
    fields_ = fields;
    rows_ = std::make_unique<RowStore>(fields_.size());
}

void Recordset::addFetched(const std::vector<Variant>& row) {
    const size_t id = rows_->append();
    for (size_t f = 0; f < row.size() && f < fields_.size(); ++f) rows_->set(id, f, row[f]);
}

void Recordset::endFill(std::vector<FieldInfo> fields) {
    fields_ = std::move(fields);
    open_ = true;
    rebuildView();
}

void Recordset::close() noexcept {
    stream_.reset();
    if (streamOwner_) streamOwner_->endStream(this);
    streamOwner_ = nullptr;
    resetState();
    open_ = false;
    connection_ = nullptr;
}

int Recordset::findField(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)  // the name as appended, the usual case
        if (fields_[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (iequals(fields_[i].name, name)) return static_cast<int>(i);
    return -1;
}

size_t Recordset::fieldIndex(std::string_view name) const {
    int i = findField(name);
    if (i < 0)
        fail(com::err::kItemNotFound,
             "Item cannot be found in the collection corresponding to the requested name or "
             "ordinal: " +
                 std::string(name));
    return static_cast<size_t>(i);
}

const Variant& Recordset::value(std::string_view name) const {
    return value(fieldIndex(name));
}

const Variant& Recordset::value(size_t idx) const {
    requireCurrent();
    if (idx >= fields_.size())
        fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    if (forward_) return batch_[batchPos_][idx];
    const size_t id = view_[static_cast<size_t>(pos_)];
    if (id != currentId_) {
        currentId_ = id;
        current_.resize(fields_.size());
        currentRead_.assign(fields_.size(), 0);
    }
    if (!currentRead_[idx]) {
        current_[idx] = rows_->get(id, idx);
        currentRead_[idx] = 1;
    }
    return current_[idx];
}

bool Recordset::live(int64_t pos) const {
    return !rows_->deleted(view_[static_cast<size_t>(pos)]);
}

void Recordset::rowValues(size_t id, std::vector<Variant>& out) const {
    out.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) out[f] = rows_->get(id, f);
}

void Recordset::forgetCurrent() const noexcept {
    currentId_ = SIZE_MAX;
    copyId_ = SIZE_MAX;
}

void Recordset::setValue(std::string_view name, Variant v) {
    setValue(fieldIndex(name), std::move(v));
}

void Recordset::setValue(size_t idx, Variant v) {
    requireScrollable();
    requireCurrent();
    if (idx >= fields_.size())
        fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    const size_t id = view_[static_cast<size_t>(pos_)];
    // The indexes that file the field and the count of its kinds follow the change: they see
    // the row's values before and after it (only the fields they read are made).
    FieldKinds* kinds = idx < kinds_.size() && kinds_[idx].counted ? &kinds_[idx] : nullptr;
    bool indexed = false;
    for (auto& ix : indexes_)
        if (ix->covers(idx)) {
            if (!indexed) scratch_.resize(fields_.size());
            indexed = true;
            for (size_t f : ix->fields) scratch_[f] = rows_->get(id, f);
            ix->remove(id, scratch_, keyBuf_);
        }
    if (kinds)
        if (size_t* n = kinds->of(rows_->get(id, idx))) --*n;
    rows_->set(id, idx, v);
    if (kinds)
        if (size_t* n = kinds->of(v)) ++*n;
    if (indexed) {
        scratch_[idx] = v;
        for (auto& ix : indexes_)
            if (ix->covers(idx)) ix->add(id, scratch_, keyBuf_);
    }
    if (id == copyId_) copyId_ = SIZE_MAX;
    if (id == currentId_) {
        current_[idx] = std::move(v);
        currentRead_[idx] = 1;
    }
}

void Recordset::skipForward() {
    while (pos_ < static_cast<int64_t>(view_.size()) && !live(pos_)) ++pos_;
}

void Recordset::skipBackward() {
    while (pos_ >= 0 && !live(pos_)) --pos_;
}

bool Recordset::eof() const {
    requireOpen();
    if (forward_) return batchPos_ >= batch_.size();
    return visibleCount() == 0 || pos_ >= static_cast<int64_t>(view_.size());
}

bool Recordset::bof() const {
    requireOpen();
    if (forward_) return !passedFirst_ && batch_.empty();
    return visibleCount() == 0 || pos_ < 0;
}

void Recordset::moveFirst() {
    requireOpen();
    if (forward_) {
        if (passedFirst_) fail(3219, "Operation is not allowed in this context.");
        return;
    }
    pos_ = 0;
    skipForward();
}

void Recordset::moveLast() {
    requireScrollable();
    pos_ = static_cast<int64_t>(view_.size()) - 1;
    skipBackward();
    if (pos_ < 0) pos_ = static_cast<int64_t>(view_.size());  // no rows: EOF
}

void Recordset::moveNext() {
    requireOpen();
    if (forward_) {
        requireCurrent();
        passedFirst_ = true;
        if (++batchPos_ == batch_.size()) fetchBatch();
        return;
    }
    if (pos_ >= static_cast<int64_t>(view_.size()))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    ++pos_;
    skipForward();
}

void Recordset::movePrevious() {
    requireScrollable();
    if (pos_ < 0)
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    --pos_;
    skipBackward();
}

int64_t Recordset::absolutePosition() const {
    requireOpen();
    if (forward_) return -1;
    if (visibleCount() == 0) return -1;
    if (pos_ < 0) return -2;
    if (pos_ >= static_cast<int64_t>(view_.size())) return -3;
    if (!live(pos_)) return -1;  // on a deleted row
    if (viewDeleted_ == 0) return pos_ + 1;
    int64_t n = 0;
    for (int64_t i = 0; i < pos_; ++i)
        if (live(i)) ++n;
    return n + 1;
}

void Recordset::setAbsolutePosition(int64_t position) {
    requireScrollable();
    if (position < 1 || position > recordCount())
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in "
             "conflict with one another.");
    if (viewDeleted_ == 0) {
        pos_ = position - 1;
        return;
    }
    pos_ = -1;
    for (int64_t seen = 0; seen < position;) {
        ++pos_;
        if (live(pos_)) ++seen;
    }
}

int64_t Recordset::recordCount() const {
    requireOpen();
    if (forward_) return -1;
    return static_cast<int64_t>(visibleCount());
}

const std::vector<Variant>& Recordset::visibleRow(size_t i) const {
    requireScrollable();
    size_t id;
    if (viewDeleted_ == 0) {
        id = view_.at(i);
    } else {
        if (liveViewStale_) {
            liveView_.clear();
            for (size_t r : view_)
                if (!rows_->deleted(r)) liveView_.push_back(r);
            liveViewStale_ = false;
        }
        id = liveView_.at(i);
    }
    if (id != copyId_) {
        rowValues(id, copy_);
        copyId_ = id;
    }
    return copy_;
}

void Recordset::addNew() {
    addNew({}, {});
}

void Recordset::addNew(const std::vector<size_t>& fieldIdx, const std::vector<Variant>& values) {
    requireScrollable();
    if (fieldIdx.size() != values.size())
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             "with one another.");
    for (size_t f : fieldIdx)
        if (f >= fields_.size())
            fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    std::vector<Variant>& row = scratch_;
    row.assign(fields_.size(), Variant());
    for (size_t i = 0; i < fieldIdx.size(); ++i) row[fieldIdx[i]] = values[i];
    const size_t id = rows_->append();
    for (size_t f : fieldIdx) rows_->set(id, f, row[f]);
    tally(row, true);
    for (auto& ix : indexes_) ix->add(id, row, keyBuf_);
    view_.push_back(id);
    liveViewStale_ = true;
    pos_ = static_cast<int64_t>(view_.size()) - 1;
}

void Recordset::deleteCurrent() {
    requireScrollable();
    requireCurrent();
    size_t id = view_[static_cast<size_t>(pos_)];
    if (!indexes_.empty() || !kinds_.empty()) {
        rowValues(id, scratch_);
        for (auto& ix : indexes_) ix->remove(id, scratch_, keyBuf_);
        tally(scratch_, false);
    }
    // The row stays in its place, marked, and stays the current one until the cursor moves,
    // as in ADO: counts and moves skip it, and nothing after it has to shift.
    rows_->markDeleted(id);
    ++viewDeleted_;
    liveViewStale_ = true;
}

Recordset::Index& Recordset::indexFor(const std::vector<size_t>& fieldIdx,
                                      const std::vector<KeyMode>& modes) {
    for (auto& ix : indexes_)
        if (ix->fields == fieldIdx && ix->modes == modes) return *ix;
    auto ix = std::make_unique<Index>();
    ix->fields = fieldIdx;
    ix->modes = modes;
    // every row has a key of its own; of the others, only text that reads as a number or date
    if (std::all_of(modes.begin(), modes.end(), [](KeyMode m) { return m == KeyMode::Own; }))
        ix->rows.reserve(rows_->rows());
    std::string key;
    std::vector<Variant> row(fields_.size());
    for (size_t id = 0; id < rows_->rows(); ++id) {
        if (rows_->deleted(id)) continue;
        for (size_t f : fieldIdx) row[f] = rows_->get(id, f);
        ix->add(id, row, key);
    }
    indexes_.push_back(std::move(ix));
    return *indexes_.back();
}

const FieldKinds& Recordset::kindsOf(size_t field) {
    if (kinds_.size() < fields_.size()) kinds_.resize(fields_.size());
    FieldKinds& k = kinds_[field];
    if (!k.counted) {
        k = FieldKinds{};
        for (size_t id = 0; id < rows_->rows(); ++id)
            if (!rows_->deleted(id))
                if (size_t* n = k.of(rows_->get(id, field))) ++*n;
        k.counted = true;
    }
    return k;
}

void Recordset::tally(const std::vector<Variant>& values, bool added) {
    for (size_t f = 0; f < kinds_.size(); ++f) {
        if (!kinds_[f].counted) continue;
        if (size_t* n = kinds_[f].of(values[f])) added ? ++*n : --*n;
    }
}

void Recordset::lookUp() {
    // For each field, the keys its literal's equals are filed under; then every choice of one
    // key per field names the rows of one bucket in the index of those modes. The kinds of one
    // field's probes differ, so no row is in two buckets.
    const size_t n = filterEqFields_.size();
    probeKeys_.clear();
    probes_.clear();
    probeStart_.resize(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const size_t f = filterEqFields_[i];
        probeStart_[i] = probes_.size();
        probesFor(filterEqValues_[i],
                  f < kinds_.size() && kinds_[f].counted ? kinds_[f] : kindsOf(f), probeKeys_,
                  probes_);
        if (probes_.size() == probeStart_[i]) return;
    }
    probeStart_[n] = probes_.size();
    probeModes_.resize(n);
    if (probes_.size() == n) {  // one key for each field, the usual case: the pieces joined
        for (size_t i = 0; i < n; ++i) probeModes_[i] = probes_[i].mode;
        if (const auto* r = indexFor(filterEqFields_, probeModes_).rows.find(probeKeys_)) {
            view_.push_back(r->first);
            if (!r->more.empty()) {
                view_.insert(view_.end(), r->more.begin(), r->more.end());
                std::sort(view_.begin(), view_.end());
            }
        }
        return;
    }
    probePick_.assign(probeStart_.begin(), probeStart_.end() - 1);
    for (;;) {
        keyBuf_.clear();
        for (size_t i = 0; i < n; ++i) {
            const KeyProbe& p = probes_[probePick_[i]];
            probeModes_[i] = p.mode;
            keyBuf_.append(probeKeys_, p.at, p.size);
        }
        if (const auto* r = indexFor(filterEqFields_, probeModes_).rows.find(keyBuf_)) {
            view_.push_back(r->first);
            view_.insert(view_.end(), r->more.begin(), r->more.end());
        }
        size_t i = 0;
        while (i < n && ++probePick_[i] == probeStart_[i + 1]) {
            probePick_[i] = probeStart_[i];
            ++i;
        }
        if (i == n) break;
    }
    std::sort(view_.begin(), view_.end());
}

void Recordset::rebuildView() {
    view_.clear();
    viewDeleted_ = 0;
    liveViewStale_ = true;
    if (!filterEqFields_.empty()) {
        lookUp();
    } else {
        for (size_t id = 0; id < rows_->rows(); ++id) {
            if (rows_->deleted(id)) continue;
            if (filter_) {
                rowValues(id, scratch_);
                if (!evaluate(*filter_, *this, scratch_)) continue;
            }
            view_.push_back(id);
        }
    }
    if (!sortKeys_.empty()) {
        // the values of the sort fields made once, by row id
        std::vector<std::vector<Variant>> keys(sortKeys_.size());
        for (size_t k = 0; k < sortKeys_.size(); ++k) {
            keys[k].resize(rows_->rows());
            for (size_t id : view_) keys[k][id] = rows_->get(id, sortKeys_[k].field);
        }
        std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
            for (size_t i = 0; i < sortKeys_.size(); ++i) {
                const SortKey& k = sortKeys_[i];
                const Variant& x = keys[i][a];
                const Variant& y = keys[i][b];
                bool xn = x.isNull() || x.isEmpty(), yn = y.isNull() || y.isEmpty();
                int c;
                if (xn || yn) {
                    c = xn == yn ? 0 : xn ? -1 : 1;
                } else {
                    c = compareValues(x, y).value_or(0);
                }
                if (c != 0) return k.descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    pos_ = 0;
}

void Recordset::setFilter(std::string_view criteria) {
    requireScrollable();
    if (criteria.empty()) return clearFilter();
    auto expr = parseFilter(criteria);
    std::vector<std::pair<std::string, Variant>> eq;
    if (pureEquality(*expr, eq)) {
        setFilter(eq);
        filterText_ = std::string(criteria);
        filterTextStale_ = false;
        return;
    }
    // validate field names before applying
    std::vector<const FilterExpr*> stack{expr.get()};
    while (!stack.empty()) {
        const FilterExpr* e = stack.back();
        stack.pop_back();
        if (e->left) stack.push_back(e->left.get());
        if (e->right) stack.push_back(e->right.get());
        if (!e->left && !e->right) fieldIndex(e->field);
    }
    filter_ = expr;
    filterEqFields_.clear();
    filterEqValues_.clear();
    filterText_ = std::string(criteria);
    filterTextStale_ = false;
    rebuildView();
}

void Recordset::setFilter(const std::vector<std::pair<std::string, Variant>>& equalities) {
    requireScrollable();
    if (equalities.empty()) return clearFilter();
    // resolve every name first, so that an unknown field leaves the filter in force unchanged
    eqFieldsScratch_.clear();
    for (const auto& eq : equalities) eqFieldsScratch_.push_back(fieldIndex(eq.first));
    filterEqFields_.swap(eqFieldsScratch_);
    filterEqValues_.resize(equalities.size());
    for (size_t i = 0; i < equalities.size(); ++i) filterEqValues_[i] = equalities[i].second;
    filter_.reset();
    filterTextStale_ = true;
    rebuildView();
}

const std::string& Recordset::filterText() const {
    if (filterTextStale_) {
        filterText_.clear();
        for (size_t i = 0; i < filterEqFields_.size(); ++i) {
            if (i) filterText_ += " AND ";
            filterText_ += "[" + fields_[filterEqFields_[i]].name + "] = ";
            const Variant& v = filterEqValues_[i];
            if (v.isNull() || v.isEmpty()) {
                filterText_ += "NULL";
            } else if (auto d = v.get<Date>()) {
                filterText_ += "#" + d->toSql() + "#";
            } else if (v.isNumeric() && v.kind() != Variant::Kind::Bool) {
                // as the decimal it is compared by, which reads back (a double's own text may
                // have an exponent, "1e+15", which criteria do not)
                const auto number = numberOf(v);
                filterText_ += number ? number->toCanonicalString() : v.toString();
            } else {
                filterText_ += '\'';
                for (char c : v.toString()) {
                    if (c == '\'') filterText_ += '\'';
                    filterText_ += c;
                }
                filterText_ += '\'';
            }
        }
        filterTextStale_ = false;
    }
    return filterText_;
}

void Recordset::clearFilter() {
    requireScrollable();
    filter_.reset();
    filterEqFields_.clear();
    filterEqValues_.clear();
    filterText_.clear();
    filterTextStale_ = false;
    rebuildView();
}

std::vector<Recordset::SortKey> Recordset::sortKeysOf(std::string_view order) const {
    std::vector<SortKey> keys;
    if (order.empty()) return keys;
    for (size_t start = 0;;) {
        const size_t comma = order.find(',', start);
        std::string_view entry = trimmed(order.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool descending = false;
        if (entry.size() > 5 && iequals(entry.substr(entry.size() - 5), " DESC")) {
            descending = true;
            entry.remove_suffix(5);
        } else if (entry.size() > 4 && iequals(entry.substr(entry.size() - 4), " ASC")) {
            entry.remove_suffix(4);
        }
        keys.push_back({fieldIndex(trimmed(entry)), descending});
        if (comma == std::string_view::npos) return keys;
        start = comma + 1;
    }
}

void Recordset::sort(std::string_view order) {
    requireScrollable();
    // read whole before anything changes, so that a name that is no field leaves all as it was
    std::vector<SortKey> keys = sortKeysOf(order);
    sortKeys_ = std::move(keys);
    rebuildView();
}

}  // namespace sf::ado

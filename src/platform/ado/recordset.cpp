#include "platform/ado/recordset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/ado/connection.h"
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

// Three-way comparison as the filter and sort compare: numbers by value, text without regard to
// ASCII letter case, dates by value. nullopt when either side is Null or the kinds differ.
std::optional<int> compareValues(const Variant& a, const Variant& b) {
    Cls ca = classOf(a), cb = classOf(b);
    if (ca == Cls::Null || cb == Cls::Null) return std::nullopt;
    try {
        if (ca == Cls::Num && cb == Cls::Num) {
            auto o = a.toDecimal() <=> b.toDecimal();
            return o < 0 ? -1 : o > 0 ? 1 : 0;
        }
        if (ca == Cls::Text || cb == Cls::Text) {
            if (ca == Cls::Num || cb == Cls::Num) {
                // compare a text with a number as numbers when the text is one
                auto o = a.toDecimal() <=> b.toDecimal();
                return o < 0 ? -1 : o > 0 ? 1 : 0;
            }
            if (ca == Cls::Date || cb == Cls::Date) {
                double x = a.toDate().value, y = b.toDate().value;
                return x < y ? -1 : x > y ? 1 : 0;
            }
            std::string x = lowerText(a.toString()), y = lowerText(b.toString());
            int c = x.compare(y);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        if (ca == Cls::Date && cb == Cls::Date) {
            double x = a.get<Date>()->value, y = b.get<Date>()->value;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        if (ca == Cls::Bool && cb == Cls::Bool) {
            int x = *a.get<bool>(), y = *b.get<bool>();
            return x - y;
        }
    } catch (const ComError&) {
        return std::nullopt;
    }
    return std::nullopt;
}

// Appends the hash key of a value under the filter's equality: a tag, and for variable parts
// their length, so that the keys of several fields joined together stay unambiguous.
void appendKey(std::string& key, const Variant& v) {
    auto appendSized = [&key](char tag, std::string_view payload, bool fold) {
        char len[24];
        auto [end, ec] = std::to_chars(len, len + sizeof len, payload.size());
        (void)ec;
        key += tag;
        key.append(len, end);
        key += ':';
        if (!fold) {
            key.append(payload);
            return;
        }
        size_t at = key.size();
        key.append(payload);
        for (size_t i = at; i < key.size(); ++i) key[i] = lowerAscii(key[i]);
    };
    switch (classOf(v)) {
        case Cls::Null:
            key += 'N';
            return;
        case Cls::Num:
            appendSized('#', v.toDecimal().toCanonicalString(), false);
            return;
        case Cls::Text:
            appendSized('T', *v.get<std::string>(), true);
            return;
        case Cls::Date: {
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<Date>()->value);
            (void)ec;
            appendSized('D', std::string_view(buf, static_cast<size_t>(end - buf)), false);
            return;
        }
        case Cls::Bool:
            key += *v.get<bool>() ? "B1" : "B0";
            return;
        default:
            key += 'O';
            return;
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
// (which, over the many rows of a large recordset, costs a cache and TLB miss per link).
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
        entries_.push_back({std::string(key), h, Rows{id, {}}});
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
    }

  private:
    struct Entry {
        std::string key;
        uint64_t hash;
        Rows rows;
    };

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
                if (e.hash == h && e.key == key) return at;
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
    std::vector<uint64_t> slots_;  // a power of two in size, at most three quarters in use
};

}  // namespace

struct Recordset::Index {
    std::vector<size_t> fields;
    KeyTable rows;

    bool covers(size_t field) const {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    }
    void keyFor(const std::vector<Variant>& values, std::string& key) const {
        key.clear();
        for (size_t f : fields) appendKey(key, values[f]);
    }
    void add(size_t id, const std::vector<Variant>& values, std::string& key) {
        keyFor(values, key);
        bool fresh = false;
        KeyTable::Rows& r = rows.insert(key, id, fresh);
        if (!fresh) r.more.push_back(id);
    }
    void remove(size_t id, const std::vector<Variant>& values, std::string& key) {
        keyFor(values, key);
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

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::requireOpen() const {
    if (!open_)
        fail(com::err::kOperationClosed, "Operation is not allowed when the object is closed.");
}

void Recordset::requireCurrent() const {
    requireOpen();
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(view_.size()) || !live(pos_))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
}

void Recordset::resetState() noexcept {
    rows_.clear();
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
    sortKeys_.clear();
    pos_ = 0;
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
    open_ = true;
}

void Recordset::open(const Statement& statement, Connection& connection) {
    if (open_) fail(3705, "Operation is not allowed when the object is open.");
    connection.query(statement, *this);
    connection_ = &connection;
}

void Recordset::openWith(std::vector<FieldInfo> fields, std::vector<std::vector<Variant>> rows) {
    resetState();
    fields_ = std::move(fields);
    rows_.reserve(rows.size());
    for (auto& r : rows) rows_.push_back({std::move(r), false});
    open_ = true;
    rebuildView();
}

void Recordset::close() noexcept {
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
    return rows_[view_[static_cast<size_t>(pos_)]].values[idx];
}

void Recordset::setValue(std::string_view name, Variant v) {
    setValue(fieldIndex(name), std::move(v));
}

void Recordset::setValue(size_t idx, Variant v) {
    requireCurrent();
    if (idx >= fields_.size())
        fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    size_t id = view_[static_cast<size_t>(pos_)];
    auto& values = rows_[id].values;
    for (auto& ix : indexes_)
        if (ix->covers(idx)) ix->remove(id, values, keyBuf_);
    values[idx] = std::move(v);
    for (auto& ix : indexes_)
        if (ix->covers(idx)) ix->add(id, values, keyBuf_);
}

void Recordset::skipForward() {
    while (pos_ < static_cast<int64_t>(view_.size()) && !live(pos_)) ++pos_;
}

void Recordset::skipBackward() {
    while (pos_ >= 0 && !live(pos_)) --pos_;
}

bool Recordset::eof() const {
    requireOpen();
    return visibleCount() == 0 || pos_ >= static_cast<int64_t>(view_.size());
}

bool Recordset::bof() const {
    requireOpen();
    return visibleCount() == 0 || pos_ < 0;
}

void Recordset::moveFirst() {
    requireOpen();
    pos_ = 0;
    skipForward();
}

void Recordset::moveLast() {
    requireOpen();
    pos_ = static_cast<int64_t>(view_.size()) - 1;
    skipBackward();
    if (pos_ < 0) pos_ = static_cast<int64_t>(view_.size());  // no rows: EOF
}

void Recordset::moveNext() {
    requireOpen();
    if (pos_ >= static_cast<int64_t>(view_.size()))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    ++pos_;
    skipForward();
}

void Recordset::movePrevious() {
    requireOpen();
    if (pos_ < 0)
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    --pos_;
    skipBackward();
}

int64_t Recordset::absolutePosition() const {
    requireOpen();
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
    requireOpen();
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
    return static_cast<int64_t>(visibleCount());
}

const std::vector<Variant>& Recordset::visibleRow(size_t i) const {
    if (viewDeleted_ == 0) return rows_[view_.at(i)].values;
    if (liveViewStale_) {
        liveView_.clear();
        for (size_t id : view_)
            if (!rows_[id].deleted) liveView_.push_back(id);
        liveViewStale_ = false;
    }
    return rows_[liveView_.at(i)].values;
}

void Recordset::addNew() {
    addNew({}, {});
}

void Recordset::addNew(const std::vector<size_t>& fieldIdx, const std::vector<Variant>& values) {
    requireOpen();
    if (fieldIdx.size() != values.size())
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             "with one another.");
    for (size_t f : fieldIdx)
        if (f >= fields_.size())
            fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    size_t id = rows_.size();
    std::vector<Variant> row(fields_.size());
    for (size_t i = 0; i < fieldIdx.size(); ++i) row[fieldIdx[i]] = values[i];
    rows_.push_back({std::move(row), false});
    for (auto& ix : indexes_) ix->add(id, rows_[id].values, keyBuf_);
    view_.push_back(id);
    liveViewStale_ = true;
    pos_ = static_cast<int64_t>(view_.size()) - 1;
}

void Recordset::deleteCurrent() {
    requireCurrent();
    size_t id = view_[static_cast<size_t>(pos_)];
    for (auto& ix : indexes_) ix->remove(id, rows_[id].values, keyBuf_);
    // The row stays in its place, marked, and stays the current one until the cursor moves,
    // as in ADO: counts and moves skip it, and nothing after it has to shift.
    rows_[id].deleted = true;
    ++viewDeleted_;
    liveViewStale_ = true;
}

Recordset::Index& Recordset::indexFor(const std::vector<size_t>& fieldIdx) {
    for (auto& ix : indexes_)
        if (ix->fields == fieldIdx) return *ix;
    auto ix = std::make_unique<Index>();
    ix->fields = fieldIdx;
    ix->rows.reserve(rows_.size());
    std::string key;
    for (size_t id = 0; id < rows_.size(); ++id)
        if (!rows_[id].deleted) ix->add(id, rows_[id].values, key);
    indexes_.push_back(std::move(ix));
    return *indexes_.back();
}

void Recordset::rebuildView() {
    view_.clear();
    viewDeleted_ = 0;
    liveViewStale_ = true;
    if (!filterEqFields_.empty()) {
        Index& ix = indexFor(filterEqFields_);
        keyBuf_.clear();
        for (const auto& v : filterEqValues_) appendKey(keyBuf_, v);
        if (const auto* r = ix.rows.find(keyBuf_)) {
            view_.push_back(r->first);
            if (!r->more.empty()) {
                view_.insert(view_.end(), r->more.begin(), r->more.end());
                std::sort(view_.begin(), view_.end());
            }
        }
    } else {
        for (size_t id = 0; id < rows_.size(); ++id) {
            if (rows_[id].deleted) continue;
            if (filter_ && !evaluate(*filter_, *this, rows_[id].values)) continue;
            view_.push_back(id);
        }
    }
    if (!sortKeys_.empty()) {
        std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
            for (const SortKey& k : sortKeys_) {
                const Variant& x = rows_[a].values[k.field];
                const Variant& y = rows_[b].values[k.field];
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
    requireOpen();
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
    requireOpen();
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
                filterText_ += v.toString();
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
    requireOpen();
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
        std::string_view part = trimmed(order.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool descending = false;
        if (part.size() > 5 && iequals(part.substr(part.size() - 5), " DESC")) {
            descending = true;
            part.remove_suffix(5);
        } else if (part.size() > 4 && iequals(part.substr(part.size() - 4), " ASC")) {
            part.remove_suffix(4);
        }
        keys.push_back({fieldIndex(trimmed(part)), descending});
        if (comma == std::string_view::npos) return keys;
        start = comma + 1;
    }
}

void Recordset::sort(std::string_view order) {
    requireOpen();
    // read whole before anything changes, so that a name that is no field leaves all as it was
    std::vector<SortKey> keys = sortKeysOf(order);
    sortKeys_ = std::move(keys);
    rebuildView();
}

}  // namespace sf::ado

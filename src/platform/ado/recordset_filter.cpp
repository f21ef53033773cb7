#include "platform/ado/recordset_filter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>

#include "platform/ado/recordset_storage.h"
#include "platform/com/error.h"
#include "platform/text.h"

namespace sf::ado {

using namespace detail;
using text::iequals;
using text::lowerAscii;

namespace {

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

namespace detail {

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

}  // namespace detail

namespace {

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

}  // namespace

bool detail::evaluate(const FilterExpr& e, const Recordset& rs, const std::vector<Variant>& row) {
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

namespace {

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

}  // namespace sf::ado

/*
 * Assembles SELECT and UPDATE statements from pieces gathered by chained calls, and carries each
 * piece's bound values along with its text. The clauses are put together by fragment() and
 * statement(), which write them in SQL order and append the values in that same order, because
 * placeholders are matched by position alone. An optional clause is left out when its piece is
 * empty.
 */
#include "db/sql.h"

#include "db/dialect.h"

namespace sf::db {
namespace {

void append(Fragment& to, const Fragment& f) {
    to.text += f.text;
    to.params.insert(to.params.end(), f.params.begin(), f.params.end());
}

}  // namespace

Conditions& Conditions::add(std::string text, std::vector<Variant> params) {
    items_.push_back({std::move(text), std::move(params)});
    return *this;
}

Conditions& Conditions::add(const Conditions& other) {
    for (const auto& f : other.items_) items_.push_back(f);
    return *this;
}

// No brackets are added, so a condition holding OR must bring its own: `a OR b` joined with `c`
// would read as a OR (b AND c). With no conditions the result is empty, and callers test empty()
// before writing WHERE.
Fragment Conditions::joined() const {
    Fragment out;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out.text += " AND ";
        append(out, items_[i]);
    }
    return out;
}

Select& Select::column(std::string_view alias, std::string_view expr, int kind) {
    std::string& c = columns_.emplace_back();
    // The 6 is the space, AS, space and two quotes added around the alias.
    c.reserve(expr.size() + alias.size() + 6);
    c.append(expr).append(" AS \"").append(alias).append("\"");
    kinds_.push_back(kind);
    return *this;
}

Select& Select::from(std::string_view tables) {
    from_.text += tables;
    return *this;
}

Select& Select::fromDerived(const Select& inner, std::string_view alias) {
    Fragment f = inner.fragment();
    from_.text += "(" + f.text + ") " + std::string(alias);
    // The inner query's values come ahead of any WHERE value of the outer query, as its text does,
    // even if where() was called first.
    from_.params.insert(from_.params.end(), f.params.begin(), f.params.end());
    return *this;
}

Select& Select::join(std::string_view text) {
    from_.text += " ";
    from_.text += text;
    return *this;
}

Select& Select::where(std::string text, std::vector<Variant> params) {
    where_.add(std::move(text), std::move(params));
    return *this;
}

Select& Select::where(const Conditions& c) {
    where_.add(c);
    return *this;
}

Select& Select::groupBy(std::string_view columns) {
    groupBy_ = columns;
    return *this;
}

Select& Select::having(std::string text, std::vector<Variant> params) {
    // Replaces an earlier HAVING, while where() adds to what is there.
    having_ = {std::move(text), std::move(params)};
    return *this;
}

Select& Select::orderBy(std::string_view columns) {
    orderBy_ = columns;
    return *this;
}

// FROM, WHERE and HAVING are the parts that carry values, and they go out in that order. Column
// expressions, GROUP BY and ORDER BY are plain text, so a placeholder in them would have no value
// to bind.
Fragment Select::fragment() const {
    Fragment out{"SELECT ", {}};
    size_t size = 64 + from_.text.size() + groupBy_.size() + having_.text.size() + orderBy_.size();
    for (const std::string& c : columns_) size += c.size() + 2;
    out.text.reserve(size);
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) out.text += ", ";
        out.text += columns_[i];
    }
    out.text += " FROM ";
    append(out, from_);
    if (!where_.empty()) {
        out.text += " WHERE ";
        append(out, where_.joined());
    }
    if (!groupBy_.empty()) out.text += " GROUP BY " + groupBy_;
    if (!having_.text.empty()) {
        out.text += " HAVING ";
        append(out, having_);
    }
    if (!orderBy_.empty()) out.text += " ORDER BY " + orderBy_;
    return out;
}

ado::Statement Select::statement() const {
    Fragment f = fragment();
    ado::Statement s(std::move(f.text));
    s.params = std::move(f.params);
    s.columnTypes = kinds_;
    return s;
}

Update& Update::set(std::string_view column, std::string text, std::vector<Variant> params) {
    // the value as the column keeps it (stored()), which is also what the audit trail reads
    sets_.push_back(
        {std::string(column), {stored(backend_, table_, column, text), std::move(params)}});
    return *this;
}

Update& Update::from(std::string_view tables, std::vector<Variant> params) {
    from_ = {std::string(tables), std::move(params)};
    return *this;
}

Update& Update::where(std::string text, std::vector<Variant> params) {
    where_.add(std::move(text), std::move(params));
    return *this;
}

Update& Update::where(const Conditions& c) {
    where_.add(c);
    return *this;
}

// Values follow the text: SET, then FROM, then WHERE. At least one set() is needed for valid SQL,
// and without a condition no row of the table is spared.
ado::Statement Update::statement() const {
    Fragment out{"UPDATE " + table_ + " SET ", {}};
    for (size_t i = 0; i < sets_.size(); ++i) {
        if (i) out.text += ", ";
        out.text += sets_[i].column + " = ";
        append(out, sets_[i].value);
    }
    if (!from_.text.empty()) {
        out.text += " FROM ";
        append(out, from_);
    }
    if (!where_.empty()) {
        out.text += " WHERE ";
        append(out, where_.joined());
    }
    ado::Statement s(std::move(out.text));
    s.params = std::move(out.params);
    return s;
}

}  // namespace sf::db

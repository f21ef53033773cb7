#pragma once
// Statement building: fixed text with bound values, written once for every backend. Each
// caller value becomes a '?' placeholder and a bound parameter; nothing a caller passes is ever
// spliced into statement text.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/statement.h"

namespace sf::db {

using ado::Backend;
using ado::Variant;

// A piece of statement text with the values its placeholders stand for.
struct Fragment {
    std::string text;
    std::vector<Variant> params;
};

// Conditions joined by AND, in the order they are added.
class Conditions {
  public:
    Conditions& add(std::string text, std::vector<Variant> params = {});
    Conditions& add(const Fragment& f) { return add(f.text, f.params); }
    Conditions& add(const Conditions& other);
    bool empty() const { return items_.empty(); }
    Fragment joined() const;  // "a AND b AND c"

  private:
    std::vector<Fragment> items_;
};

class Select {
  public:
    explicit Select(Backend b) : backend_(b) {}
    Backend backend() const { return backend_; }

    // One result column: expr AS "alias". `kind` names the ADO type of a computed column.
    Select& column(std::string_view alias, std::string_view expr, int kind = ado::adEmpty);
    Select& from(std::string_view tables);
    // A derived table: (inner) alias.
    Select& fromDerived(const Select& inner, std::string_view alias);
    // Further text of the FROM clause after a derived table (joins).
    Select& join(std::string_view text);
    Select& where(std::string text, std::vector<Variant> params = {});
    Select& where(const Conditions& c);
    Select& groupBy(std::string_view columns);
    Select& having(std::string text, std::vector<Variant> params = {});
    Select& orderBy(std::string_view columns);

    Fragment fragment() const;
    ado::Statement statement() const;

  private:
    Backend backend_;
    std::vector<std::string> columns_;
    std::vector<int> kinds_;
    Fragment from_;
    Conditions where_;
    std::string groupBy_;
    Fragment having_;
    std::string orderBy_;
};

// UPDATE target SET ... FROM joined tables WHERE ..., the form both backends accept.
class Update {
  public:
    Update(Backend b, std::string_view table) : backend_(b), table_(table) {}
    Backend backend() const { return backend_; }
    Update& set(std::string_view column, std::string text, std::vector<Variant> params = {});
    Update& from(std::string_view tables, std::vector<Variant> params = {});
    Update& where(std::string text, std::vector<Variant> params = {});
    Update& where(const Conditions& c);
    ado::Statement statement() const;

    // The parts, for a statement over the same rows (the audit trail's).
    struct Assignment {
        std::string column;
        Fragment value;
    };
    const std::string& table() const { return table_; }
    const std::vector<Assignment>& assignments() const { return sets_; }
    const Fragment& fromTables() const { return from_; }
    const Conditions& conditions() const { return where_; }

  private:
    Backend backend_;
    std::string table_;
    std::vector<Assignment> sets_;
    Fragment from_;
    Conditions where_;
};

}  // namespace sf::db

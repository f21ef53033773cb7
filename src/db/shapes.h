#pragma once
// Statement text built once. A report's statement text depends on the backend and on which of
// its optional conditions apply (its shape), not on the values bound to it; building it again
// for every call costs about as much as a small statement takes to run. A StatementShapes,
// kept beside the unit that builds the statement, holds the text of each shape once it has been
// built and hands it out again with the call's own values.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "db/sql.h"

namespace sf::db {

class StatementShapes {
  public:
    // `shapes`: how many shapes the statement has, numbered from 0.
    explicit StatementShapes(unsigned shapes = 1);
    ~StatementShapes();
    StatementShapes(const StatementShapes&) = delete;
    StatementShapes& operator=(const StatementShapes&) = delete;

    // The statement of `shape` on backend `b` with `values` bound in placeholder order. The
    // first time for that backend and shape it is what `build` gives, which must bind exactly
    // `values` (raises otherwise: the two are written side by side and must agree); after that
    // the text and column kinds of that statement come back with `values`, and `build` is not
    // called. Safe to call from several threads at once.
    ado::Statement statement(Backend b, unsigned shape, std::vector<Variant> values,
                             const std::function<ado::Statement()>& build);

  private:
    struct Text {
        std::string sql;
        std::vector<int> columnTypes;
    };
    unsigned shapes_;
    std::unique_ptr<std::atomic<const Text*>[]> slots_;  // backend x shape; null: not built yet
};

}  // namespace sf::db

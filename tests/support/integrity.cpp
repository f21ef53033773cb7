/*
 * Has the database engine verify an account's storage: SQLite answers for the whole file with one
 * value, PostgreSQL is asked about each B-tree index of the public schema in turn.
 */
#include "support/integrity.h"

namespace sf::test {

int integrityViolations(Account& a) {
    if (a.backend() == Backend::Sqlite) {
        std::string r = a.scalar("PRAGMA integrity_check").toString();
        EXPECT_EQ(r, "ok");
        return r == "ok" ? 0 : 1;
    }
    a.exec("CREATE EXTENSION IF NOT EXISTS amcheck");
    auto indexes = a.query(
        "SELECT c.relname AS \"Name\" FROM pg_index i JOIN pg_class c ON c.oid = "
        "i.indexrelid JOIN pg_am am ON am.oid = c.relam WHERE am.amname = 'btree' AND "
        "c.relnamespace = 'public'::regnamespace ORDER BY c.relname");
    int bad = 0;
    for (const auto& name : rowsOf(indexes, {"Name"})) {
        // bt_index_check raises an error on a damaged index, so catching inside the loop counts
        // that index and still checks the remaining ones.
        try {
            a.query("SELECT bt_index_check(?::regclass, true) IS NULL AS \"Done\"", {str(name)});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "index " << name << ": " << e.what();
            ++bad;
        }
    }
    return bad;
}

}  // namespace sf::test

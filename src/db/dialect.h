#pragma once
// The few places where the backends' SQL differs. Statements are written once in these terms.
//
// What the providers already make the same on every backend, so that no statement needs to:
// - '?' placeholders (rewritten to $1..$n for PostgreSQL outside literals and comments), every
//   value bound; text, dates ('YYYY-MM-DD HH:MM:SS') and numbers take the type their place in
//   the statement asks for;
// - LIKE has no escape character: '%' and '_' of a bound pattern are wildcards and a backslash
//   is an ordinary character (PostgreSQL is given ESCAPE '' after a placeholder or literal
//   pattern; a pattern built with operators is not, so bind a whole pattern);
// - text compares, groups and orders without regard to ASCII letter case;
// - a DECIMAL(p,s) column reads back its values exactly; SUM, ROUND and the functions below are
//   exact decimal arithmetic on SQLite as on PostgreSQL.
//
// What statements must still take care of:
// - a value written into a decimal column goes through stored() (Update::set does it): on
//   SQLite, where the schema rounds nothing, it is rounded to the column's scale and refused
//   when it needs more digits ("numeric field overflow"), as PostgreSQL's numeric(p,s) does;
// - alias every result column with a quoted name (Select::column does): PostgreSQL gives an
//   unaliased column its folded name ("id" for ID);
// - give every computed column a kind (adNumeric, adInteger, adDBTimeStamp...): SQLite cannot
//   tell the kind of SUM, MAX(date) or CASE, PostgreSQL gives int8 for COUNT;
// - UPDATE ... FROM names the target table once, after UPDATE; repeating it in FROM (as SQL
//   Server allows) joins a second copy of it on both backends and updates every row;
// - write +, - and * on decimal operands with plus, minus and times: SQLite's own operators
//   compute in binary (whole numbers, such as PayMode or a day count, may use them);
// - a quotient that is not rounded carries at least 16 significant digits, more or fewer
//   beyond them by backend: round it, or store it in a DECIMAL column, before showing it;
// - a row inserted with an explicit value in an identity column (SF_WkDaily.ID...) does not move
//   PostgreSQL's sequence on, so later rows without one may collide with it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ado/provider.h"

namespace sf::db {

// Exact x + y, x - y and x * y of decimal operands (parenthesised).
std::string plus(ado::Backend b, std::string_view x, std::string_view y);
std::string minus(ado::Backend b, std::string_view x, std::string_view y);
std::string times(ado::Backend b, std::string_view x, std::string_view y);
// x op y (op one of = <> < <= > >=) by value. On SQLite a decimal that no double holds is text,
// which the built-in operators take for greater than any number; and a decimal column holds
// text where another program wrote text ('0', '2.5'). Two columns that this program wrote, or a
// column and a number, compare by value with the built-in operators.
std::string compare(ado::Backend b, std::string_view x, std::string_view op, std::string_view y);
// `expr` as the decimal column `table`.`column` keeps it: on SQLite rounded to the column's
// scale, half away from zero, failing with "numeric field overflow" when it needs more than
// p - s digits before the point, and in the stored form of a number (see the README); PostgreSQL
// and any column that is no decimal take `expr` as it is.
std::string stored(ado::Backend b, std::string_view table, std::string_view column,
                   std::string_view expr);
// Precision and scale of a decimal column of the schema; nullopt for any other column.
std::optional<std::pair<int, int>> decimalColumn(std::string_view table, std::string_view column);
// ROUND on exact numbers: decimal, halves away from zero, on every backend.
std::string round(ado::Backend b, std::string_view expr, int places);
// True division that never truncates to an integer and fails on a zero divisor (SQLite:
// "Divide by zero error encountered.", PostgreSQL: "division by zero").
std::string divide(ado::Backend b, std::string_view numerator, std::string_view denominator);
// Whole days from the calendar day of `from` to that of `to` (DateDiff(day, from, to)).
std::string dayDiff(ado::Backend b, std::string_view from, std::string_view to);
// Whether x and y differ, a null differing from every value but another null.
std::string distinct(ado::Backend b, std::string_view x, std::string_view y);
// One row, "ID": an identity value for a row of `table` (a name of the schema, never a
// caller's text) that is inserted later in the same transaction (an ID column of kind intpk;
// with SQLite's write lock held, the next one up).
ado::Statement nextIdentity(ado::Backend b, std::string_view table);
// IsNull(expr, replacement).
std::string ifNull(ado::Backend b, std::string_view expr, std::string_view replacement);
// Makes the writers of `table` in one account wait for each other, from this statement to the
// end of their transaction, so that no two update methods can deadlock on its rows: on
// PostgreSQL a transaction-scoped advisory lock named after the table (readers never wait for
// it). SQLite needs none, since every transaction that writes takes the database's write lock
// when it begins: nullopt.
std::optional<ado::Statement> writersLock(ado::Backend b, std::string_view table);
// Where a PostgreSQL hot standby stands: "Standby" 1 while it is in recovery, "Streaming" 1 while
// its WAL receiver streams from a primary, the WAL positions it has "Received" and "Replayed"
// (text such as "16/B374D848", empty when none), and "ReplayAge", the seconds since the commit
// of the last transaction it replayed (Null when none).
ado::Statement standbyWalPosition();
// How far a PostgreSQL primary has flushed its WAL ("Flushed", text as above); empty on a server
// in recovery.
ado::Statement primaryWalPosition();
// The schema of an account database.
const char* schemaSql(ado::Backend b);

}  // namespace sf::db

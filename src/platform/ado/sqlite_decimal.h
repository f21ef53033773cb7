#pragma once
// Exact decimal arithmetic inside SQLite statements. SQLite has no decimal type: it computes in
// 64-bit integers and binary doubles. An account's DECIMAL columns hold numbers that every SQLite
// client reads, orders and sums (see storedForm), and the statements' arithmetic on them goes
// through functions that compute with Decimal, as PostgreSQL's numeric does:
//
//   dec_add(a, b)  dec_sub(a, b)  dec_mul(a, b)   exact; NULL when either is NULL
//   dec_cmp(a, b)  -1, 0 or 1 by value (a decimal no double holds is text, which the built-in
//                  operators would take for greater than any number)
//   sf_div(a, b)   quotient at the scale PostgreSQL's numeric division chooses (1/3 has 20
//                  places); fails on a zero divisor
//   round(x, n)    half away from zero
//   sum(x)         exact; whole numbers stay whole
//   dec_store(x, p, s)  x as a DECIMAL(p,s) column of ours keeps it: rounded to s places, half
//                       away from zero, in its stored form; fails with "numeric field overflow"
//                       when it needs more than p - s digits before the point
//   dec_number(x)       x in its stored form, as it is (a decimal text becomes the number it is)
//
// An operand may be an integer, a REAL (the decimal of its shortest text, whoever wrote it) or
// decimal text; any other text fails the statement. Results are in their stored form too, so a
// computed value compares with a column's as numbers do.
//
// Files of the version that kept decimals as text name two more in their schema: the trigger
// functions dec_fit and dec_unfit and the collation DECIMAL. They stay registered, so that such
// a file can be read and upgraded (see db/schema_upgrade.h).

#include <cstdint>
#include <string>

#include "platform/ado/decimal.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sf::ado {

// How a decimal is kept in an SQLite value. A whole number that fits 64 bits is an INTEGER
// (with wholeAsInteger; else a REAL), a decimal that the shortest text of its nearest double
// spells (every decimal of up to 15 significant digits) is that REAL, and any other (16 or more
// significant digits that no double holds) is its decimal text, kept exact.
struct StoredForm {
    enum class Kind { Integer, Real, Text } kind = Kind::Integer;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};
StoredForm storedForm(const Decimal& d, bool wholeAsInteger = true);
// Binds d to parameter i of a statement in its stored form. Returns SQLite's result code.
int bindStored(sqlite3_stmt* st, int i, const Decimal& d);

// Registers the functions above and the collation DECIMAL on a connection.
void registerDecimalFunctions(sqlite3* db);

}  // namespace sf::ado

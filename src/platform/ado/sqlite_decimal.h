#pragma once
// Exact decimal arithmetic inside SQLite statements. SQLite has no decimal type: it computes in
// 64-bit integers and binary doubles, and keeps 15 significant digits of a number it stores as
// REAL. The DECIMAL columns of an account database therefore hold decimal text (TEXT affinity,
// compared through the collation DECIMAL), and the statements' arithmetic on them goes through
// functions that compute with Decimal, as PostgreSQL's numeric does:
//
//   dec_add(a, b)  dec_sub(a, b)  dec_mul(a, b)   exact; NULL when either is NULL
//   dec_cmp(a, b)  -1, 0 or 1 by value (a computed decimal is text with no affinity: compared
//                  with a number as it is, it would always be the greater)
//   sf_div(a, b)   quotient with at least 16 significant digits; fails on a zero divisor
//   round(x, n)    half away from zero
//   sum(x)         exact; whole numbers stay whole
//   dec_fit(x, p, s)    x at scale s, failing with "numeric field overflow" when it needs more
//                       than p - s digits before the point (as a DECIMAL(p,s) column stores it)
//   dec_unfit(x, p, s)  1 when x has more than s places, 0 when it fits; fails as dec_fit does
//
// An operand may be an integer, decimal text, or a REAL written by an earlier version (read by
// its 15 significant digits, as before); any other text fails the statement. Results that are
// not whole numbers of whole operands are decimal text.

struct sqlite3;

namespace sf::ado {

// Registers the functions above and the collation DECIMAL (numbers by value, anything else
// after them byte by byte) on a connection.
void registerDecimalFunctions(sqlite3* db);

}  // namespace sf::ado

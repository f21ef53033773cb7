#pragma once
// Rows kept in memory by a statement and read back as a table, on one SQLite connection. A
// trigger that calls sf_capture for each row it fires on keeps that row's values, as they are
// (integer, real, text, blob or null, nothing converted), and one INSERT ... SELECT from the
// table sf_captured writes them all afterwards: the values travel once, with no statement run
// per row. The audit trail keeps an update's changed rows this way (db/audit.h).
//
//   sf_capture(v0, v1, ...)    adds a row whose column c0 is v0, c1 is v1...; the columns
//                              past the last value are null (at most kCapturedColumns values)
//   sf_capture_clear()         forgets the rows kept; returns how many there were
//   sf_captured                the rows kept, in the order they were added: columns c0, c1...
//
// The rows are the connection's, kept until cleared (or the connection closes), whatever
// becomes of the transaction in which they were added.

struct sqlite3;

namespace sf::ado {

inline constexpr int kCapturedColumns = 24;

// Registers the functions and the table above on a connection.
void registerRowCapture(sqlite3* db);

}  // namespace sf::ado

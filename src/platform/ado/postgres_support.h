#pragma once
// What account creation needs of the PostgreSQL backend beyond the provider: a session of its
// own (outside the pool and any transaction, for CREATE and DROP DATABASE) and identifiers
// quoted by the server's rules; and how the provider prepares and sends its statements on a
// libpq connection, for whoever runs the same statements on a connection of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ado/provider.h"

// libpq's connection and result (libpq-fe.h), named here without its header.
struct pg_conn;
struct pg_result;

namespace sf::ado {

// Opens a session on database `p.catalog`; raises ComError (never with the password in it).
std::unique_ptr<Session> openPostgresSession(const ConnectionParams& p);
// `name` as a quoted identifier (PQescapeIdentifier) for statements that take no parameter in
// its place; `session` must come from openPostgresSession.
std::string quotePostgresIdentifier(Session& session, std::string_view name);

// The statements prepared on one libpq connection and the plan each execution gets. The
// provider's sessions send every statement through one of these, and so do the benchmarks that
// run a method's statements through libpq directly, so that both prepare the same statements
// the same way, declare the same parameter types and choose the same plans at the same point.
//
// The plans. A statement is prepared (parsed once) on its first use. PostgreSQL plans a
// prepared statement for the values at hand at its first five executions and may then move it
// to a generic plan, made once for unknown values and kept; for a range of dates or a LIKE
// pattern such a plan guesses how many rows qualify and may pick an index scan over a year of
// reports where a scan of the table is three times as fast (35 ms against 100 ms for one
// worker's days over a year, 0.2 of the benchmark account). Planned for its values, a statement
// gets the plan it gets typed into psql with those values. So:
// - a statement whose fastest of those five executions took kPlanEachTimeAfter or longer is
//   sent unnamed from then on, parsed and planned for its values at every execution: planning
//   costs it little next to its run (at most about 2 ms even for the joins of the reports);
// - a quicker one stays prepared and PostgreSQL may give it its generic plan: its planning
//   costs more than its run (the routing join of one item takes 0.7 to 1.3 ms to plan and
//   0.04 ms to run; the three statements of such a call take 0.30 ms with their cached plans
//   and 1.05 to 1.4 ms planned each time), and the generic plan of such a statement mostly
//   finds its few rows by the same keys (where it did not, in the benchmarks, it ran about as
//   fast or faster);
// - any execution that takes kSlow or longer (a generic plan gone wrong for values far from the
//   first ones) makes the statement planned for its values from then on.
// The fastest of five, not one timing, decides, so that a run delayed by other load on the
// machine does not change the plans of a session, and each session decides at the same point.
class PostgresStatements {
  public:
    struct Prepared {
        std::string name;
        int params = 0;
        std::string text;             // as prepared, with $n placeholders
        std::vector<unsigned> types;  // declared parameter types (Oids), when they had to be
        bool planEachTime = false;
        int runs = 0;  // executions timed so far, up to kTimedRuns
        std::chrono::steady_clock::duration fastest = std::chrono::steady_clock::duration::max();
    };
    static constexpr int kTimedRuns = 5;
    static constexpr std::chrono::milliseconds kPlanEachTimeAfter{10};
    static constexpr std::chrono::milliseconds kSlow{100};

    // Waits for the answer to what was just sent on the connection (`sent` as libpq's send
    // returned it) and returns the last result, which the caller then owns (null when nothing
    // was sent); may raise when the server does not answer.
    using Await = std::function<::pg_result*(int sent)>;
    explicit PostgresStatements(Await await) : await_(std::move(await)) {}

    // The statement prepared on `conn`: from the cache, or prepared now (inside a transaction
    // under a savepoint, so that a statement that cannot be prepared leaves the transaction
    // alive). A placeholder whose type nothing around it tells makes its value declare its
    // kind, one placeholder at a time, as the server names them. Raises ComError with the
    // server's message when the statement cannot be prepared.
    Prepared& prepare(::pg_conn* conn, const Statement& s);
    // Sends one execution with the statement's values as text: the prepared statement, or the
    // text to be planned for these values once the statement's timings chose that. libpq's
    // result of the send.
    int send(::pg_conn* conn, const Prepared& p, const Statement& s) const;
    // How long an execution of the statement with this text took, from its send to its last
    // row; a statement that is no longer prepared is passed over.
    void executed(const std::string& sql, std::chrono::steady_clock::duration took);
    static void executed(Prepared& p, std::chrono::steady_clock::duration took);

  private:
    Await await_;
    std::unordered_map<std::string, Prepared> cache_;
    uint64_t serial_ = 0;
};

}  // namespace sf::ado

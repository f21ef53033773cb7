#pragma once
// ADO Connection over the providers: Open with an OLE DB connection string, Execute, State,
// Close. A connection opened inside a transaction of the object context enlists in it.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ado/provider.h"

namespace sf::ado {

// Parses an OLE DB connection string: "key=value;..." with keys compared without regard to
// case, unquoted values trimmed, values in single or double quotes kept whole with a doubled
// quote standing for one. Raises ComError on malformed text. Keys are returned in lower case.
std::map<std::string, std::string> parseConnectionString(std::string_view text);
// Quotes a value by the same rules when it needs it.
std::string quoteConnectionValue(std::string_view value);

// Sees every statement a connection runs, before it runs (benchmarks capture the statements of
// a method this way to run them directly). One observer per process; null to remove it.
using StatementObserver = std::function<void(const Statement&)>;
void setStatementObserver(StatementObserver observer);

// One operation's reads on this thread (a query call: its guards and its statement). While a
// SharedReads lives, connections opened outside a transaction to the same data source share one
// pooled session, which reads from one snapshot where the backend offers it cheaply; it goes
// back to the pool when the outermost scope ends. Every connection opened inside the scope must
// be closed before it ends. Scopes nest; the outermost one decides.
class SharedReads {
  public:
    SharedReads() noexcept;
    ~SharedReads();
    SharedReads(const SharedReads&) = delete;
    SharedReads& operator=(const SharedReads&) = delete;
};

class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const std::string& connectionString, const std::string& userId = "",
              const std::string& password = "", int options = -1);
    int state() const { return session_ ? adStateOpen : adStateClosed; }
    void close() noexcept;
    Backend backend() const;

    void execute(const Statement& statement, int64_t* recordsAffected = nullptr);
    void executeScript(const std::string& sql);
    // Runs a query and opens `into` on its rows (used by Recordset::open).
    void query(const Statement& statement, Recordset& into);

  private:
    Session& session() const;
    void scrubAndRethrow() const;

    Session* session_ = nullptr;      // the session in use
    std::unique_ptr<Session> owned_;  // held when not enlisted; back to the pool on close
    bool sharedReads_ = false;        // the session belongs to a SharedReads scope
    std::string poolKey_;
    std::string password_;  // only to keep it out of error texts
};

}  // namespace sf::ado

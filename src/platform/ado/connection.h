#pragma once
// ADO Connection over the providers: Open with an OLE DB connection string, Execute, State,
// Close. A connection opened inside a transaction of the object context enlists in it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Holds one pooled session per data source for one operation's reads on this thread (a query
// call: its guards and its statement). While it lives, connections opened outside a transaction
// to the same data source share that session, which reads from one snapshot where the backend
// offers it cheaply; it goes back to the pool when the outermost one ends. Every connection
// opened inside it must be closed before it ends. They nest; the outermost one decides.
class SharedReadSessions {
  public:
    SharedReadSessions() noexcept;
    ~SharedReadSessions();
    SharedReadSessions(const SharedReadSessions&) = delete;
    SharedReadSessions& operator=(const SharedReadSessions&) = delete;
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
    // Runs a query and opens `into` as a forward-only, read-only cursor over its rows (used by
    // Recordset::open with adUseServer). `into` reads through this connection until it is
    // closed; closing the connection closes it.
    void stream(const Statement& statement, Recordset& into);

    // A transaction of this connection alone (ADO's BeginTrans, CommitTrans, RollbackTrans),
    // for work done outside the object context (administration). Refused on a connection that
    // is enlisted in a transaction of the object context or reads among shared reads. A
    // connection closed with its transaction open rolls it back.
    void beginTrans();
    void commitTrans();
    void rollbackTrans() noexcept;

  private:
    friend class Recordset;
    friend class ForwardCursor;
    Session& session() const;
    void endStream(Recordset* rs) noexcept;  // a forward cursor of this connection closed

    Session* session_ = nullptr;      // the session in use
    std::unique_ptr<Session> owned_;  // held when not enlisted; back to the pool on close
    bool sharedReads_ = false;        // the session belongs to a SharedReadSessions scope
    bool ownTransaction_ = false;     // beginTrans was called and not yet ended
    std::string poolKey_;
    long slowMs_ = 0;                  // statements that take this long are logged (0: none)
    std::vector<Recordset*> streams_;  // forward cursors open over this connection
};

}  // namespace sf::ado

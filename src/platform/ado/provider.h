#pragma once
// The interface every backend implements, and the pool of physical sessions. Driver headers
// stay inside the providers' own source files.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/ado/statement.h"

namespace sf::ado {

enum class Backend { Sqlite, Postgres };

struct ConnectionParams {
    std::string dataSource;  // as given: "sqlite:DIR" or "postgres://HOST[:PORT]"
    std::string catalog;     // Initial Catalog
    std::string user;        // User ID
    std::string password;    // Password
    // Identity of the physical session: equal keys may share a pooled session.
    std::string poolKey() const;
};

struct Result {
    std::vector<FieldInfo> fields;
    std::vector<std::vector<Variant>> rows;
    // When set, every row is handed here as it is fetched instead of kept in `rows` (the row
    // is reused for the next one). The fields are set before the first row; a field without a
    // declared type gets its type from its first value that is not Null, by the end.
    std::function<void(const std::vector<Variant>& row)> sink;
};

// A forward-only, read-only read of one statement's rows: they are handed over in batches as
// the backend yields them, so that a walk over a large result holds one batch, not the result.
// While it is open its session is busy with it (see Session::stream); it ends when it is
// destroyed, and its session must outlive it.
class RowStream {
  public:
    virtual ~RowStream() = default;
    // The result's fields; known once the first batch has been read.
    virtual const std::vector<FieldInfo>& fields() const = 0;
    // Replaces `rows` with the next rows, at most `max`; false, with `rows` empty, at the end.
    // Raises ComError with the server's message on failure.
    virtual bool next(std::vector<std::vector<Variant>>& rows, size_t max) = 0;
};

// A stream over rows already in memory (what a backend without a cursor of its own gives).
std::unique_ptr<RowStream> streamOf(Result result);

class Session {
  public:
    virtual ~Session() = default;
    virtual Backend backend() const = 0;
    // Runs one statement; fills `result` when given (every row fetched) and `affected` when
    // given. Raises ComError with the server's message on failure.
    virtual void execute(const Statement& statement, Result* result, int64_t* affected) = 0;
    // Runs a query for a forward-only read and returns its rows' stream, the first batch read
    // (so that a failure of the statement is raised here). A backend that cannot run another
    // statement while rows are pending reads the rest of a stream into memory first, so any
    // use stays correct; the memory stays flat only while nothing else runs in between. The
    // default runs the query whole.
    virtual std::unique_ptr<RowStream> stream(const Statement& statement);
    // Runs a script of several statements without parameters (schema creation).
    virtual void executeScript(const std::string& sql) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // Several statements about to be read as one: a backend whose statements each pay for
    // taking and dropping their own read snapshot (SQLite's locks) reads them from one. Nothing
    // may be written in between; endReads ends it and never throws. Others do nothing.
    virtual void beginReads() {}
    virtual void endReads() noexcept {}
    // Checked before a pooled session is handed out again.
    virtual bool healthy() noexcept = 0;
};

using ProviderFactory = std::function<std::unique_ptr<Session>(const ConnectionParams&)>;

// Registers a backend for data sources that start with `prefix` (for example "sqlite:").
void registerProvider(std::string prefix, ProviderFactory factory);
void registerBuiltinProviders();

// Gives the kind a hint or declared type asks for; used by every provider on fetched values.
Variant coerce(Variant v, int adoType);

// The pool of physical sessions per connection (the provider's resource pooling), with a cap
// on the sessions per data source (SF_DOCKET_MAX_SESSIONS, default 64): a caller that finds
// every one in use waits for one, at most SF_DOCKET_SESSION_WAIT seconds (default 30).
class SessionPool {
  public:
    static SessionPool& instance();
    std::unique_ptr<Session> acquire(const ConnectionParams& params);
    // The same, for a caller that has the pool key of `params` already.
    std::unique_ptr<Session> acquire(const ConnectionParams& params, const std::string& key);
    void release(const std::string& key, std::unique_ptr<Session> s) noexcept;
    void clear() noexcept;
    size_t idleCount() const;
    // The sessions of each data source now, for the host's metrics.
    struct SourceCount {
        std::string dataSource;
        size_t inUse = 0, idle = 0;
    };
    std::vector<SourceCount> counts() const;

    struct Impl;

  private:
    static std::unique_ptr<Session> open(const ConnectionParams& params);
    SessionPool();
    std::shared_ptr<Impl> impl_;
};

}  // namespace sf::ado

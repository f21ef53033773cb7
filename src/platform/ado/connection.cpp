#include "platform/ado/connection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/com/error.h"
#include "platform/com/object.h"
#include "platform/com/transaction.h"
#include "platform/eventlog/eventlog.h"
#include "platform/settings/settings.h"
#include "platform/text.h"

namespace sf::ado {
namespace {

using com::ComError;
constexpr const char* kSource = "ADODB.Connection";

// A driver and the start of the data source names it serves.
struct ProviderEntry {
    std::string prefix;
    ProviderFactory factory;
};

// Built on first use, so a provider can register from another file's static initialiser, whatever
// order those run in.
std::mutex& providersMutex() {
    static std::mutex m;
    return m;
}
std::vector<ProviderEntry>& providers() {
    static std::vector<ProviderEntry> p;
    return p;
}

// The first match in order of registration wins, and case counts. The factory is returned by value
// so that it is called without the lock; nullptr tells SessionPool::open that no driver fits.
ProviderFactory findProvider(const std::string& dataSource) {
    std::lock_guard lock(providersMutex());
    for (const auto& p : providers())
        if (dataSource.compare(0, p.prefix.size(), p.prefix) == 0) return p.factory;
    return nullptr;
}

// A session enlisted in a transaction; it goes back to the pool when the transaction ends.
class EnlistedSession : public com::TransactionResource {
  public:
    EnlistedSession(std::string key, std::unique_ptr<Session> s, long slowMs)
        : key_(std::move(key)), session_(std::move(s)), slowMs_(slowMs) {}
    ~EnlistedSession() override { rollback(); }
    Session& session() { return *session_; }
    long slowMs() const { return slowMs_; }
    void commit() override {
        if (!session_) return;
        try {
            session_->commit();
        } catch (...) {
            session_->rollback();
            session_.reset();  // a session whose commit failed is not reused
            throw;
        }
        SessionPool::instance().release(key_, std::move(session_));
    }
    void rollback() noexcept override {
        if (!session_) return;
        session_->rollback();
        SessionPool::instance().release(key_, std::move(session_));
    }

  private:
    std::string key_;
    std::unique_ptr<Session> session_;
    long slowMs_;  // the statement log's threshold, read when the session joined
};

std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<StatementObserver>& observerSlot() {
    static std::shared_ptr<StatementObserver> o;
    return o;
}
// Lets each statement skip the observer's mutex when nobody listens, which is the state at start.
std::atomic<bool> observed{false};

void notify(const Statement& s) {
    if (!observed.load(std::memory_order_relaxed)) return;
    // The copy keeps the observer alive while it runs, even if it is replaced meanwhile. It is
    // called outside the lock, so it may itself call setStatementObserver.
    std::shared_ptr<StatementObserver> o;
    {
        std::lock_guard lock(observerMutex());
        o = observerSlot();
    }
    if (o && *o) (*o)(s);
}

}  // namespace

// An empty function removes the observer. A statement that has already picked up the old one may
// still report to it after this returns.
void setStatementObserver(StatementObserver observer) {
    std::lock_guard lock(observerMutex());
    observerSlot() = observer ? std::make_shared<StatementObserver>(std::move(observer)) : nullptr;
    observed = observerSlot() != nullptr;
}

// Each part is preceded by its length, so that different parts cannot run together into one key:
// "ab" and "c" give 2:ab1:c, "a" and "bc" give 1:a2:bc. User and password belong to the key, so a
// session is reused only under the same login.
std::string ConnectionParams::poolKey() const {
    std::string k;
    for (const std::string* s : {&dataSource, &catalog, &user, &password}) {
        k += std::to_string(s->size());
        k += ':';
        k += *s;
    }
    return k;
}

void registerProvider(std::string prefix, ProviderFactory factory) {
    std::lock_guard lock(providersMutex());
    // Registering a prefix again replaces its factory in place, which keeps its rank in
    // findProvider's search.
    for (auto& p : providers())
        if (p.prefix == prefix) {
            p.factory = std::move(factory);
            return;
        }
    providers().push_back({std::move(prefix), std::move(factory)});
}

// Reads "keyword=value" pairs separated by semicolons. Keywords are trimmed and lowered, so "Data
// Source" is looked up as "data source"; malformed text raises error 3706.
std::map<std::string, std::string> parseConnectionString(std::string_view s) {
    std::map<std::string, std::string> out;
    size_t p = 0;
    // Throws each time, so the code after a call to it can count on the condition having been met.
    auto bad = [&](const char* why) {
        throw ComError(3706, std::string("Invalid connection string: ") + why, kSource);
    };
    while (p < s.size()) {
        size_t eq = s.find_first_of("=;", p);
        // Neither '=' nor ';' is left: blanks at the end are fine, other text is a keyword without
        // a value.
        if (eq == std::string_view::npos) {
            if (!text::trim(s.substr(p)).empty()) bad("a keyword has no value");
            break;
        }
        // The semicolon comes before any '=', so this segment has no value. A blank one, as in
        // ";;", is skipped.
        if (s[eq] == ';') {
            if (!text::trim(s.substr(p, eq - p)).empty()) bad("a keyword has no value");
            p = eq + 1;
            continue;
        }
        std::string key = text::lower(text::trim(s.substr(p, eq - p)));
        if (key.empty()) bad("a value has no keyword");
        p = eq + 1;
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
        std::string value;
        if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
            // The value may be quoted with either mark, and the one that opened it must close it.
            // Inside, semicolons are plain text and the doubled mark stands for one: "a;""b" in
            // double quotes reads as a;"b.
            char q = s[p++];
            while (true) {
                if (p >= s.size()) bad("a quoted value is not closed");
                if (s[p] == q) {
                    if (p + 1 < s.size() && s[p + 1] == q) {
                        value += q;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += s[p++];
            }
            while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
            // After the closing mark only blanks may come before the semicolon, so a mark that was
            // not doubled inside a value is reported instead of cutting the value short.
            if (p < s.size() && s[p] != ';') bad("text follows a quoted value");
            if (p < s.size()) ++p;
        } else {
            // An unquoted value runs to the next semicolon and may hold '=' itself: Password=a=b
            // gives "a=b". Blanks around it are dropped.
            size_t end = s.find(';', p);
            value = text::trim(s.substr(p, end == std::string_view::npos ? s.npos : end - p));
            p = end == std::string_view::npos ? s.size() : end + 1;
        }
        // When a keyword is repeated, the last value counts.
        out[key] = value;
    }
    return out;
}

// The counterpart of the parser's quoting: a;b"c is written as "a;b""c" and reads back unchanged.
// Blanks at either end call for quotes too, since the parser trims bare values.
std::string quoteConnectionValue(std::string_view v) {
    bool needs = v.find_first_of(";'\"") != std::string_view::npos ||
                 (!v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                                 std::isspace(static_cast<unsigned char>(v.back()))));
    if (!needs) return std::string(v);
    std::string r = "\"";
    for (char c : v) {
        if (c == '"') r += '"';
        r += c;
    }
    r += '"';
    return r;
}

// ---- pool ------------------------------------------------------------------------------------

// Sessions per data source are capped: SF_DOCKET_MAX_SESSIONS (default 64, below PostgreSQL's
// usual max_connections of 100), counting those in use and those idle in the pool. A caller
// that finds every one in use waits for one to come back, at most SF_DOCKET_SESSION_WAIT
// seconds (default 30), then fails with a text that names the cap.
namespace {

size_t setting(const char* name) {
    return static_cast<size_t>(settings::number(name));
}

}  // namespace

// The state of the pool, shared by pointer with each CountedSession so that it outlives them. All
// the maps are read and changed under `mutex`.
struct SessionPool::Impl {
    std::mutex mutex;
    std::condition_variable returned;  // a session went idle or was closed
    // Sessions are returned to and taken from the back of a queue; eviction takes from the front,
    // where the one idle longest stands.
    std::unordered_map<std::string, std::deque<std::unique_ptr<Session>>> idle;  // by pool key
    // Raised in acquire before a session is opened, lowered when a CountedSession is destroyed or
    // the opening fails.
    std::unordered_map<std::string, size_t> live;  // sessions by data source, in use or idle
    // Lets eviction and counts() tell which server a key belongs to without taking the key apart.
    std::unordered_map<std::string, std::string> sourceOf;  // data source by pool key
    // Bounds what one login keeps idle; release closes a session beyond it.
    static constexpr size_t kMaxIdlePerKey = 32;
};

namespace {

// A session of the pool: it counts towards its data source's cap until it is closed.
class CountedSession : public Session {
  public:
    // Adds nothing to the count: acquire has taken the place already.
    CountedSession(std::unique_ptr<Session> s, std::shared_ptr<SessionPool::Impl> pool,
                   std::string source)
        : s_(std::move(s)), pool_(std::move(pool)), source_(std::move(source)) {}
    // Must not run while the pool's mutex is held by the same thread, since it locks that mutex
    // and would deadlock.
    ~CountedSession() override {
        // The real session closes first, and its place is given back after that; the other order
        // would let a waiter open one more than the cap allows.
        s_.reset();
        std::lock_guard lock(pool_->mutex);
        if (auto it = pool_->live.find(source_); it != pool_->live.end() && it->second > 0)
            --it->second;
        // Waiters for all data sources share one condition, so waking a single one might pick a
        // thread this place is no use to.
        pool_->returned.notify_all();
    }
    Backend backend() const override { return s_->backend(); }
    void execute(const Statement& st, Result* result, int64_t* affected) override {
        s_->execute(st, result, affected);
    }
    // Passed on so that a provider's own forward read is used, not the default Session::stream,
    // which reads the whole result first.
    std::unique_ptr<RowStream> stream(const Statement& st) override { return s_->stream(st); }
    void executeScript(const std::string& sql) override { s_->executeScript(sql); }
    void begin() override { s_->begin(); }
    void commit() override { s_->commit(); }
    void rollback() noexcept override { s_->rollback(); }
    void beginReads() override { s_->beginReads(); }
    void endReads() noexcept override { s_->endReads(); }
    bool healthy() noexcept override { return s_->healthy(); }

  private:
    std::unique_ptr<Session> s_;
    std::shared_ptr<SessionPool::Impl> pool_;
    std::string source_;
};

}  // namespace

SessionPool::SessionPool() : impl_(std::make_shared<Impl>()) {}

// The pool is not destroyed at exit, so sessions given back by destructors that run late still
// find it.
SessionPool& SessionPool::instance() {
    static SessionPool* pool = new SessionPool();  // lives to process exit
    return *pool;
}

std::unique_ptr<Session> SessionPool::acquire(const ConnectionParams& params) {
    return acquire(params, params.poolKey());
}

std::unique_ptr<Session> SessionPool::acquire(const ConnectionParams& params,
                                              const std::string& key) {
    // the cap and the wait are read when they matter: not while an idle session is at hand
    std::optional<size_t> cap;
    std::optional<std::chrono::seconds> wait;
    const auto started = std::chrono::steady_clock::now();
    const std::string& source = params.dataSource;
    while (true) {
        std::unique_ptr<Session> s, evicted;
        {
            std::unique_lock lock(impl_->mutex);
            while (true) {
                auto it = impl_->idle.find(key);
                if (it != impl_->idle.end() && !it->second.empty()) {
                    s = std::move(it->second.back());
                    it->second.pop_back();
                    break;
                }
                size_t& live = impl_->live[source];
                if (!cap) cap = setting("SF_DOCKET_MAX_SESSIONS");
                if (live < *cap) {
                    ++live;  // the new session's place, taken back if opening it fails
                    break;
                }
                // an idle session of another account on the same server makes room
                for (auto& [k, q] : impl_->idle) {
                    if (q.empty() || k == key) continue;
                    auto src = impl_->sourceOf.find(k);
                    if (src == impl_->sourceOf.end() || src->second != source) continue;
                    evicted = std::move(q.front());
                    q.pop_front();
                    break;
                }
                if (evicted) break;
                if (!wait) wait = std::chrono::seconds(setting("SF_DOCKET_SESSION_WAIT"));
                const auto deadline = started + *wait;
                if (impl_->returned.wait_until(lock, deadline) == std::cv_status::timeout &&
                    std::chrono::steady_clock::now() >= deadline)
                    throw ComError(com::err::kProviderError,
                                   "All " + std::to_string(*cap) + " sessions to " + source +
                                       " are in use (SF_DOCKET_MAX_SESSIONS); none came free "
                                       "within " +
                                       std::to_string(wait->count()) +
                                       " s (SF_DOCKET_SESSION_WAIT)",
                                   kSource);
            }
            impl_->sourceOf.try_emplace(key, source);
        }
        if (evicted) {
            evicted.reset();  // closed outside the lock; its place is free now
            continue;
        }
        if (s) {
            if (s->healthy()) return s;
            continue;  // a session the server has closed is dropped and the next one tried
        }
        try {
            return std::make_unique<CountedSession>(open(params), impl_, source);
        } catch (...) {
            std::lock_guard lock(impl_->mutex);
            --impl_->live[source];
            impl_->returned.notify_all();
            throw;
        }
    }
}

// Raises separate errors for a missing server name and for one that no provider serves, since the
// remedies differ.
std::unique_ptr<Session> SessionPool::open(const ConnectionParams& params) {
    ProviderFactory f = findProvider(params.dataSource);
    if (!f) {
        if (params.dataSource.empty())
            throw ComError(com::err::kProviderError,
                           "No data source: the connection string names no server", kSource);
        throw ComError(com::err::kProviderError,
                       "This build has no driver for the SQL Server data source '" +
                           params.dataSource + "'; use sqlite:DIR or postgres://HOST[:PORT]",
                       kSource);
    }
    return f(params);
}

// The caller must have ended any transaction or shared read before this, as nothing is rolled back
// here. A null session is ignored, and a failure to store one just closes it when `s` goes out of
// scope.
void SessionPool::release(const std::string& key, std::unique_ptr<Session> s) noexcept {
    if (!s) return;
    // Declared ahead of the lock so that it is destroyed after it; closing a session under the
    // lock would deadlock.
    std::unique_ptr<Session> dropped;
    try {
        std::lock_guard lock(impl_->mutex);
        auto& q = impl_->idle[key];
        // With 32 sessions idle under this key, the next one returned is closed.
        if (q.size() < Impl::kMaxIdlePerKey) {
            q.push_back(std::move(s));
            // Wakes all waiters: one with this key can take the session, and one with another key
            // on the same source can evict it.
            impl_->returned.notify_all();
        } else {
            dropped = std::move(s);
        }
    } catch (...) {
    }
    // closed outside the lock, which its close takes to give its place back
}

// Sessions in use are not touched and may return to the pool later.
void SessionPool::clear() noexcept {
    std::unordered_map<std::string, std::deque<std::unique_ptr<Session>>> idle;
    {
        std::lock_guard lock(impl_->mutex);
        // Only the swap happens under the lock. The sessions close when the local map is
        // destroyed, after the mutex is free.
        idle.swap(impl_->idle);
    }
}

size_t SessionPool::idleCount() const {
    std::lock_guard lock(impl_->mutex);
    size_t n = 0;
    for (auto& [k, q] : impl_->idle) n += q.size();
    return n;
}

// One entry for each data source asked for so far; a source whose sessions have all closed stays
// listed with zeros.
std::vector<SessionPool::SourceCount> SessionPool::counts() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<SourceCount> out;
    for (const auto& [source, live] : impl_->live) {
        SourceCount c;
        c.dataSource = source;
        // One source may have several keys, one per login and catalog, so their idle sessions are
        // added up.
        for (const auto& [key, q] : impl_->idle)
            if (auto it = impl_->sourceOf.find(key);
                it != impl_->sourceOf.end() && it->second == source)
                c.idle += q.size();
        // `live` includes the idle ones: 5 live and 2 idle make 3 in use, among them any still
        // being opened. The comparison keeps the unsigned difference from wrapping.
        c.inUse = live > c.idle ? live - c.idle : 0;
        out.push_back(std::move(c));
    }
    return out;
}

// ---- connection ------------------------------------------------------------------------------

Connection::Connection() = default;
// Rolls back an own transaction that was not committed, by way of close.
Connection::~Connection() {
    close();
}

namespace {

// A call opens a connection for every statement it delegates (the user component's questions,
// then its own), always with the same few strings; parsing one costs more than taking a pooled
// session. The last strings this thread opened are kept parsed, with their pool keys.
struct ParsedConnection {
    // False for an empty slot and while a slot is being refilled.
    bool used = false;
    std::string text;
    ConnectionParams params;
    std::string poolKey;
};

// The cache belongs to the thread and needs no lock. The returned reference holds until this
// thread's later strings overwrite the slot, so what must last longer has to be copied.
const ParsedConnection& parsedConnection(const std::string& text) {
    thread_local std::array<ParsedConnection, 8> cache;
    thread_local size_t next = 0;
    for (const ParsedConnection& e : cache)
        if (e.used && e.text == text) return e;
    auto kv = parseConnectionString(text);  // raises on malformed text: nothing is kept
    ParsedConnection& e = cache[next];
    // Slots are reused in turn: a ninth different string replaces the first.
    next = (next + 1) % cache.size();
    // Copying the strings may throw; the slot then stays unused and cannot match with half its
    // contents.
    e.used = false;
    e.text = text;
    e.params = {};
    // A keyword that is absent reads as an empty string, and keywords other than these four are
    // ignored.
    e.params.dataSource = kv["data source"];
    e.params.catalog = kv["initial catalog"];
    e.params.user = kv["user id"];
    e.params.password = kv["password"];
    e.poolKey = e.params.poolKey();
    e.used = true;
    return e;
}

// The sessions held by this thread's SharedReadSessions, by pool key, each with the statement
// log's threshold read when it was taken.
struct SharedSession {
    std::string key;
    std::unique_ptr<Session> session;
    long slowMs = 0;
};
struct ReadShare {
    int depth = 0;
    std::vector<SharedSession> sessions;
};

// One per thread, without a lock, so a SharedReadSessions object must end on the thread that
// created it.
ReadShare& readShare() noexcept {
    thread_local ReadShare share;
    return share;
}

long slowMilliseconds();

SharedSession& sharedSession(ReadShare& share, const ConnectionParams& p, const std::string& key) {
    for (SharedSession& s : share.sessions)
        if (s.key == key) return s;
    auto s = SessionPool::instance().acquire(p, key);
    s->beginReads();
    share.sessions.push_back({key, std::move(s), slowMilliseconds()});
    return share.sessions.back();
}

}  // namespace

// Takes no session yet; a block that opens no connection costs only this count.
SharedReadSessions::SharedReadSessions() noexcept {
    ++readShare().depth;
}

SharedReadSessions::~SharedReadSessions() {
    ReadShare& share = readShare();
    if (--share.depth > 0) return;
    for (SharedSession& s : share.sessions) {
        s.session->endReads();
        SessionPool::instance().release(s.key, std::move(s.session));
    }
    share.sessions.clear();
}

void Connection::open(const std::string& connectionString, const std::string& userId,
                      const std::string& password, int /*options*/) {
    if (session_)
        throw ComError(3705, "Operation is not allowed when the object is open.", kSource);
    const ParsedConnection& parsed = parsedConnection(connectionString);
    ConnectionParams given;  // only when the arguments override the string
    const bool overridden = !userId.empty() || !password.empty();
    if (overridden) {
        given = parsed.params;
        if (!userId.empty()) given.user = userId;
        if (!password.empty()) given.password = password;
    }
    const ConnectionParams& p = overridden ? given : parsed.params;
    poolKey_ = overridden ? p.poolKey() : parsed.poolKey;
    if (com::Transaction* tx = com::currentTransaction()) {
        auto* r = static_cast<EnlistedSession*>(tx->find(poolKey_));
        if (!r) {
            auto s = SessionPool::instance().acquire(p, poolKey_);
            s->begin();
            r = static_cast<EnlistedSession*>(&tx->enlist(
                poolKey_,
                std::make_unique<EnlistedSession>(poolKey_, std::move(s), slowMilliseconds())));
        }
        session_ = &r->session();
        slowMs_ = r->slowMs();
    } else if (ReadShare& share = readShare(); share.depth > 0) {
        SharedSession& shared = sharedSession(share, p, poolKey_);
        session_ = shared.session.get();
        slowMs_ = shared.slowMs;
        sharedReads_ = true;
    } else {
        owned_ = SessionPool::instance().acquire(p, poolKey_);
        session_ = owned_.get();
        slowMs_ = slowMilliseconds();
    }
}

// May be called repeatedly. The list of streams is emptied before the recordsets are closed, so a
// call back to endStream cannot disturb the loop.
void Connection::close() noexcept {
    // a forward read still open ends first: it reads through the session
    for (Recordset* rs : std::exchange(streams_, {})) rs->close();
    // Must come before the release, or the session would go into the pool with its transaction
    // open.
    rollbackTrans();
    if (owned_) SessionPool::instance().release(poolKey_, std::move(owned_));
    session_ = nullptr;
    sharedReads_ = false;
}

// The common check for an open connection: the methods that run statements get their session here
// and so raise the same error when it is closed.
Session& Connection::session() const {
    if (!session_)
        throw ComError(com::err::kOperationClosed,
                       "Operation is not allowed when the object is closed.", kSource);
    return *session_;
}

Backend Connection::backend() const {
    return session().backend();
}

namespace {

// SF_DOCKET_SLOW_MS: statements that take at least that many milliseconds are written to the
// event log, so that an operator can find the slow ones; 0 or unset: none. Read when a call
// takes a session: once for the session its guards and statements share (its reads, or its
// transaction), not for each connection or statement.
long slowMilliseconds() {
    return settings::number("SF_DOCKET_SLOW_MS");
}

// A parameter as the statement log shows it: its kind and, for text, its length in bytes;
// never its value, which may be anyone's data.
std::string parameterShape(const Variant& v) {
    // A text of five bytes shows as its kind followed by (5).
    if (const std::string* s = v.get<std::string>())
        return std::string(kindName(v.kind())) + "(" + std::to_string(s->size()) + ")";
    return kindName(v.kind());
}

// Runs `run` and logs the statement when it took long: its method, duration, rows and
// parameter shapes.
template <typename Run>
void timed(const Statement& statement, long limit, Run&& run) {
    if (limit == 0) return static_cast<void>(run());
    const auto started = std::chrono::steady_clock::now();
    const int64_t rows = run();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (ms < limit) return;
    try {
        const com::ObjectContext* ctx = com::GetObjectContext();
        std::string shapes;
        for (const Variant& p : statement.params)
            shapes += (shapes.empty() ? "" : ", ") + parameterShape(p);
        eventlog::reportError(
            "SF_Docket_Svc: a statement took " + std::to_string(ms) + " ms (" +
            (rows >= 0 ? std::to_string(rows) + " rows" : std::string("a forward read")) + ") in " +
            (ctx && !ctx->methodName().empty() ? ctx->methodName() : std::string("no call")) +
            ": " + statement.sql +
            "; parameters: " + (shapes.empty() ? std::string("none") : shapes));
    } catch (...) {
        // the log is best effort
    }
}

}  // namespace

void Connection::execute(const Statement& statement, int64_t* recordsAffected) {
    Session& s = session();
    // the shared snapshot ends without a commit that anyone checks: nothing may be written in it
    if (sharedReads_)
        throw ComError(com::err::kProviderError,
                       "A statement that is not a query cannot run among shared reads", kSource);
    notify(statement);
    timed(statement, slowMs_, [&] {
        int64_t affected = 0;
        s.execute(statement, nullptr, &affected);
        if (recordsAffected) *recordsAffected = affected;
        return affected;
    });
}

// A script goes to the session as it is, without a notice to the observer and without timing.
void Connection::executeScript(const std::string& sql) {
    Session& s = session();
    s.executeScript(sql);
}

void Connection::beginTrans() {
    // Called only for its check, so that a closed connection gets that error and not the one
    // below.
    session();
    // Without an owned session, others are working in the same one, and a begin or commit here
    // would cut across them.
    if (!owned_)
        throw ComError(com::err::kProviderError,
                       "A connection that takes part in another transaction or in shared reads "
                       "cannot begin a transaction of its own",
                       kSource);
    if (ownTransaction_)
        throw ComError(com::err::kProviderError, "The connection is in a transaction already",
                       kSource);
    owned_->begin();
    // Set only once begin has succeeded, so a failed begin leaves nothing to roll back.
    ownTransaction_ = true;
}

void Connection::commitTrans() {
    if (!ownTransaction_)
        throw ComError(com::err::kProviderError, "The connection is in no transaction", kSource);
    // Cleared first because the transaction is over whether the commit succeeds or fails; close
    // will not roll it back a second time.
    ownTransaction_ = false;
    try {
        owned_->commit();
    } catch (...) {
        owned_->rollback();
        throw;
    }
}

// Does nothing outside an own transaction, so close can call it unconditionally.
void Connection::rollbackTrans() noexcept {
    if (!ownTransaction_) return;
    ownTransaction_ = false;
    owned_->rollback();
}

void Connection::query(const Statement& statement, Recordset& into) {
    Session& s = session();
    Result r;
    // every row goes into the recordset's compact store as it is fetched, not first into a
    // list of its own: a large result is held once
    int64_t rows = 0;
    r.sink = [&](const std::vector<Variant>& row) {
        if (rows++ == 0) into.beginFill(r.fields);
        into.addFetched(row);
    };
    notify(statement);
    timed(statement, slowMs_, [&] {
        s.execute(statement, &r, nullptr);
        return rows;
    });
    if (rows == 0) into.beginFill(r.fields);
    into.endFill(std::move(r.fields));
}

void Connection::stream(const Statement& statement, Recordset& into) {
    Session& s = session();
    notify(statement);
    std::unique_ptr<RowStream> rows;
    timed(statement, slowMs_, [&] {
        rows = s.stream(statement);
        return int64_t{-1};  // rows not counted: they have not been read yet
    });
    streams_.push_back(&into);
    try {
        into.openForward(std::move(rows), *this);
    } catch (...) {
        endStream(&into);
        throw;
    }
}

// A recordset that is not in the list is ignored, so calling this twice does no harm.
void Connection::endStream(Recordset* rs) noexcept {
    streams_.erase(std::remove(streams_.begin(), streams_.end(), rs), streams_.end());
}

namespace {

// Hands out a result already held in memory as if it were a forward read.
class MemoryStream : public RowStream {
  public:
    explicit MemoryStream(Result r) : r_(std::move(r)) {}
    const std::vector<FieldInfo>& fields() const override { return r_.fields; }
    // Rows are moved out, so each is delivered once. Five rows with a `max` of 2 come as 2, 2 and
    // 1, then false.
    bool next(std::vector<std::vector<Variant>>& rows, size_t max) override {
        rows.clear();
        while (rows.size() < max && at_ < r_.rows.size()) rows.push_back(std::move(r_.rows[at_++]));
        // Frees the store along with the last batch. `at_` keeps its value, so later calls find no
        // more rows and return false.
        if (at_ == r_.rows.size()) r_.rows = {};
        return !rows.empty();
    }

  private:
    Result r_;
    size_t at_ = 0;
};

}  // namespace

std::unique_ptr<RowStream> streamOf(Result result) {
    return std::make_unique<MemoryStream>(std::move(result));
}

// The default for a session without a forward read of its own: the whole result is read at once,
// so its memory grows with the number of rows.
std::unique_ptr<RowStream> Session::stream(const Statement& statement) {
    Result r;
    execute(statement, &r, nullptr);
    return streamOf(std::move(r));
}

// ---- value kinds -----------------------------------------------------------------------------

Variant coerce(Variant v, int t) {
    // Null and empty values have nothing to convert, and the types adEmpty and adVariant ask for
    // no conversion.
    if (v.isNull() || v.isEmpty() || t == adEmpty || t == adVariant) return v;
    try {
        switch (t) {
            case adInteger:
            case adSmallInt:
                // Both integer types end up as a 32-bit value; one that has that kind already is
                // returned without a conversion.
                if (v.kind() == Variant::Kind::I4) return v;
                return Variant(v.toInt32());
            case adBigInt:
                if (v.kind() == Variant::Kind::I8) return v;
                return Variant(v.toInt64());
            case adDouble:
                return Variant(v.toDouble());
            case adCurrency:
                return Variant(v.toCurrency());
            case adDecimal:
            case adNumeric:
                if (v.kind() == Variant::Kind::Dec) return v;
                return Variant(v.toDecimal());
            case adDate:
            case adDBTimeStamp:
                if (v.kind() == Variant::Kind::Date) return v;
                return Variant(v.toDate());
            case adBoolean:
                return Variant(v.toBool());
            case adVarWChar:
            case adVarChar:
            case adBSTR:
                if (v.kind() == Variant::Kind::Str) return v;
                return Variant(v.toString());
            // Types not listed above leave the value as it is.
            default:
                return v;
        }
    } catch (const ComError&) {
        return v;  // a value that does not fit the declared kind comes back as it is stored
    }
}

}  // namespace sf::ado

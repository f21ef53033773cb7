// Each method against the same work done by the database alone.
//
// For every case there are two benchmarks, run in the same process:
//   CASE/method  the method called exactly as a client calls it: the caller named, the object
//                created by ProgID through the class table, the method invoked by name with
//                Variant arguments, the result checked;
//   CASE/direct  the statements that method ran (captured once with the statement observer:
//                language, right, report ...), with the same text and the same parameters, run
//                through sqlite3 or libpq on a connection opened once, every row fetched and
//                every column value read into memory; an update's statements inside
//                BEGIN ... COMMIT, as the method's transaction runs them. An update's
//                statements are captured with its account's audit trail turned off (the
//                registry value AuditTrail = 0 for that call), so that the ratio of an update
//                is its price, the trail's included, over its own statements.
// The ratio of the two times is the price of the component over its database. Each benchmark
// reports the rows per call ("rows", and "rows_per_s" as a rate) and the peak resident memory
// of its own run ("peak_mib": the high-water mark is reset before it starts).
//
//   bench_methods --account NAME --update-account NAME [--scale F] [benchmark flags]
//
// The accounts' keys come from the registry file that SF_DOCKET_REGISTRY names (datagen writes
// them); the update cases run on their own account, a copy of the data, since they change it.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bench_data.h"
#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "platform/ado/recordset.h"
#include "platform/ado/sqlite_decimal.h"
#include "platform/ado/sqlite_support.h"
#include "platform/ado/statement.h"
#include "platform/ado/variant.h"
#include "platform/com/object.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "siblings/siblings.h"

namespace sf::bench {
namespace {

using ado::Date;
using ado::Variant;

constexpr const char* kQueries = "SF_Docket_Svc.SF_Docket";
constexpr const char* kUpdates = "SF_Docket_Svc.SF_DocketE";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// ---- peak memory -----------------------------------------------------------------------------

// Lowers the resident-set high-water mark to what is resident now, so that the peak read after
// a benchmark is that benchmark's own. Memory freed by the previous run is handed back first.
void resetPeak() {
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double peakMiB() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// ---- the account as the registry names it ---------------------------------------------------

struct Account {
    std::string name;
    std::string server;  // "sqlite:DIR" or "postgres://HOST:PORT"
    std::string user;
    std::string password;
};

Account account(const std::string& name) {
    auto reg = registry::RegFile::load(registry::registryFilePath());
    std::string key = "SoftWare\\Hollowmere\\Crestline\\" + name;
    auto server = reg.getString(key, "Server");
    if (!server) fail("The registry has no key for the account " + name);
    return {name, *server, reg.getString(key, "UserID").value_or(""),
            reg.getString(key, "PWD").value_or("")};
}

// ---- the database alone ----------------------------------------------------------------------

// Every value of every row, held as a plain client would hold it.
using Value = std::variant<std::monostate, int64_t, double, std::string>;
struct Fetched {
    std::vector<std::vector<Value>> rows;
    int64_t changed = 0;
};

class Direct {
  public:
    virtual ~Direct() = default;
    // Runs the statements in order on the warm connection; inside one transaction when asked.
    virtual void run(const std::vector<ado::Statement>& statements, bool transaction,
                     Fetched& out) = 0;
};

class SqliteDirect : public Direct {
  public:
    explicit SqliteDirect(const std::string& path) : db_(ado::openDatabase(path, false)) {}
    ~SqliteDirect() override {
        for (auto& [sql, st] : prepared_) sqlite3_finalize(st);
        sqlite3_close_v2(db_);
    }

    void run(const std::vector<ado::Statement>& statements, bool transaction,
             Fetched& out) override {
        if (transaction) exec("BEGIN IMMEDIATE");
        for (const ado::Statement& s : statements) step(s, out);
        if (transaction) exec("COMMIT");
    }

  private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }

    sqlite3_stmt* prepare(const std::string& sql) {
        auto it = prepared_.find(sql);
        if (it != prepared_.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            fail("prepare: " + std::string(sqlite3_errmsg(db_)));
        prepared_.emplace(sql, st);
        return st;
    }

    // Binds a value as the SQLite provider does: dates as 'YYYY-MM-DD HH:MM:SS' text, whole
    // decimals as integers, other decimals as doubles, text as UTF-8.
    static void bind(sqlite3_stmt* st, int i, const Variant& v) {
        switch (v.kind()) {
            case Variant::Kind::Empty:
            case Variant::Kind::Null:
                sqlite3_bind_null(st, i);
                break;
            case Variant::Kind::Bool:
                sqlite3_bind_int(st, i, *v.get<bool>() ? 1 : 0);
                break;
            case Variant::Kind::I4:
                sqlite3_bind_int64(st, i, *v.get<int32_t>());
                break;
            case Variant::Kind::I8:
                sqlite3_bind_int64(st, i, *v.get<int64_t>());
                break;
            case Variant::Kind::R8:
                sqlite3_bind_double(st, i, *v.get<double>());
                break;
            case Variant::Kind::Cy:
            case Variant::Kind::Dec: {
                ado::bindStored(st, i, v.toDecimal());  // as the provider binds it
                break;
            }
            case Variant::Kind::Date: {
                std::string t = v.get<Date>()->toSql();
                sqlite3_bind_text(st, i, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
                break;
            }
            case Variant::Kind::Str: {
                const std::string& t = *v.get<std::string>();
                sqlite3_bind_text64(st, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            case Variant::Kind::Recordset:
                fail("a recordset cannot be a statement value");
        }
    }

    void step(const ado::Statement& s, Fetched& out) {
        sqlite3_stmt* st = prepare(s.sql);
        for (size_t i = 0; i < s.params.size(); ++i) bind(st, static_cast<int>(i) + 1, s.params[i]);
        int cols = sqlite3_column_count(st);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Value> row(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                Value& v = row[static_cast<size_t>(c)];
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_INTEGER:
                        v = static_cast<int64_t>(sqlite3_column_int64(st, c));
                        break;
                    case SQLITE_FLOAT:
                        v = sqlite3_column_double(st, c);
                        break;
                    case SQLITE_NULL:
                        break;
                    default: {
                        auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                        v = std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, c)));
                    }
                }
            }
            out.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) {
            std::string m = sqlite3_errmsg(db_);
            sqlite3_reset(st);
            fail(m);
        }
        if (cols == 0) out.changed += sqlite3_changes64(db_);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

// The same session settings as the PostgreSQL provider, and its statements prepared and sent
// by the provider's own code (ado::PostgresStatements): the same preparation, the same declared
// parameter types and the same plan for each execution, chosen at the same point from the same
// timings; every value of every row copied out of the result.
class PostgresDirect : public Direct {
  public:
    explicit PostgresDirect(const Account& a) {
        std::string rest = a.server.substr(std::string("postgres://").size());
        size_t colon = rest.rfind(':');
        std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
        std::string port = colon == std::string::npos ? "5432" : rest.substr(colon + 1);
        const char* keys[] = {"host",    "port", "dbname", "user", "password", "client_encoding",
                              "options", nullptr};
        const char* values[] = {host.c_str(),
                                port.c_str(),
                                a.name.c_str(),
                                a.user.c_str(),
                                a.password.c_str(),
                                "UTF8",
                                "-c DateStyle=ISO,MDY -c IntervalStyle=postgres "
                                "-c extra_float_digits=1",
                                nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string m = PQerrorMessage(conn_);
            PQfinish(conn_);
            fail("Cannot connect to PostgreSQL: " + m);
        }
    }
    ~PostgresDirect() override { PQfinish(conn_); }

    void run(const std::vector<ado::Statement>& statements, bool transaction,
             Fetched& out) override {
        if (transaction) exec("BEGIN");
        for (const ado::Statement& s : statements) step(s, out);
        if (transaction) exec("COMMIT");
    }

  private:
    struct Result {
        PGresult* r;
        ~Result() { PQclear(r); }
    };

    void exec(const char* sql) {
        Result r{PQexec(conn_, sql)};
        if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
            fail(std::string(sql) + ": " + PQerrorMessage(conn_));
    }

    // The last result of what was sent, as PQexec gives it.
    PGresult* await(int sent) {
        if (!sent) return nullptr;
        PGresult* last = nullptr;
        while (PGresult* next = PQgetResult(conn_)) {
            PQclear(last);
            last = next;
        }
        return last;
    }

    void step(const ado::Statement& s, Fetched& out) {
        ado::PostgresStatements::Prepared& p = statements_.prepare(conn_, s);
        const auto started = std::chrono::steady_clock::now();
        Result r{await(statements_.send(conn_, p, s))};
        ExecStatusType status = PQresultStatus(r.r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(PQerrorMessage(conn_));
        ado::PostgresStatements::executed(p, std::chrono::steady_clock::now() - started);
        if (status == PGRES_COMMAND_OK) {
            out.changed += std::atoll(PQcmdTuples(r.r));
            return;
        }
        int rows = PQntuples(r.r), cols = PQnfields(r.r);
        out.rows.reserve(out.rows.size() + static_cast<size_t>(rows));
        for (int row = 0; row < rows; ++row) {
            std::vector<Value> v(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c)
                if (!PQgetisnull(r.r, row, c))
                    v[static_cast<size_t>(c)] = std::string(
                        PQgetvalue(r.r, row, c), static_cast<size_t>(PQgetlength(r.r, row, c)));
            out.rows.push_back(std::move(v));
        }
    }

    PGconn* conn_ = nullptr;
    ado::PostgresStatements statements_{[this](int sent) { return await(sent); }};
};

std::unique_ptr<Direct> openDirect(const Account& a) {
    if (a.server.rfind("sqlite:", 0) == 0)
        return std::make_unique<SqliteDirect>(a.server.substr(7) + "/" + a.name + ".db");
    if (a.server.rfind("postgres://", 0) == 0) return std::make_unique<PostgresDirect>(a);
    fail("No direct runner for the data source " + a.server);
}

// ---- the cases -------------------------------------------------------------------------------

struct Case {
    std::string name;
    std::string progId;
    std::string method;
    std::vector<Variant> args;  // every argument but vstrDB and vstrErr
    bool update = false;
    int64_t iterations = 0;  // fixed number of calls; 0 lets the library choose
    std::optional<std::pair<Date, Date>> reportsIn;  // counts the reports of this period
    std::function<void()> beforeCall;  // puts an input recordset back on its first record
    // Statements run before each call, and before each direct run, outside their time, so that
    // every call changes the rows it writes (an update that writes the values already there
    // leaves no trail).
    std::vector<std::string> setup;
};

struct Options {
    std::string account;
    std::string updateAccount;
    double scale = 1.0;
};

Options options;

std::vector<Variant> callArgs(const Case& c) {
    std::vector<Variant> args = c.args;
    args.emplace_back(c.update ? options.updateAccount : options.account);
    args.emplace_back(std::string());
    return args;
}

// Bytes of the heap in use.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A case's setup statements, on a connection of their own.
void runSetup(const Case& c) {
    if (c.setup.empty()) return;
    ado::Connection db;
    db.open(frame::GetCnnString(options.updateAccount));
    for (const std::string& sql : c.setup) db.execute(ado::Statement(sql));
}

// The setup before each timed run, outside its time: it is no part of the work measured.
void untimedSetup(benchmark::State& state, const Case& c) {
    if (c.setup.empty()) return;
    state.PauseTiming();
    runSetup(c);
    state.ResumeTiming();
}

// One call as a client makes it. Returns the rows of the result (queries) or -1 (updates);
// raises with the method's error text when it fails. `held`, when given, receives the heap that
// the result takes while the caller holds it.
int64_t callMethod(const Case& c, size_t* held = nullptr) {
    const size_t before = held ? heapInUse() : 0;
    if (c.beforeCall) c.beforeCall();
    std::vector<Variant> args = callArgs(c);
    com::CallerScope caller(kUser);
    com::ObjectRef obj = com::CreateObject(c.progId);
    Variant r = obj.invoke(c.method, args);
    if (c.update) {
        const bool* ok = r.get<bool>();
        if (!ok || !*ok) fail(c.method + " failed: " + args.back().toString());
        return -1;
    }
    ado::RecordsetPtr rs = r.kind() == Variant::Kind::Recordset ? r.toRecordset() : nullptr;
    if (!rs) fail(c.method + " failed: " + args.back().toString());
    if (held) {
        obj = com::ObjectRef();
        args.clear();
        r = Variant();
        const size_t now = heapInUse();
        *held = now > before ? now - before : 0;
    }
    return rs->recordCount();
}

// Turns the audit trail of the update account off while it lives (when `on`), through the
// registry value that an administrator sets, and back on afterwards.
class TrailOff {
  public:
    explicit TrailOff(bool on) : on_(on) { set("0"); }
    ~TrailOff() {
        try {
            restore();
        } catch (...) {
        }
    }
    TrailOff(const TrailOff&) = delete;
    TrailOff& operator=(const TrailOff&) = delete;
    void restore() {
        set("1");
        on_ = false;
    }

  private:
    void set(const char* value) {
        if (!on_) return;
        const std::string path = registry::registryFilePath();
        auto reg = registry::RegFile::load(path);
        reg.setString("SoftWare\\Hollowmere\\Crestline\\" + options.updateAccount, "AuditTrail",
                      value);
        reg.save(path);
    }
    bool on_;
};

// What a case needs for both of its benchmarks, worked out on first use.
struct Prepared {
    std::vector<ado::Statement> statements;  // as the method ran them
    int64_t rows = 0;     // result rows per call (queries) or rows changed (updates)
    int64_t fetched = 0;  // rows the direct run fetches
    int64_t reports = -1;
    double resultMiB = -1;  // heap the result takes while held (queries)
    std::string error;
};

std::map<std::string, Prepared> preparedCases;

Prepared& prepare(const Case& c) {
    auto it = preparedCases.find(c.name);
    if (it != preparedCases.end()) return it->second;
    Prepared& p = preparedCases[c.name];
    try {
        std::vector<ado::Statement> seen;
        TrailOff off(c.update);
        // the setup's statements are no part of the method's
        runSetup(c);
        ado::setStatementObserver([&seen](const ado::Statement& s) { seen.push_back(s); });
        int64_t rows;
        try {
            rows = callMethod(c);
        } catch (...) {
            ado::setStatementObserver(nullptr);
            throw;
        }
        ado::setStatementObserver(nullptr);
        off.restore();
        p.statements = std::move(seen);
        if (!c.update) {
            size_t held = 0;
            callMethod(c, &held);
            p.resultMiB = static_cast<double>(held) / (1024.0 * 1024.0);
        }
        auto direct = openDirect(account(c.update ? options.updateAccount : options.account));
        Fetched f;
        runSetup(c);
        direct->run(p.statements, c.update, f);
        p.rows = c.update ? f.changed : rows;
        p.fetched = static_cast<int64_t>(f.rows.size());
        if (c.reportsIn) {
            ado::Statement count(
                "SELECT COUNT(*) FROM SF_WkDaily WHERE SF_WkDaily.Date >= ? AND SF_WkDaily.Date "
                "<= ?");
            count.params = {Variant(c.reportsIn->first), Variant(c.reportsIn->second)};
            Fetched n;
            direct->run({count}, false, n);
            const Value& v = n.rows.at(0).at(0);
            p.reports = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v)
                                                           : std::stoll(std::get<std::string>(v));
        }
    } catch (const std::exception& e) {
        p.error = e.what();
    }
    return p;
}

void setCounters(benchmark::State& state, const Prepared& p, bool direct) {
    state.counters["rows"] = static_cast<double>(p.rows);
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(p.rows), benchmark::Counter::kIsIterationInvariantRate);
    if (direct) state.counters["fetched"] = static_cast<double>(p.fetched);
    if (p.reports >= 0) state.counters["reports"] = static_cast<double>(p.reports);
    state.counters["statements"] = static_cast<double>(p.statements.size());
    state.counters["peak_mib"] = peakMiB();
    if (p.resultMiB >= 0) state.counters["result_mib"] = p.resultMiB;
}

void methodBenchmark(benchmark::State& state, const Case& c) {
    Prepared& p = prepare(c);
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    resetPeak();
    std::string error;
    for (auto _ : state) {
        try {
            untimedSetup(state, c);
            benchmark::DoNotOptimize(callMethod(c));
        } catch (const std::exception& e) {
            error = e.what();
            state.SkipWithError(error.c_str());
            break;
        }
    }
    setCounters(state, p, false);
}

void directBenchmark(benchmark::State& state, const Case& c) {
    Prepared& p = prepare(c);
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    std::string error;
    try {
        auto direct = openDirect(account(c.update ? options.updateAccount : options.account));
        {
            Fetched warm;
            runSetup(c);
            direct->run(p.statements, c.update, warm);
        }
        resetPeak();
        for (auto _ : state) {
            untimedSetup(state, c);
            Fetched f;
            direct->run(p.statements, c.update, f);
            benchmark::DoNotOptimize(f.rows.data());
        }
    } catch (const std::exception& e) {
        error = e.what();
        state.SkipWithError(error.c_str());
        return;
    }
    setCounters(state, p, true);
}

Date day(int y, int m, int d) {
    return Date::fromParts(y, m, d);
}

// The day of the k-th report in date order (the last day of the data when there are fewer).
Date dayOfReport(int64_t k) {
    ado::Statement st(
        "SELECT SF_WkDaily.Date FROM SF_WkDaily ORDER BY SF_WkDaily.Date LIMIT 1 OFFSET ?");
    st.params = {Variant(std::max<int64_t>(0, k - 1))};
    Fetched f;
    openDirect(account(options.account))->run({st}, false, f);
    if (f.rows.empty()) return day(kFirstYear + 1, 12, 31);
    const auto* text = std::get_if<std::string>(&f.rows[0][0]);
    auto d = text ? Date::parse(*text) : std::nullopt;
    if (!d) fail("Cannot read the date of a report");
    return d->datePart();
}

// An input recordset of `n` edited reports for EditWkPrice: ID, PayMode, Price, spread over all
// reports, alternately paid by time and by piece.
ado::RecordsetPtr wageEdits(int64_t n, int64_t reports) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    int64_t step = std::max<int64_t>(1, reports / n);
    for (int64_t i = 0; i < n; ++i) {
        rs->addNew();
        rs->setValue(size_t{0}, Variant(static_cast<int32_t>(1 + i * step)));
        rs->setValue(size_t{1}, Variant(static_cast<int32_t>(i % 2)));
        rs->setValue(size_t{2}, Variant(ado::Decimal(125 + i % 50, 2)));
    }
    rs->moveFirst();
    return rs;
}

std::vector<Case> cases() {
    Counts n = Counts::at(options.scale);
    Codes code(n);
    const std::string worker = code.employee(7);
    const Variant no(false);
    const Variant empty{std::string()};
    const Date monthBegin = day(2024, 3, 1), monthEnd = day(2024, 3, 31);
    const Date yearBegin = day(2024, 1, 1), yearEnd = day(2024, 12, 31);
    auto q = [](std::string name, std::string method, std::vector<Variant> args) {
        Case c;
        c.name = std::move(name);
        c.progId = kQueries;
        c.method = std::move(method);
        c.args = std::move(args);
        return c;
    };
    auto u = [](std::string method, std::vector<Variant> args) {
        Case c;
        c.name = method;
        c.progId = kUpdates;
        c.method = std::move(method);
        c.args = std::move(args);
        c.update = true;
        return c;
    };

    std::vector<Case> all;
    // Reports I and II: a month of work, one worker over a year, one item, one centre.
    all.push_back(q("WorkCardRst", "WorkCardRst",
                    {Variant(int32_t{0}), monthBegin, monthEnd, empty, empty, empty}));
    all.push_back(q("WkDailyQueryRst", "WkDailyQueryRst",
                    {monthBegin, monthEnd, empty, empty, empty, empty, empty, empty}));
    all.push_back(q("WkSingleDetailRst", "WkSingleDetailRst",
                    {yearBegin, yearEnd, empty, Variant(worker), empty}));
    all.push_back(q("WkSingleDateRst", "WkSingleDateRst", {yearBegin, yearEnd, Variant(worker)}));
    all.push_back(q("WkCenterDateRst", "WkCenterDateRst", {monthBegin, monthEnd, empty}));
    all.push_back(q("WorkerCheckRst", "WorkerCheckRst", {monthBegin, monthEnd, empty}));
    all.push_back(q("CenterQtyDiffRst", "CenterQtyDiffRst", {monthBegin, monthEnd, empty, no}));
    all.push_back(q("CostAnalystRst", "CostAnalystRst", {Variant(code.item(2))}));
    all.push_back(
        q("RoutingArticleRst", "RoutingArticleRst",
          {Variant(code.routing(1)), Variant(code.routing(std::min<int64_t>(n.items, 1000)))}));
    all.push_back(q("RoutingPriceRst", "RoutingPriceRst", {Variant(code.centre(1)), empty, empty}));
    all.push_back(q("ArtProcessRst", "ArtProcessRst", {Variant(std::string("0103")), empty}));

    // Built in memory, over the first quarter, the first half and all of the reports: the
    // period runs from the first day to the day of the report that reaches the share.
    const Date first = day(kFirstYear, 1, 1);
    for (int percent : {25, 50, 100}) {
        Date end = dayOfReport(n.reports * percent / 100);
        std::string at = "@" + std::to_string(percent) + "%";
        Case t = q("WkSingleTotalRst" + at, "WkSingleTotalRst", {first, end, empty});
        t.reportsIn = std::make_pair(first, end);
        all.push_back(t);
        Case d = q("WorkerNumDiffRst" + at, "WorkerNumDiffRst", {first, end, empty, no});
        d.reportsIn = std::make_pair(first, end);
        all.push_back(d);
    }

    // Updates, on their own copy of the data; each repeats meaningfully (same result again).
    Case price =
        u("SetWkPrice", {day(kFirstYear, 1, 1), day(kFirstYear + 1, 12, 31), empty, empty});
    price.reportsIn = std::make_pair(day(kFirstYear, 1, 1), day(kFirstYear + 1, 12, 31));
    // every price turns its sign: each call reprices every report
    price.setup = {"UPDATE SF_Center SET Price = -Price", "UPDATE SF_Process SET Price = -Price"};
    all.push_back(price);
    auto edits = wageEdits(std::min<int64_t>(10'000, n.reports), n.reports);
    Case edit = u("EditWkPrice", {Variant(edits)});
    edit.beforeCall = [edits] { edits->moveFirst(); };
    all.push_back(edit);
    all.push_back(u("SetPriority", {empty}));
    all.push_back(u("UpdateBomCost", {empty}));
    all.push_back(u("UpdateProcWkTime", {}));

    // Per-call overhead: one row (an item whose routing has one process), 10,000 calls.
    Case one = q("PerCall", "CostAnalystRst", {Variant(code.item(1))});
    one.iterations = 10'000;
    all.push_back(one);
    return all;
}

// Our own flags, taken out before the library sees the rest.
void parseOptions(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* flag) -> std::optional<std::string> {
            std::string f = std::string(flag) + "=";
            if (a.rfind(f, 0) == 0) return a.substr(f.size());
            if (a == flag && i + 1 < argc) return std::string(argv[++i]);
            return std::nullopt;
        };
        if (auto v = value("--account")) {
            options.account = *v;
        } else if (auto w = value("--update-account")) {
            options.updateAccount = *w;
        } else if (auto s = value("--scale")) {
            options.scale = std::stod(*s);
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    if (options.account.empty()) fail("--account NAME is required");
    if (options.updateAccount.empty()) options.updateAccount = options.account;
}

}  // namespace
}  // namespace sf::bench

int main(int argc, char** argv) {
    using namespace sf::bench;
    try {
        parseOptions(argc, argv);
        sf::frame::initialize();
        sf::siblings::registerSiblings();
        static const std::vector<Case> all = cases();
        for (const Case& c : all) {
            for (bool direct : {false, true}) {
                auto* b = benchmark::RegisterBenchmark(
                    (c.name + (direct ? "/direct" : "/method")).c_str(),
                    [&c, direct](benchmark::State& s) {
                        direct ? directBenchmark(s, c) : methodBenchmark(s, c);
                    });
                b->UseRealTime()->Unit(c.iterations ? benchmark::kMicrosecond
                                                    : benchmark::kMillisecond);
                if (c.iterations) b->Iterations(c.iterations);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_methods: %s\n", e.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

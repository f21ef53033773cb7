// The embedded default backend: Data Source=sqlite:DIR opens DIR/<Initial Catalog>.db.

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/ado/provider.h"
#include "platform/ado/sqlite_capture.h"
#include "platform/ado/sqlite_decimal.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"
#include "platform/settings/settings.h"

namespace sf::ado {
namespace {

using com::ComError;
constexpr const char* kSource = "SQLite";

[[noreturn]] void raise(sqlite3* db, int rc, const std::string& context = "") {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_BUSY)
        msg = "The database is locked: another program held its write lock longer than the " +
              std::to_string(busyTimeoutMs()) + " ms that a call waits (" + kBusyTimeoutVariable +
              "); nothing was changed (" + msg + ")";
    if (!context.empty()) msg = context + ": " + msg;
    throw ComError(com::err::kProviderError, msg, kSource);
}

bool validCatalog(const std::string& c, std::string& why) {
    if (c.empty()) return why = "no database name (Initial Catalog is empty)", false;
    if (c == "." || c == ".." || c.find("..") != std::string::npos)
        return why = "a database name may not contain \"..\"", false;
    for (unsigned char ch : c) {
        if (ch == '/' || ch == '\\')
            return why = "a database name may not contain a path separator", false;
        if (ch < 0x20 || ch == 0x7f)
            return why = "a database name may not contain control characters", false;
    }
    if (c.size() > 200) return why = "a database name may be at most 200 bytes", false;
    return true;
}

int declaredType(const char* decl) {
    if (!decl) return adEmpty;
    std::string d;
    for (const char* p = decl; *p && *p != '('; ++p)
        d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    while (!d.empty() && d.back() == ' ') d.pop_back();
    if (d == "INTEGER" || d == "INT" || d == "SMALLINT" || d == "TINYINT") return adInteger;
    if (d == "BIGINT") return adBigInt;
    // "DECIMAL BLOB": a decimal column without affinity, which keeps a number as the number it
    // is and a decimal no double holds as its text (see sqlite_decimal.h); "DECIMAL TEXT": the
    // same column in a file of the version that kept every decimal as text
    if (d == "DECIMAL" || d == "NUMERIC" || d == "MONEY" || d == "DECIMAL BLOB" ||
        d == "DECIMAL TEXT")
        return adNumeric;
    if (d == "REAL" || d == "FLOAT" || d == "DOUBLE") return adDouble;
    if (d == "DATETIME" || d == "DATE" || d == "TIMESTAMP") return adDBTimeStamp;
    if (d == "BOOLEAN" || d == "BIT") return adBoolean;
    return adVarWChar;
}

// The scale of DECIMAL(p,s); -1 when the declaration names none.
int declaredScale(const char* decl) {
    if (!decl) return -1;
    const char* p = std::strchr(decl, '(');
    const char* comma = p ? std::strchr(p, ',') : nullptr;
    if (!comma) return -1;
    long s = std::strtol(comma + 1, nullptr, 10);
    return s >= 0 && s <= Decimal::kMaxScale ? static_cast<int>(s) : -1;
}

int32_t declaredSize(const char* decl) {
    if (!decl) return 0;
    const char* p = std::strchr(decl, '(');
    if (!p) return 0;
    return static_cast<int32_t>(std::strtol(p + 1, nullptr, 10));
}

class SqliteSession : public Session {
  public:
    explicit SqliteSession(const ConnectionParams& p) {
        std::string dir = p.dataSource.substr(std::string("sqlite:").size());
        std::string why;
        if (!validCatalog(p.catalog, why))
            throw ComError(com::err::kProviderError,
                           "Cannot open database \"" + p.catalog + "\": " + why, kSource);
        if (dir.empty()) dir = ".";
        std::string path = dir + "/" + p.catalog + ".db";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw ComError(com::err::kProviderError,
                           "Cannot open database \"" + p.catalog +
                               "\" requested by the login. The login failed.",
                           kSource);
        db_ = openDatabase(path, false);
        try {
            refuseTextDecimals(p.catalog);
        } catch (...) {
            sqlite3_close_v2(db_);
            throw;
        }
    }
    SqliteSession(const std::string& path, bool create) : db_(openDatabase(path, create)) {}
    ~SqliteSession() override {
        for (auto& [sql, p] : cache_) sqlite3_finalize(p.statement);
        if (inTx_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }

    Backend backend() const override { return Backend::Sqlite; }
    sqlite3* handle() const { return db_; }

    // Binds every parameter of the statement; refuses a count that does not match.
    void bindAll(sqlite3_stmt* st, const std::vector<Variant>& params) {
        const int n = sqlite3_bind_parameter_count(st);
        if (n != static_cast<int>(params.size()))
            throw ComError(com::err::kProviderError,
                           "Statement expects " + std::to_string(n) + " parameters, " +
                               std::to_string(params.size()) + " given",
                           kSource);
        for (int i = 0; i < n; ++i) bind(st, i + 1, params[static_cast<size_t>(i)]);
    }

    void execute(const Statement& s, Result* result, int64_t* affected) override {
        Prepared& p = prepare(s.sql);
        sqlite3_stmt* st = p.statement;
        struct Reset {
            sqlite3_stmt* st;
            ~Reset() {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
            }
        } reset{st};
        bindAll(st, s.params);
        const size_t cols = p.columns.size();
        // the session's own lists, kept from one statement to the next (no statement runs
        // inside another on one session)
        std::vector<int>& types = types_;
        types.assign(cols, adEmpty);
        if (result) {
            result->fields.resize(cols);
            for (size_t c = 0; c < cols; ++c) {
                const ColumnInfo& info = p.columns[c];
                int hint = c < s.columnTypes.size() ? s.columnTypes[c] : adEmpty;
                types[c] = hint != adEmpty ? hint : info.declaredType;
                auto& f = result->fields[c];
                f.name = info.name;
                f.type = types[c];
                f.definedSize = info.definedSize;
            }
        }
        // columns with neither hint nor declared type take the kind of their first value
        std::vector<size_t>& untyped = untyped_;
        untyped.clear();
        if (result)
            for (size_t c = 0; c < cols; ++c)
                if (result->fields[c].type == adEmpty) untyped.push_back(c);
        std::vector<Variant>& reused = row_;
        while (true) {
            int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) raise(db_, rc);
            if (!result) continue;
            std::vector<Variant>& row = result->sink ? reused : result->rows.emplace_back();
            row.clear();
            row.reserve(cols);
            for (size_t c = 0; c < cols; ++c)
                row.push_back(column(st, static_cast<int>(c), types[c], p.columns[c].scale));
            for (size_t k = 0; k < untyped.size();) {
                const Variant& v = row[untyped[k]];
                if (v.isNull()) {
                    ++k;
                    continue;
                }
                result->fields[untyped[k]].type = v.kind() == Variant::Kind::I8    ? adBigInt
                                                  : v.kind() == Variant::Kind::Dec ? adNumeric
                                                                                   : adVarWChar;
                untyped.erase(untyped.begin() + static_cast<std::ptrdiff_t>(k));
            }
            if (result->sink) result->sink(row);
        }
        for (size_t c : untyped) result->fields[c].type = adVarWChar;
        if (affected) *affected = sqlite3_changes64(db_);
    }

    // The statement is stepped as the rows are asked for. It leaves the cache while it is read,
    // so that the same statement run meanwhile (or the cache emptied) cannot reset it.
    std::unique_ptr<RowStream> stream(const Statement& s) override {
        prepare(s.sql);
        auto node = cache_.extract(s.sql);
        auto rows = std::make_unique<Stream>(*this, std::move(node.key()), node.mapped());
        sqlite3_stmt* st = node.mapped().statement;
        bindAll(st, s.params);
        rows->start(s.columnTypes);
        return rows;
    }

    void executeScript(const std::string& sql) override { exec(sql.c_str()); }

    void begin() override {
        // Writers take the lock at once, so that two transactions never deadlock on upgrading
        // a shared lock; the busy timeout lets the second one wait its turn.
        run(kBeginImmediate);
        inTx_ = true;
    }
    void commit() override {
        sqlite3_stmt* st = prepare(kCommit).statement;
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            // In WAL mode the commit record is written to the log before the log is synced: a
            // sync that fails leaves a whole commit in the log, which the next opening of the
            // file may take in. The caller must not take the failure for a change not stored.
            const int code = sqlite3_extended_errcode(db_);
            if (code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_DIR_FSYNC)
                throw ComError(com::err::kProviderError,
                               std::string("The changes may have been stored: the disk failed "
                                           "to sync them at the commit (") +
                                   sqlite3_errmsg(db_) +
                                   "); look whether they are there before making the call again",
                               kSource);
            raise(db_, rc);
        }
        inTx_ = false;
    }
    void rollback() noexcept override {
        if (!inTx_) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTx_ = false;
    }
    void beginReads() override {
        // deferred: the snapshot is taken by the first read and kept until endReads
        run(kBegin);
        inTx_ = true;
    }
    void endReads() noexcept override {
        if (!inTx_) return;
        try {
            run(kCommit);
            inTx_ = false;
        } catch (...) {
            rollback();
        }
    }
    bool healthy() noexcept override { return db_ != nullptr && sqlite3_get_autocommit(db_) != 0; }

  private:
    // A file of the version that kept decimals as text has triggers that only this program can
    // run: other programs cannot write its tables. It is upgraded, not used as it is.
    void refuseTextDecimals(const std::string& catalog) {
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%dec_unfit(%' "
            "AND (SELECT user_version FROM pragma_user_version) = 0 LIMIT 1";
        int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        if (rc != SQLITE_OK) raise(db_, rc);
        rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc == SQLITE_ROW)
            throw ComError(com::err::kProviderError,
                           "The database of account \"" + catalog +
                               "\" was made by an earlier version, which kept decimals as text "
                               "behind triggers that other programs cannot run; upgrade it "
                               "first with: sf_docket account upgrade " +
                               catalog,
                           kSource);
        if (rc != SQLITE_DONE) raise(db_, rc);
    }

    // Statements without parameters or rows that every call runs, prepared once like the rest.
    inline static const std::string kBegin = "BEGIN";
    inline static const std::string kBeginImmediate = "BEGIN IMMEDIATE";
    inline static const std::string kCommit = "COMMIT";

    void run(const std::string& sql) {
        sqlite3_stmt* st = prepare(sql).statement;
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) raise(db_, rc);
    }

    void exec(const char* sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string m = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw ComError(com::err::kProviderError, m, kSource);
        }
    }

    // What a statement's result columns declare, read once when the statement is prepared.
    struct ColumnInfo {
        std::string name;
        int declaredType = adEmpty;
        int32_t definedSize = 0;
        int scale = -1;  // of a DECIMAL(p,s) declaration, else -1
    };
    struct Prepared {
        sqlite3_stmt* statement = nullptr;
        std::vector<ColumnInfo> columns;
    };

    // A statement being read forward; it goes back to the cache when the read ends.
    class Stream : public RowStream {
      public:
        Stream(SqliteSession& session, std::string sql, Prepared p)
            : session_(session), sql_(std::move(sql)), p_(std::move(p)) {}
        ~Stream() override {
            sqlite3_reset(p_.statement);
            sqlite3_clear_bindings(p_.statement);
            session_.giveBack(std::move(sql_), std::move(p_));
        }
        void start(const std::vector<int>& hints) {
            const size_t cols = p_.columns.size();
            types_.assign(cols, adEmpty);
            fields_.resize(cols);
            for (size_t c = 0; c < cols; ++c) {
                const ColumnInfo& info = p_.columns[c];
                int hint = c < hints.size() ? hints[c] : adEmpty;
                types_[c] = hint != adEmpty ? hint : info.declaredType;
                fields_[c] = {info.name, types_[c], info.definedSize};
            }
            read(first_, kFirst);
            // columns with neither hint nor declared type take the kind of their first value
            // in the first rows
            for (size_t c = 0; c < cols; ++c) {
                auto& f = fields_[c];
                if (f.type != adEmpty) continue;
                f.type = adVarWChar;
                for (auto& r : first_) {
                    const Variant& v = r[c];
                    if (v.isNull()) continue;
                    f.type = v.kind() == Variant::Kind::I8    ? adBigInt
                             : v.kind() == Variant::Kind::Dec ? adNumeric
                                                              : adVarWChar;
                    break;
                }
            }
        }
        const std::vector<FieldInfo>& fields() const override { return fields_; }
        bool next(std::vector<std::vector<Variant>>& rows, size_t max) override {
            if (!first_.empty()) {
                rows.swap(first_);
                first_.clear();
                return true;
            }
            read(rows, max);
            return !rows.empty();
        }

      private:
        static constexpr size_t kFirst = 64;
        // The rows of the batch before are refilled in place: a batch's rows and their text
        // buffers are allocated once per read, not once per row.
        void read(std::vector<std::vector<Variant>>& rows, size_t max) {
            const size_t cols = types_.size();
            size_t n = 0;
            while (!done_ && n < max) {
                const int rc = sqlite3_step(p_.statement);
                if (rc == SQLITE_DONE) {
                    done_ = true;
                    break;
                }
                if (rc != SQLITE_ROW) {
                    done_ = true;
                    rows.clear();
                    raise(session_.db_, rc);
                }
                if (n == rows.size()) rows.emplace_back();
                auto& row = rows[n++];
                row.resize(cols);
                for (size_t c = 0; c < cols; ++c)
                    columnInto(row[c], p_.statement, static_cast<int>(c), types_[c],
                               p_.columns[c].scale);
            }
            rows.resize(n);
        }

        SqliteSession& session_;
        std::string sql_;
        Prepared p_;
        std::vector<int> types_;
        std::vector<FieldInfo> fields_;
        std::vector<std::vector<Variant>> first_;
        bool done_ = false;
    };

    void giveBack(std::string sql, Prepared p) noexcept {
        if (cache_.size() >= 128 || cache_.count(sql)) {
            sqlite3_finalize(p.statement);
            return;
        }
        try {
            cache_.emplace(std::move(sql), std::move(p));
        } catch (...) {
            sqlite3_finalize(p.statement);
        }
    }

    Prepared& prepare(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) raise(db_, rc);
        if (!st) throw ComError(com::err::kProviderError, "Empty statement", kSource);
        Prepared p;
        p.statement = st;
        int cols = sqlite3_column_count(st);
        p.columns.resize(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            ColumnInfo& info = p.columns[static_cast<size_t>(c)];
            const char* decl = sqlite3_column_decltype(st, c);
            info.name = sqlite3_column_name(st, c);
            info.declaredType = declaredType(decl);
            info.definedSize = declaredSize(decl);
            if (info.declaredType == adNumeric) info.scale = declaredScale(decl);
        }
        if (cache_.size() >= 128) {
            for (auto& [k, v] : cache_) sqlite3_finalize(v.statement);
            cache_.clear();
        }
        return cache_.emplace(sql, std::move(p)).first->second;
    }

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
                // a number wherever one holds the decimal exactly, else its exact text
                bindStored(st, i, v.toDecimal());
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
                throw ComError(com::err::kTypeMismatch, "A recordset cannot be a statement value",
                               kSource);
        }
    }

    // The decimal a stored double stands for, whoever stored it: that of its shortest text,
    // even past the column's scale (-1: none), as another program may have stored it. Most
    // values are exact at the declared scale, which answers without the general search; the
    // decimal is the same either way.
    static Decimal decimalOf(double d, int scale) {
        if (auto exact = Decimal::exactAt(d, scale)) return *exact;
        return Decimal::fromShortest(d);
    }

    // `type`: the kind the column is read as; `scale`: that of the column's DECIMAL declaration,
    // or -1. A value is read as it is stored, also past that scale. The kinds every
    // report reads (text, dates, whole numbers, decimals) are made straight from the stored
    // value; anything else goes through the general coercion.
    // The same, into a value that may hold text already, whose buffer text then reuses.
    static void columnInto(Variant& out, sqlite3_stmt* st, int c, int type, int scale) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT &&
            (type == adVarWChar || type == adVarChar || type == adBSTR)) {
            const auto* txt = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            out.setText(std::string_view(txt, static_cast<size_t>(sqlite3_column_bytes(st, c))));
            return;
        }
        out = column(st, c, type, scale);
    }

    static Variant column(sqlite3_stmt* st, int c, int type, int scale) {
        switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL:
                return Variant::null();
            case SQLITE_INTEGER: {
                const int64_t i = sqlite3_column_int64(st, c);
                if (type == adBigInt) return Variant(i);
                if ((type == adInteger || type == adSmallInt) && i >= INT32_MIN && i <= INT32_MAX)
                    return Variant(static_cast<int32_t>(i));
                if (type == adNumeric || type == adDecimal) return Variant(Decimal::fromInt(i));
                return coerce(Variant(i), type);
            }
            case SQLITE_FLOAT: {
                const double d = sqlite3_column_double(st, c);
                if (type == adDouble) return Variant(d);
                // numbers in this database are decimals; read back the decimal that was stored
                Decimal dec;
                try {
                    dec = decimalOf(d, scale);
                } catch (const std::exception&) {
                    return Variant(d);
                }
                if (type == adNumeric || type == adDecimal) return Variant(dec);
                return coerce(Variant(dec), type);
            }
            default: {
                const auto* txt = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                const auto len = static_cast<size_t>(sqlite3_column_bytes(st, c));
                if (type == adDBTimeStamp || type == adDate) {
                    if (auto date = Date::parse(std::string_view(txt, len))) return Variant(*date);
                    return Variant(std::string(txt, len));  // kept as stored
                }
                if (type == adVarWChar || type == adVarChar || type == adBSTR)
                    return Variant(std::string(txt, len));
                if (type == adNumeric || type == adDecimal) {
                    // decimal text, as a DECIMAL column keeps a decimal no double holds
                    if (auto d = Decimal::parse(std::string_view(txt, len))) return Variant(*d);
                    return Variant(std::string(txt, len));  // kept as stored
                }
                return coerce(Variant(std::string(txt, len)), type);
            }
        }
    }

    sqlite3* db_ = nullptr;
    bool inTx_ = false;
    std::unordered_map<std::string, Prepared> cache_;
    std::vector<int> types_;       // execute: the kind each column is read as
    std::vector<size_t> untyped_;  // execute: columns whose kind their first value decides
    std::vector<Variant> row_;     // execute: the row handed to a result's sink
};

}  // namespace

std::unique_ptr<Session> openSqliteSession(const std::string& path, bool create) {
    return std::make_unique<SqliteSession>(path, create);
}

std::unique_ptr<Session> openSqliteSessionLeavingFile(const std::string& path) {
    // A log with frames in it stays as it is, and the file too. Without one there is nothing to
    // move into the file, and the last connection to close removes the log it made, as usual.
    struct stat st {};
    const bool logged = ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
    auto s = std::make_unique<SqliteSession>(path, false);
    if (logged) {
        int rc = sqlite3_db_config(s->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (rc != SQLITE_OK) raise(s->handle(), rc, "Cannot keep the log of " + path);
    }
    return s;
}

int busyTimeoutMs() {
    // read on each open of a file (the pool keeps what it opens), so a test may change it
    return static_cast<int>(settings::number(kBusyTimeoutVariable));
}

namespace {

// FULL syncs the log at each commit, so that a call reported done outlives a power cut; NORMAL
// (SF_DOCKET_SQLITE_SYNC=normal) syncs it only at checkpoints: faster, and a power cut may undo
// the last commits, though never leave a file half written.
const char* syncPragma() {
    static const char* const pragma = [] {
        const char* v = std::getenv("SF_DOCKET_SQLITE_SYNC");
        return v && strcasecmp(v, "normal") == 0 ? "PRAGMA synchronous=NORMAL;"
                                                 : "PRAGMA synchronous=FULL;";
    }();
    return pragma;
}

}  // namespace

sqlite3* openDatabase(const std::string& path, bool create) {
    // A new file is made readable by its owner alone before SQLite opens it (the users' password
    // hashes are in it); SQLite gives its -wal and -shm files the mode of the database file.
    if (create) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string m = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw ComError(com::err::kProviderError, "Cannot open database file: " + m, kSource);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs());
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-32768;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, syncPragma(), nullptr, nullptr, nullptr);
    registerFunctions(db);
    return db;
}

void registerFunctions(sqlite3* db) {
    registerDecimalFunctions(db);
    registerRowCapture(db);
}

void registerSqliteProvider() {
    registerProvider("sqlite:", [](const ConnectionParams& p) -> std::unique_ptr<Session> {
        return std::make_unique<SqliteSession>(p);
    });
}

}  // namespace sf::ado

// Data Source=postgres://HOST[:PORT][,HOST[:PORT]...]: the PostgreSQL backend over libpq.
//
// Statements arrive with '?' placeholders; they are rewritten to $1..$n once per statement text
// and prepared once per session, so a statement executed for every record of a batch is parsed
// once; a statement that runs long is planned for its values at every execution (see
// PostgresStatements in postgres_support.h for when and why). Every value is sent as text with no
// declared type, so the server gives it the type its place in the statement asks for (a citext
// column compares with a citext value, an integer column with an integer). Results come back as
// text and are turned into the Variant kind of their column type; numeric stays an exact Decimal.

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/ado/postgres_support.h"
#include "platform/ado/provider.h"
#include "platform/com/error.h"
#include "platform/com/transaction.h"
#include "platform/settings/settings.h"

namespace sf::ado {
namespace {

using com::ComError;
constexpr const char* kSource = "PostgreSQL";
constexpr const char* kPrefix = "postgres://";
constexpr size_t kMaxCachedStatements = 256;

// Type OIDs of the built-in types (pg_type.dat); they never change between servers. Extension
// types such as citext have OIDs of their own per database and come back as text.
enum Oid_ : Oid {
    kBool = 16,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kFloat4 = 700,
    kFloat8 = 701,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTimestamp = 1114,
    kTimestamptz = 1184,
    kNumeric = 1700,
};

// One line of server text: every run of white space (line breaks and tabs of libpq's
// messages included) becomes one blank.
std::string oneLine(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

[[noreturn]] void fail(std::string message) {
    throw ComError(com::err::kProviderError, std::move(message), kSource);
}

// The server's message of a failed result: the primary text, with the detail when there is
// one ("duplicate key value violates unique constraint ...: Key (id)=(A) already exists."),
// except the detail of a NOT NULL or CHECK failure, which repeats the whole row ("Failing row
// contains (...)"): error texts go to the event log and to the caller, and a row may hold what
// belongs in neither (a password hash of SM_User). A full disk (53100) is said in so many words
// before the server's text, which names only the file it could not extend and the system's
// "No space left on device": the one who reads it is a clerk or an administrator, who should
// see at once that the call can succeed again once space is freed on the server.
std::string resultMessage(const PGresult* r, PGconn* conn) {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (!primary) {
        std::string m = oneLine(r ? PQresultErrorMessage(r) : "");
        if (m.empty() && conn) m = oneLine(PQerrorMessage(conn));
        return m.empty() ? "The PostgreSQL server reported a failure without a message" : m;
    }
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string m = oneLine(primary);
    if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) {
        std::string d = oneLine(detail);
        bool wholeRow =
            state && (std::strcmp(state, "23502") == 0 || std::strcmp(state, "23514") == 0);
        if (!d.empty() && !wholeRow) m += ": " + d;
    }
    if (state && std::strcmp(state, "53100") == 0)
        m = "The PostgreSQL server's disk is full (" + m + ")";
    return m;
}

// A deadlock (40P01) or serialization failure (40001): the server gave this transaction's work
// up because of another transaction, and the same work run again may go through. The
// transaction the call runs in is told, so that its root can run the call again.
bool conflictState(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s && (std::strcmp(s, "40P01") == 0 || std::strcmp(s, "40001") == 0);
}

[[noreturn]] void failResult(const PGresult* r, PGconn* conn) {
    if (conflictState(r)) com::markTransactionConflict();
    fail(resultMessage(r, conn));
}

struct ResultDeleter {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const PGresult* r) {
    if (!r) return false;
    auto st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY;
}

std::string sqlState(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

// ---- data source -----------------------------------------------------------------------------

struct Endpoint {
    std::string host;
    std::string port;
};

constexpr const char* kForm =
    "; the data source takes the form postgres://HOST[:PORT], or postgres://HOST[:PORT],"
    "HOST[:PORT]... for a primary and the standbys that may take its place";

// One HOST[:PORT] of a data source.
Endpoint parseEndpoint(std::string_view rest) {
    const std::string form = kForm;
    Endpoint e;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) fail("An IPv6 address is not closed" + form);
        e.host = std::string(rest.substr(1, close - 1));
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') fail("Text follows the host" + form);
            port = after.substr(1);
            if (port.empty()) fail("The port is empty" + form);
        }
    } else {
        size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            if (rest.find(':', colon + 1) != std::string_view::npos)
                fail("Write an IPv6 address in brackets" + form);
            port = rest.substr(colon + 1);
            if (port.empty()) fail("The port is empty" + form);
            rest = rest.substr(0, colon);
        }
        e.host = std::string(rest);
    }
    if (e.host.empty()) fail("The data source names no host" + form);
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            fail("The port of the PostgreSQL data source must be a number from 1 to 65535");
        e.port = std::string(port);
    }
    return e;
}

// The hosts of a data source, in the order they are tried.
std::vector<Endpoint> parseDataSource(const std::string& dataSource) {
    std::string_view rest(dataSource);
    rest.remove_prefix(std::strlen(kPrefix));
    // Credentials, a database or options belong in their own keywords, never in the data
    // source; the text is not repeated here because it might hold a password.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find_first_of("@/?#") != std::string_view::npos)
        fail(std::string("The PostgreSQL data source may name only a host and a port (user, "
                         "password and database are given by User ID, Password and Initial "
                         "Catalog)") +
             kForm);
    std::vector<Endpoint> hosts;
    for (;;) {
        const size_t comma = rest.find(',');
        hosts.push_back(parseEndpoint(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hosts;
}

// libpq's host and port keywords for several hosts: comma-separated lists of as many items
// (an empty port stands for the default one).
Endpoint libpqHosts(const std::vector<Endpoint>& hosts) {
    Endpoint all;
    bool anyPort = false;
    for (size_t i = 0; i < hosts.size(); ++i) {
        all.host += (i ? "," : "") + hosts[i].host;
        all.port += (i ? "," : "") + hosts[i].port;
        anyPort = anyPort || !hosts[i].port.empty();
    }
    if (!anyPort) all.port.clear();
    return all;
}

// ---- statement text --------------------------------------------------------------------------

bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool identStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

struct Rewritten {
    std::string text;
    int params = 0;
};

// Rewrites '?' placeholders outside literals, quoted identifiers and comments to $1..$n.
//
// LIKE has no escape character unless a statement names one, on SQL Server and SQLite; on
// PostgreSQL the backslash escapes by default, so a value holding one would match other rows.
// A pattern that is a placeholder or a literal and ends the comparison gets ESCAPE '' (a
// pattern built with operators is left alone).
class Rewriter {
  public:
    explicit Rewriter(std::string_view sql) : s_(sql) {}

    Rewritten run() {
        out_.text.reserve(s_.size() + 16);
        while (p_ < s_.size()) {
            char c = s_[p_];
            if (c == '\'') {
                bool escapes = p_ > 0 && (s_[p_ - 1] == 'E' || s_[p_ - 1] == 'e') &&
                               (p_ < 2 || !identChar(s_[p_ - 2]));
                copyQuoted('\'', escapes);
                afterOperand();
            } else if (c == '"') {
                copyQuoted('"', false);
                afterLike_ = false;
            } else if (c == '-' && next() == '-') {
                copyLineComment();
            } else if (c == '/' && next() == '*') {
                copyBlockComment();
            } else if (c == '$' && dollarQuote()) {
                afterLike_ = false;
            } else if (c == '?') {
                ++p_;
                out_.text += '$';
                out_.text += std::to_string(++out_.params);
                afterOperand();
            } else if (identStart(c)) {
                size_t b = p_;
                while (p_ < s_.size() && identChar(s_[p_])) ++p_;
                std::string_view word = s_.substr(b, p_ - b);
                out_.text += word;
                afterLike_ = iequals(word, "LIKE") || iequals(word, "ILIKE");
            } else {
                out_.text += c;
                ++p_;
                if (!std::isspace(static_cast<unsigned char>(c))) afterLike_ = false;
            }
        }
        return std::move(out_);
    }

  private:
    char next() const { return p_ + 1 < s_.size() ? s_[p_ + 1] : '\0'; }

    static bool iequals(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
        return true;
    }

    // After a placeholder or literal: when it was the pattern of a LIKE and nothing but the
    // end of the comparison follows, name the empty escape.
    void afterOperand() {
        bool wasPattern = afterLike_;
        afterLike_ = false;
        if (!wasPattern) return;
        size_t q = p_;
        while (true) {
            while (q < s_.size() && std::isspace(static_cast<unsigned char>(s_[q]))) ++q;
            if (q + 1 < s_.size() && s_[q] == '-' && s_[q + 1] == '-') {
                while (q < s_.size() && s_[q] != '\n') ++q;
                continue;
            }
            if (q + 1 < s_.size() && s_[q] == '/' && s_[q + 1] == '*') {
                size_t end = s_.find("*/", q + 2);
                q = end == std::string_view::npos ? s_.size() : end + 2;
                continue;
            }
            break;
        }
        bool ends = q >= s_.size() || s_[q] == ')' || s_[q] == ',' || s_[q] == ';';
        if (!ends && identStart(s_[q])) {
            size_t e = q;
            while (e < s_.size() && identChar(s_[e])) ++e;
            ends = !iequals(s_.substr(q, e - q), "ESCAPE");
        }
        if (ends) out_.text += " ESCAPE ''";
    }

    void copyQuoted(char quote, bool backslashEscapes) {
        size_t b = p_++;
        while (p_ < s_.size()) {
            char c = s_[p_++];
            if (backslashEscapes && c == '\\' && p_ < s_.size()) {
                ++p_;
            } else if (c == quote) {
                if (p_ < s_.size() && s_[p_] == quote) {
                    ++p_;
                } else {
                    break;
                }
            }
        }
        out_.text += s_.substr(b, p_ - b);
    }

    void copyLineComment() {
        size_t e = s_.find('\n', p_);
        e = e == std::string_view::npos ? s_.size() : e;
        out_.text += s_.substr(p_, e - p_);
        p_ = e;
    }

    void copyBlockComment() {  // nested, as PostgreSQL reads them
        size_t b = p_;
        p_ += 2;
        int depth = 1;
        while (p_ < s_.size() && depth > 0) {
            if (s_[p_] == '/' && next() == '*') {
                ++depth;
                p_ += 2;
            } else if (s_[p_] == '*' && next() == '/') {
                --depth;
                p_ += 2;
            } else {
                ++p_;
            }
        }
        out_.text += s_.substr(b, p_ - b);
    }

    // $tag$ ... $tag$ (not a $1 parameter, not the '$' inside an identifier).
    bool dollarQuote() {
        if (p_ > 0 && identChar(s_[p_ - 1])) return false;
        size_t e = p_ + 1;
        if (e < s_.size() && identStart(s_[e]))
            while (e < s_.size() && identChar(s_[e]) && s_[e] != '$') ++e;
        if (e >= s_.size() || s_[e] != '$') return false;
        std::string_view tag = s_.substr(p_, e - p_ + 1);
        size_t close = s_.find(tag, e + 1);
        size_t end = close == std::string_view::npos ? s_.size() : close + tag.size();
        out_.text += s_.substr(p_, end - p_);
        p_ = end;
        return true;
    }

    std::string_view s_;
    size_t p_ = 0;
    Rewritten out_;
    bool afterLike_ = false;
};

// ---- values ----------------------------------------------------------------------------------

// Text of a bound value; false for NULL.
bool paramText(const Variant& v, std::string& out) {
    switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            return false;
        case Variant::Kind::Bool:
            // accepted as a boolean and as an integer, as SQLite stores it
            out = *v.get<bool>() ? "1" : "0";
            return true;
        case Variant::Kind::I4:
            out = std::to_string(*v.get<int32_t>());
            return true;
        case Variant::Kind::I8:
            out = std::to_string(*v.get<int64_t>());
            return true;
        case Variant::Kind::R8: {
            double d = *v.get<double>();
            if (std::isnan(d)) {
                out = "NaN";
            } else if (std::isinf(d)) {
                out = d > 0 ? "Infinity" : "-Infinity";
            } else {
                out = shortestText(d);
            }
            return true;
        }
        case Variant::Kind::Cy:
            out = v.get<Currency>()->toString();
            return true;
        case Variant::Kind::Dec:
            // without trailing zeros, so that a whole number also fits an integer column
            out = v.get<Decimal>()->toCanonicalString();
            return true;
        case Variant::Kind::Date:
            out = v.get<Date>()->toSql();
            return true;
        case Variant::Kind::Str:
            out = *v.get<std::string>();
            return true;
        case Variant::Kind::Recordset:
            throw ComError(com::err::kTypeMismatch, "A recordset cannot be a statement value",
                           kSource);
    }
    return false;
}

// How long a statement may go without an answer from the server: SF_DOCKET_STATEMENT_TIMEOUT
// seconds, 300 when unset. Long enough for the largest reports and pricings; a server that says
// nothing for longer is taken for one that will not answer. Read when a session is opened and
// each time the pool hands it out, not for each statement.
std::chrono::seconds statementTimeout() {
    return std::chrono::seconds(settings::number("SF_DOCKET_STATEMENT_TIMEOUT"));
}

// The 0-based index of the parameter that a 42P18 error names ("could not determine data type
// of parameter $2"); SIZE_MAX when the message names none.
size_t untypedParameter(const PGresult* r) {
    const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (!m) return SIZE_MAX;
    const char* dollar = std::strrchr(m, '$');
    if (!dollar || !std::isdigit(static_cast<unsigned char>(dollar[1]))) return SIZE_MAX;
    unsigned long n = std::strtoul(dollar + 1, nullptr, 10);
    return n == 0 || n > 65535 ? SIZE_MAX : static_cast<size_t>(n - 1);
}

// The type a value declares when the server cannot infer one from its place ("? IS NULL").
Oid declaredOid(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Bool:
            return kBool;
        case Variant::Kind::I4:
            return kInt4;
        case Variant::Kind::I8:
            return kInt8;
        case Variant::Kind::R8:
            return kFloat8;
        case Variant::Kind::Cy:
        case Variant::Kind::Dec:
            return kNumeric;
        case Variant::Kind::Date:
            return kTimestamp;
        default:
            return kText;
    }
}

int adoTypeOf(Oid oid) {
    switch (oid) {
        case kNumeric:
            return adNumeric;
        case kInt2:
        case kInt4:
            return adInteger;
        case kInt8:
        case kOid:
            return adBigInt;
        case kFloat4:
        case kFloat8:
            return adDouble;
        case kDate:
        case kTimestamp:
        case kTimestamptz:
            return adDBTimeStamp;
        case kBool:
            return adBoolean;
        default:
            return adVarWChar;
    }
}

int32_t definedSizeOf(Oid oid, int mod) {
    switch (oid) {
        case kVarchar:
        case kBpchar:
            return mod > 4 ? mod - 4 : 0;
        case kNumeric:
            return mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 0;
        case kInt2:
            return 2;
        case kInt4:
        case kFloat4:
            return 4;
        case kInt8:
        case kFloat8:
        case kTimestamp:
        case kTimestamptz:
        case kDate:
            return 8;
        case kBool:
            return 2;
        default:
            return 0;
    }
}

template <class T>
bool parseInt(std::string_view t, T& out) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size();
}

Variant fromText(Oid oid, std::string_view t) {
    switch (oid) {
        case kNumeric: {
            if (auto d = Decimal::parse(t)) return Variant(*d);
            // NaN, infinities, or more digits than a Decimal holds
            return Variant(std::strtod(std::string(t).c_str(), nullptr));
        }
        case kInt2:
        case kInt4: {
            int32_t i = 0;
            if (parseInt(t, i)) return Variant(i);
            break;
        }
        case kInt8:
        case kOid: {
            int64_t i = 0;
            if (parseInt(t, i)) return Variant(i);
            break;
        }
        case kFloat4:
        case kFloat8:
            return Variant(std::strtod(std::string(t).c_str(), nullptr));
        case kBool:
            return Variant(t == "t");
        case kDate:
        case kTimestamp:
        case kTimestamptz: {
            std::string_view day = t;
            if (oid == kTimestamptz) {  // drop the zone: "2024-01-31 10:00:00+01"
                size_t z = day.find_first_of("+-", 19);
                if (z != std::string_view::npos) day = day.substr(0, z);
            }
            try {
                if (auto d = Date::parse(day)) return Variant(*d);
            } catch (const std::exception&) {
            }
            break;  // infinity or a year outside 100..9999: the text as it is
        }
        default:
            break;
    }
    return Variant(std::string(t));
}

// One value of a result: Null, or its text read as its column's type and made the kind the
// statement asked for (`hint`, adEmpty when it asked none).
Variant cellOf(const PGresult* r, int row, int c, Oid oid, int hint) {
    if (PQgetisnull(r, row, c)) return Variant::null();
    Variant v = fromText(
        oid, std::string_view(PQgetvalue(r, row, c), static_cast<size_t>(PQgetlength(r, row, c))));
    return hint != adEmpty ? coerce(std::move(v), hint) : v;
}

// ---- session ---------------------------------------------------------------------------------

class PostgresSession : public Session {
  public:
    explicit PostgresSession(const ConnectionParams& p) {
        const std::vector<Endpoint> hosts = parseDataSource(p.dataSource);
        const Endpoint e = libpqHosts(hosts);
        if (p.catalog.empty())
            fail(
                "Cannot open the PostgreSQL database: no database name (Initial Catalog is "
                "empty)");
        const char* keys[] = {"host",
                              "port",
                              "dbname",
                              "user",
                              "password",
                              "connect_timeout",
                              "client_encoding",
                              "application_name",
                              "options",
                              "target_session_attrs",
                              nullptr};
        const char* values[] = {e.host.c_str(), e.port.empty() ? nullptr : e.port.c_str(),
                                p.catalog.c_str(), p.user.empty() ? nullptr : p.user.c_str(),
                                p.password.empty() ? nullptr : p.password.c_str(), "5", "UTF8",
                                "SF_Docket_Svc",
                                "-c DateStyle=ISO,MDY -c IntervalStyle=postgres "
                                "-c extra_float_digits=1",
                                // of several hosts, the one that takes writes: the primary,
                                // or the standby promoted in its place
                                hosts.size() > 1 ? "read-write" : nullptr, nullptr};
        conn_ = PQconnectdbParams(keys, values, /*expand_dbname=*/0);
        if (!conn_) fail("Cannot connect to PostgreSQL: out of memory");
        PQsetNoticeReceiver(conn_, &PostgresSession::onNotice, this);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string m = oneLine(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            fail("Cannot open database \"" + p.catalog + "\": " + m);
        }
    }

    // Closing the connection rolls back what is open on the server; no round trip that could
    // wait on a server that no longer answers.
    ~PostgresSession() override {
        if (conn_) PQfinish(conn_);
    }

    Backend backend() const override { return Backend::Postgres; }

    std::string quoteIdentifier(std::string_view name) const {
        char* q = PQescapeIdentifier(conn_, name.data(), name.size());
        if (!q) fail("Cannot quote the name: " + oneLine(PQerrorMessage(conn_)));
        std::string out(q);
        PQfreemem(q);
        return out;
    }

    void execute(const Statement& s, Result* result, int64_t* affected) override {
        settle();
        PostgresStatements::Prepared& st = statements_.prepare(open(), s);
        const auto started = std::chrono::steady_clock::now();
        ResultPtr r = answer(statements_.send(open(), st, s));
        if (!succeeded(r.get())) failResult(r.get(), conn_);
        PostgresStatements::executed(st, std::chrono::steady_clock::now() - started);
        if (result) fetch(r.get(), s, *result);
        if (affected) {
            const char* t = PQcmdTuples(r.get());
            int64_t count = 0;
            *affected = t && *t && parseInt(std::string_view(t), count) ? count : 0;
        }
    }

    // The prepared statement runs in libpq's single-row mode: its rows are read off the socket
    // as they are asked for, with the same preparation and plan as execute gives it.
    std::unique_ptr<RowStream> stream(const Statement& s) override {
        settle();
        PostgresStatements::Prepared& st = statements_.prepare(open(), s);
        const bool inTx = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
        const int sent = statements_.send(open(), st, s);
        if (!sent) fail(resultMessage(nullptr, conn_));
        PQsetSingleRowMode(conn_);
        auto rows = std::make_unique<Stream>(*this, s, inTx);
        active_ = rows.get();
        rows->start();
        return rows;
    }

    void executeScript(const std::string& sql) override {
        settle();
        ResultPtr r = answer(PQsendQuery(conn_, sql.c_str()));
        if (!succeeded(r.get())) failResult(r.get(), conn_);
    }

    void begin() override {
        settle();
        run("BEGIN");
    }

    void commit() override {
        settle();
        // A statement that failed inside the transaction has aborted it, and PostgreSQL then
        // answers COMMIT with a rollback. That is a failure, not a success.
        if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            PQclear(PQexec(conn_, "ROLLBACK"));
            fail("The transaction was rolled back: a statement in it failed");
        }
        // A COMMIT that never left is no commit: the server rolls back what a lost connection
        // leaves open.
        const int sent = PQsendQuery(conn_, "COMMIT");
        if (!sent) fail(resultMessage(nullptr, conn_));
        // Once sent, the server may have committed before the answer was lost (the connection
        // ended while the server waited for a synchronous standby, the server died as it
        // answered, no answer came in time): the caller must not take the failure for a change
        // not stored.
        auto mayHaveBeenStored = [](const std::string& why) {
            fail(
                "The changes may have been stored: the connection to the server ended at the "
                "commit (" +
                why + "); look whether they are there before making the call again");
        };
        ResultPtr r;
        try {
            r = answer(sent);
        } catch (const ComError& e) {
            mayHaveBeenStored(e.description());
        }
        if (!succeeded(r.get())) {
            if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
                mayHaveBeenStored(resultMessage(r.get(), conn_));
            failResult(r.get(), conn_);
        }
        if (std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
            fail("The transaction was rolled back by the server");
    }

    void rollback() noexcept override {
        settle();
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
        PQclear(PQexec(conn_, "ROLLBACK"));
    }

    bool healthy() noexcept override {
        timeout_ = statementTimeout();  // the pool hands the session out when it is healthy
        if (active_) return false;
        if (closing_ || !conn_ || PQstatus(conn_) != CONNECTION_OK) return false;
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return false;
        // Nothing is due from the server on an idle session. When it has closed the connection
        // (shut down, terminated the backend, an idle timeout), its farewell and the end of the
        // stream are waiting on the socket: read them without blocking, and libpq marks the
        // connection bad.
        for (int i = 0; i < 4; ++i) {
            pollfd pfd{PQsocket(conn_), POLLIN, 0};
            int ready = ::poll(&pfd, 1, 0);
            if (ready < 0) return false;
            if (ready == 0) break;
            if (pfd.revents & (POLLERR | POLLNVAL)) return false;
            if (!PQconsumeInput(conn_)) return false;
            PQisBusy(conn_);  // parses what arrived: a FATAL message comes in as a notice
            if (closing_ || PQstatus(conn_) != CONNECTION_OK) return false;
        }
        return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

  private:
    // Notices are not shown (CREATE EXTENSION IF NOT EXISTS and the like). A FATAL message
    // that arrives on an idle session is the server's farewell before it closes the
    // connection ("terminating connection due to administrator command").
    static void onNotice(void* self, const PGresult* r) {
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity &&
            (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
            static_cast<PostgresSession*>(self)->closing_ = true;
    }

    // The answer to what was just sent, as PQexec gives it (the last result), waited for at most
    // the statement timeout. A server that has not answered by then may never answer (it hangs,
    // or the network to it is gone): the session is closed, so that it is never handed out
    // again, and the statement fails.
    // Waits until the server's next result is in, at most the statement timeout; a server that
    // does not answer in that time loses its session (which cannot be trusted after).
    void awaitInput() {
        // the answer is in already (most rows of a stream read in single-row mode): no wait to
        // time, so the clock is not asked
        if (!PQisBusy(conn_)) return;
        const auto limit = timeout_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (PQisBusy(conn_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd pfd{PQsocket(conn_), POLLIN, 0};
            const int ready =
                left > 0 ? ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)))
                         : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                PQfinish(conn_);
                conn_ = nullptr;
                fail("The PostgreSQL server did not answer within " +
                     std::to_string(limit.count()) +
                     " s (SF_DOCKET_STATEMENT_TIMEOUT); the session was closed");
            }
            if (!PQconsumeInput(conn_)) break;
        }
    }

    ResultPtr answer(int sent) {
        if (!conn_)
            fail(
                "The session was closed after a statement that the PostgreSQL server did not "
                "answer");
        if (!sent) return ResultPtr(nullptr);
        awaitInput();
        PGresult* last = nullptr;
        while (PGresult* next = PQgetResult(conn_)) {
            PQclear(last);
            last = next;
        }
        return ResultPtr(last);
    }

    // The connection, for a statement about to be sent.
    PGconn* open() const {
        if (!conn_)
            fail(
                "The session was closed after a statement that the PostgreSQL server did not "
                "answer");
        return conn_;
    }

    void run(const char* sql) {
        ResultPtr r = answer(PQsendQuery(conn_, sql));
        if (!succeeded(r.get())) failResult(r.get(), conn_);
    }

    static void fetch(const PGresult* r, const Statement& s, Result& out) {
        int cols = PQnfields(r);
        int rows = PQntuples(r);
        std::vector<Oid> oids(static_cast<size_t>(cols));
        std::vector<int> hints(static_cast<size_t>(cols), adEmpty);
        out.fields.resize(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            size_t i = static_cast<size_t>(c);
            oids[i] = PQftype(r, c);
            if (i < s.columnTypes.size()) hints[i] = s.columnTypes[i];
            auto& f = out.fields[i];
            f.name = PQfname(r, c);
            f.type = hints[i] != adEmpty ? hints[i] : adoTypeOf(oids[i]);
            f.definedSize = definedSizeOf(oids[i], PQfmod(r, c));
        }
        if (!out.sink) out.rows.reserve(out.rows.size() + static_cast<size_t>(rows));
        std::vector<Variant> values;
        for (int row = 0; row < rows; ++row) {
            values.assign(static_cast<size_t>(cols), Variant());
            for (int c = 0; c < cols; ++c) {
                size_t i = static_cast<size_t>(c);
                values[i] = cellOf(r, row, c, oids[i], hints[i]);
            }
            if (out.sink)
                out.sink(values);
            else
                out.rows.push_back(std::move(values));
        }
    }

    // Waits for the next result of what was sent, at most the statement timeout (see answer).
    PGresult* nextResult() {
        if (!conn_) return nullptr;
        awaitInput();
        return PQgetResult(conn_);
    }

    // A statement being read forward in single-row mode. Nothing else can be sent on the
    // session until its last result has been read: a statement that must run meanwhile first
    // reads the rest of it into memory (settle). Closed early, it cancels the statement, or
    // inside a transaction (which a cancel would abort) reads it to its end.
    class Stream : public RowStream {
      public:
        Stream(PostgresSession& session, const Statement& s, bool inTx)
            : session_(session), sql_(s.sql), hints_(s.columnTypes), inTx_(inTx) {}
        ~Stream() override {
            if (session_.active_ == this) session_.active_ = nullptr;
            if (done_ || !session_.conn_) return;
            try {
                if (!inTx_) {
                    if (PGcancel* c = PQgetCancel(session_.conn_)) {
                        char why[256];
                        PQcancel(c, why, sizeof why);
                        PQfreeCancel(c);
                    }
                }
                while (PGresult* r = session_.nextResult()) PQclear(r);
            } catch (...) {
                // a session that did not answer is closed already
            }
        }
        void start() { readOne(buffered_); }
        const std::vector<FieldInfo>& fields() const override { return fields_; }
        bool next(std::vector<std::vector<Variant>>& rows, size_t max) override {
            rows.clear();
            if (at_ < buffered_.size()) {
                while (rows.size() < max && at_ < buffered_.size())
                    rows.push_back(std::move(buffered_[at_++]));
                if (at_ == buffered_.size()) {
                    buffered_ = {};
                    at_ = 0;
                }
                return true;
            }
            if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
            while (!done_ && rows.size() < max) readOne(rows);
            return !rows.empty();
        }
        // The rest of the rows into memory, so that the session is free; a failure is raised
        // when the reader reaches it.
        void drain() noexcept {
            try {
                while (!done_) readOne(buffered_);
            } catch (...) {
                failed_ = std::current_exception();
            }
        }

      private:
        // The whole read counts towards the statement's plan choice, as an execute's does.
        void end() {
            done_ = true;
            if (session_.active_ == this) session_.active_ = nullptr;
            session_.statements_.executed(sql_, std::chrono::steady_clock::now() - started_);
        }
        void readOne(std::vector<std::vector<Variant>>& into) {
            ResultPtr r(session_.nextResult());
            if (!r) return end();
            const ExecStatusType status = PQresultStatus(r.get());
            if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
                if (!described_) describe(r.get());
                if (status == PGRES_SINGLE_TUPLE) {
                    into.push_back(rowOf(r.get(), 0));
                    return;
                }
                while (PGresult* rest = session_.nextResult()) PQclear(rest);
                return end();
            }
            std::string m = resultMessage(r.get(), session_.conn_);
            if (conflictState(r.get())) com::markTransactionConflict();
            r.reset();
            while (PGresult* rest = session_.nextResult()) PQclear(rest);
            end();
            fail(m);
        }
        void describe(const PGresult* r) {
            const int cols = PQnfields(r);
            oids_.resize(static_cast<size_t>(cols));
            hints_.resize(static_cast<size_t>(cols), adEmpty);
            fields_.resize(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) {
                size_t i = static_cast<size_t>(c);
                oids_[i] = PQftype(r, c);
                auto& f = fields_[i];
                f.name = PQfname(r, c);
                f.type = hints_[i] != adEmpty ? hints_[i] : adoTypeOf(oids_[i]);
                f.definedSize = definedSizeOf(oids_[i], PQfmod(r, c));
            }
            described_ = true;
        }
        std::vector<Variant> rowOf(const PGresult* r, int row) const {
            std::vector<Variant> values(oids_.size());
            for (size_t i = 0; i < oids_.size(); ++i)
                values[i] = cellOf(r, row, static_cast<int>(i), oids_[i], hints_[i]);
            return values;
        }

        PostgresSession& session_;
        std::string sql_;
        std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
        std::vector<int> hints_;
        bool inTx_;
        std::vector<Oid> oids_;
        std::vector<FieldInfo> fields_;
        bool described_ = false;
        bool done_ = false;
        std::vector<std::vector<Variant>> buffered_;
        size_t at_ = 0;
        std::exception_ptr failed_;
    };

    // Frees the session of a forward read that is still pending, before anything else is sent.
    void settle() noexcept {
        if (active_) active_->drain();
    }

    Stream* active_ = nullptr;
    PGconn* conn_ = nullptr;
    bool closing_ = false;
    std::chrono::seconds timeout_ = statementTimeout();  // see statementTimeout
    PostgresStatements statements_{[this](int sent) { return answer(sent).release(); }};
};

}  // namespace

// ---- statements ------------------------------------------------------------------------------

PostgresStatements::Prepared& PostgresStatements::prepare(PGconn* conn, const Statement& s) {
    auto it = cache_.find(s.sql);
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= kMaxCachedStatements && PQtransactionStatus(conn) != PQTRANS_INERROR) {
        PQclear(PQexec(conn, "DEALLOCATE ALL"));
        cache_.clear();
    }
    auto run = [&](const char* sql) {
        ResultPtr r(await_(PQsendQuery(conn, sql)));
        if (!succeeded(r.get())) failResult(r.get(), conn);
    };
    Rewritten rw = Rewriter(s.sql).run();
    Prepared p;
    p.name = "sf_" + std::to_string(++serial_);
    p.params = rw.params;
    // Inside a transaction a failed PREPARE would abort it; the savepoint keeps a statement
    // that cannot be prepared (or must be prepared again with declared types) from taking
    // the whole transaction down with it.
    bool inTx = PQtransactionStatus(conn) == PQTRANS_INTRANS;
    if (inTx) run("SAVEPOINT sf_prepare");
    ResultPtr r(await_(PQsendPrepare(conn, p.name.c_str(), rw.text.c_str(), rw.params, nullptr)));
    // A placeholder whose type nothing around it tells ("? IS NULL"): the server names it,
    // and it alone takes the kind of the value at hand; the server still infers the others
    // (0). Each round declares one more, so there are at most as many rounds as values.
    std::vector<Oid> types;
    for (int round = 0; round < rw.params && !succeeded(r.get()) && sqlState(r.get()) == "42P18" &&
                        static_cast<int>(s.params.size()) == rw.params;
         ++round) {
        size_t i = untypedParameter(r.get());
        if (types.empty()) types.assign(s.params.size(), 0);
        if (i < types.size() && types[i] == 0) {
            types[i] = declaredOid(s.params[i]);
        } else {
            // a message that names no parameter (or one declared already): every
            // placeholder still untyped takes the kind of its value, once
            for (size_t k = 0; k < types.size(); ++k)
                if (types[k] == 0) types[k] = declaredOid(s.params[k]);
            round = rw.params;
        }
        if (inTx) run("ROLLBACK TO SAVEPOINT sf_prepare");
        r.reset(
            await_(PQsendPrepare(conn, p.name.c_str(), rw.text.c_str(), rw.params, types.data())));
    }
    if (!types.empty()) p.types = std::move(types);
    if (!succeeded(r.get())) {
        std::string m = resultMessage(r.get(), conn);
        if (inTx && PQstatus(conn) == CONNECTION_OK) {
            PQclear(PQexec(conn, "ROLLBACK TO SAVEPOINT sf_prepare"));
            PQclear(PQexec(conn, "RELEASE SAVEPOINT sf_prepare"));
        }
        fail(m);
    }
    if (inTx) run("RELEASE SAVEPOINT sf_prepare");
    p.text = std::move(rw.text);
    return cache_.emplace(s.sql, std::move(p)).first->second;
}

int PostgresStatements::send(PGconn* conn, const Prepared& p, const Statement& s) const {
    const int n = p.params;
    if (n != static_cast<int>(s.params.size()))
        fail("Statement expects " + std::to_string(n) + " parameters, " +
             std::to_string(s.params.size()) + " given");
    std::vector<std::string> texts(static_cast<size_t>(n));
    std::vector<const char*> values(static_cast<size_t>(n), nullptr);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        if (paramText(s.params[i], texts[i])) values[i] = texts[i].c_str();
    return p.planEachTime
               ? PQsendQueryParams(conn, p.text.c_str(), n,
                                   p.types.empty() ? nullptr : p.types.data(), values.data(),
                                   nullptr, nullptr, 0)
               : PQsendQueryPrepared(conn, p.name.c_str(), n, values.data(), nullptr, nullptr, 0);
}

void PostgresStatements::executed(Prepared& p, std::chrono::steady_clock::duration took) {
    if (p.planEachTime) return;
    if (took >= kSlow) {
        p.planEachTime = true;
        return;
    }
    if (p.runs >= kTimedRuns) return;
    p.fastest = std::min(p.fastest, took);
    if (++p.runs == kTimedRuns && p.fastest >= kPlanEachTimeAfter) p.planEachTime = true;
}

void PostgresStatements::executed(const std::string& sql,
                                  std::chrono::steady_clock::duration took) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) executed(it->second, took);
}

std::unique_ptr<Session> openPostgresSession(const ConnectionParams& p) {
    return std::make_unique<PostgresSession>(p);
}

std::string quotePostgresIdentifier(Session& session, std::string_view name) {
    auto* pg = dynamic_cast<PostgresSession*>(&session);
    if (!pg) fail("Not a PostgreSQL session");
    return pg->quoteIdentifier(name);
}

void registerPostgresProvider() {
    registerProvider(kPrefix, [](const ConnectionParams& p) -> std::unique_ptr<Session> {
        return std::make_unique<PostgresSession>(p);
    });
}

}  // namespace sf::ado

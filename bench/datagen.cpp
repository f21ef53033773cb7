// Writes a coherent account database for the benchmarks at a given scale, into SQLite or
// PostgreSQL, the same rows for the same seed on both.
//
//   datagen --sqlite DIR --account NAME [--scale F] [--seed N] [--replace]
//   datagen --postgres postgres://HOST:PORT --login U --password-file F --account NAME ...
//   datagen ... --account NAME --copy-of SOURCE      (a copy of an existing account)
//   datagen ... --account NAME --register-only       (only its registry key, for a moved server)
//
// At scale 1: 1,000,000 daily work reports over two years against 100,000 work bills of about
// 10,000 order lines, 500 work centres (paid by time and by piece, priority methods 0 to 3),
// 50,000 items each with a routing of about ten processes, 50,000 employees in 100
// departments and 200,000 distinct worker lists; every report's lot is taken over by a report
// of the next process of its order line. A small share of rows points at master data that is
// missing (order lines, items, centres, routing processes), so the inner joins of the reports
// have something to leave out. The reports are priced as the wage pricing method would price
// them. The account's registry key goes into the file that SF_DOCKET_REGISTRY names, and the
// users of the standard fixture are added, with "bench" holding every right.
//
// Rows go in with prepared statements in one transaction (SQLite) or COPY (PostgreSQL); the
// secondary indexes are dropped before the load and built again after it.

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench_data.h"
#include "db/account.h"
#include "platform/ado/sqlite_support.h"
#include "platform/ado/variant.h"
#include "platform/com/error.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace sf::bench {
namespace {

// ---- deterministic random numbers ------------------------------------------------------------

// xoshiro256** seeded through splitmix64; one stream per table, so that a change to one table's
// rows does not shift the others.
class Rng {
  public:
    // The seed is multiplied by an odd constant and the stream is added, so streams 1 and 2 of one
    // seed start from different values of x. Four splitmix outputs of successive x then fill the
    // state. They come from distinct inputs through a one-to-one mixing, so they differ from each
    // other and the state cannot be all zero, which next() would never leave.
    Rng(uint64_t seed, uint64_t stream) {
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + stream;
        for (auto& s : s_) s = splitmix(x);
    }
    // The result is taken from s_[1] before the state moves, and t saves the shifted s_[1] before
    // the XOR steps overwrite it. The updates feed one another, so reordering them gives another
    // sequence and other data for the same seed.
    uint64_t next() {
        uint64_t r = rotl(s_[1] * 5, 7) * 9;
        uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return r;
    }
    // Uniform in [0, n).
    int64_t below(int64_t n) {
        __extension__ using u128 = unsigned __int128;
        // Takes the high 64 bits of the 128-bit product, which scales the draw to the range
        // without a division. A draw of 2^63 with n = 10 gives 5. Each call uses exactly one draw
        // whatever n is. n must be positive: it is converted to unsigned, so a negative value
        // would become a huge range.
        return static_cast<int64_t>((static_cast<u128>(next()) * static_cast<uint64_t>(n)) >> 64);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
    // True with probability percent / 100.
    bool percent(int64_t p) { return below(100) < p; }

  private:
    // k must lie between 1 and 63, since a shift by 64 is undefined. The callers pass 7 and 45.
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    // x is taken by reference and moves on with each call, which is how one x yields four
    // different state words in the constructor.
    static uint64_t splitmix(uint64_t& x) {
        uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t s_[4];
};

// ---- rows and where they go ------------------------------------------------------------------

// One value of a row: null, an integer, an exact decimal (mantissa and scale) or text.
struct Cell {
    // The kind decides which of the other fields count: num for Int and Dec, scale for Dec alone,
    // text for Text. A default cell is null.
    enum class Kind { Null, Int, Dec, Text } kind = Kind::Null;
    int64_t num = 0;
    int scale = 0;
    // A view, not a copy: the characters must live until Sink::row returns. Temporaries written
    // inside the braces of a row({...}) call do, because they last to the end of the full
    // expression.
    std::string_view text;

    Cell() = default;
    // The constructors are implicit on purpose of use: a row is written as a braced list that
    // mixes numbers, strings and Cell::dec values, and each element converts by itself.
    Cell(int64_t v) : kind(Kind::Int), num(v) {}
    Cell(int v) : kind(Kind::Int), num(v) {}
    Cell(std::string_view t) : kind(Kind::Text), text(t) {}
    Cell(const std::string& t) : kind(Kind::Text), text(t) {}
    Cell(const char* t) : kind(Kind::Text), text(t) {}
    // The value is mantissa / 10^scale, so dec(1505, 2) is 15.05. Keeping the integer form leaves
    // the value exact until a sink writes it.
    static Cell dec(int64_t mantissa, int scale) {
        Cell c;
        c.kind = Kind::Dec;
        c.num = mantissa;
        c.scale = scale;
        return c;
    }
};
const Cell kNull{};

// Gives 1 for n = 0. Results fit in 64 bits up to n = 18; the scales used here go no higher than
// 4.
int64_t pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Receives one table at a time: begin, then any number of row calls, then end, before the next
// begin. The cells of a row are matched to the columns by position, so both lists must have the
// same length and order.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void begin(const std::string& table, std::initializer_list<const char*> columns) = 0;
    virtual void row(std::initializer_list<Cell> cells) = 0;
    virtual void end() = 0;
    // Runs on over all tables and is not reset by begin, so after the generator has finished it is
    // the total that the program reports.
    int64_t rows = 0;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

class SqliteSink : public Sink {
  public:
    explicit SqliteSink(sqlite3* db) : db_(db) {}
    // Releases the statement when an exception leaves a table half written. After a normal end()
    // the pointer is null, and finalizing null does nothing.
    ~SqliteSink() override { sqlite3_finalize(st_); }

    void begin(const std::string& table, std::initializer_list<const char*> columns) override {
        // Builds the column list and the parameter marks side by side. For MF_Shop the text
        // becomes INSERT INTO MF_Shop (ID, Name) VALUES (?, ?). Names are pasted in unquoted, so
        // they have to be plain identifiers.
        std::string sql = "INSERT INTO " + table + " (";
        std::string marks;
        for (const char* c : columns) {
            // An empty marks string means that this is the first column, which takes no comma
            // before it.
            if (!marks.empty()) sql += ", ", marks += ", ";
            sql += c;
            marks += "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_finalize(st_);
        st_ = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            fail("Cannot prepare the insert into " + table + ": " + sqlite3_errmsg(db_));
        table_ = table;
    }

    void row(std::initializer_list<Cell> cells) override {
        int i = 0;
        for (const Cell& c : cells) {
            // SQLite numbers its parameters from 1, hence the step before the bind.
            ++i;
            switch (c.kind) {
                case Cell::Kind::Null:
                    sqlite3_bind_null(st_, i);
                    break;
                case Cell::Kind::Int:
                    sqlite3_bind_int64(st_, i, c.num);
                    break;
                case Cell::Kind::Dec: {
                    // as the provider binds a decimal: whole numbers as integers
                    int64_t p = pow10(c.scale);
                    // 2500 at scale 2 is stored as the integer 25, while 1234 at scale 2 is stored
                    // as the double 12.34.
                    if (c.num % p == 0)
                        sqlite3_bind_int64(st_, i, c.num / p);
                    else
                        sqlite3_bind_double(st_, i,
                                            static_cast<double>(c.num) / static_cast<double>(p));
                    break;
                }
                case Cell::Kind::Text:
                    // SQLITE_STATIC makes SQLite use the caller's characters without copying them.
                    // That holds because the step below runs before row returns and the next row
                    // binds every parameter again before it steps.
                    sqlite3_bind_text64(st_, i, c.text.data(), c.text.size(), SQLITE_STATIC,
                                        SQLITE_UTF8);
                    break;
            }
        }
        if (sqlite3_step(st_) != SQLITE_DONE)
            fail("Cannot insert into " + table_ + ": " + sqlite3_errmsg(db_));
        // Makes the statement ready for the next row. The old bindings stay in place, which does
        // no harm as long as each row supplies a cell for every column.
        sqlite3_reset(st_);
        ++rows;
    }

    void end() override {
        sqlite3_finalize(st_);
        st_ = nullptr;
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    std::string table_;
};

// Writes the text format of COPY: tabs between columns, a newline after each row. Between begin
// and end the connection is in copy mode and can run no other command.
class PgSink : public Sink {
  public:
    explicit PgSink(PGconn* c) : conn_(c) {}

    void begin(const std::string& table, std::initializer_list<const char*> columns) override {
        std::string sql = "COPY " + table + " (";
        bool first = true;
        for (const char* c : columns) {
            if (!first) sql += ", ";
            sql += c;
            first = false;
        }
        sql += ") FROM STDIN";
        PGresult* r = PQexec(conn_, sql.c_str());
        // PGRES_COPY_IN means that the server now waits for data; any other status means that the
        // statement was refused, for example for an unknown column.
        bool ok = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!ok) fail("Cannot copy into " + table + ": " + PQerrorMessage(conn_));
        table_ = table;
        buf_.clear();
    }

    void row(std::initializer_list<Cell> cells) override {
        bool first = true;
        char num[48];
        for (const Cell& c : cells) {
            if (!first) buf_ += '\t';
            first = false;
            switch (c.kind) {
                case Cell::Kind::Null:
                    // Backslash-N is the null mark of the COPY text format. A text cell holding
                    // the same two characters is not mistaken for it, since its backslash is
                    // doubled below.
                    buf_ += "\\N";
                    break;
                case Cell::Kind::Int:
                    buf_ += std::to_string(c.num);
                    break;
                case Cell::Kind::Dec: {
                    int64_t p = pow10(c.scale);
                    // The sign is printed apart from the digits, because integer division would
                    // lose it for small values: -5 at scale 2 has a whole part of 0 and must come
                    // out as -0.05. The fraction is padded to the scale, so 1505 gives 15.05 and
                    // not 15.5.
                    int64_t a = c.num < 0 ? -c.num : c.num;
                    if (c.scale == 0)
                        std::snprintf(num, sizeof num, "%s%lld", c.num < 0 ? "-" : "",
                                      static_cast<long long>(a));
                    else
                        std::snprintf(num, sizeof num, "%s%lld.%0*lld", c.num < 0 ? "-" : "",
                                      static_cast<long long>(a / p), c.scale,
                                      static_cast<long long>(a % p));
                    buf_ += num;
                    break;
                }
                case Cell::Kind::Text:
                    for (char ch : c.text) {
                        // These four characters have a meaning in the COPY text format: unescaped,
                        // a tab would start a new column and a newline a new row.
                        switch (ch) {
                            case '\\':
                                buf_ += "\\\\";
                                break;
                            case '\t':
                                buf_ += "\\t";
                                break;
                            case '\n':
                                buf_ += "\\n";
                                break;
                            case '\r':
                                buf_ += "\\r";
                                break;
                            default:
                                buf_ += ch;
                        }
                    }
                    break;
            }
        }
        buf_ += '\n';
        ++rows;
        // Sends the data in pieces of about 1 MiB, so that the memory used does not grow with the
        // table. The test comes after a complete row, and end() sends what is left.
        if (buf_.size() >= (1u << 20)) flush();
    }

    void end() override {
        flush();
        // Ends the data stream, after which the server gives its verdict on the whole table. A row
        // it rejects may therefore be reported here and not at the row call that wrote it.
        if (PQputCopyEnd(conn_, nullptr) != 1)
            fail("Cannot end the copy into " + table_ + ": " + PQerrorMessage(conn_));
        // The first result carries the outcome. The results after it must be read up to the null
        // one before the connection accepts another command, so the status is kept in ok and
        // raised after that.
        PGresult* r = PQgetResult(conn_);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
        if (!ok) fail("Cannot copy into " + table_ + ": " + PQerrorMessage(conn_));
    }

  private:
    void flush() {
        if (buf_.empty()) return;
        if (PQputCopyData(conn_, buf_.data(), static_cast<int>(buf_.size())) != 1)
            fail("Cannot copy into " + table_ + ": " + PQerrorMessage(conn_));
        buf_.clear();
    }

    PGconn* conn_;
    std::string table_;
    std::string buf_;
};

// ---- the data --------------------------------------------------------------------------------

constexpr std::array kSurnames{"Wang", "Li",  "Zhang", "Liu", "Chen", "Yang", "Huang",
                               "Zhao", "Wu",  "Zhou",  "Xu",  "Sun",  "Ma",   "Zhu",
                               "Hu",   "Guo", "He",    "Gao", "Lin",  "Luo"};
constexpr std::array kGivenNames{"Wei", "Fang", "Na",  "Min", "Jing", "Jun",
                                 "Yan", "Tao",  "Hui", "Lei", "Bo",   "Ming"};
constexpr std::array kProcNames{
    "Cutting",   "Turning", "Milling",    "Drilling", "Grinding",  "Boring",  "Tapping",
    "Deburring", "Welding", "Bending",    "Stamping", "Painting",  "Plating", "Heat treatment",
    "Assembly",  "Testing", "Inspection", "Packing",  "Polishing", "Riveting"};
constexpr std::array kNouns{"Shaft",    "Bracket", "Gear",   "Housing", "Flange",     "Bearing cap",
                            "Spindle",  "Cover",   "Plate",  "Bushing", "Valve body", "Pulley",
                            "Coupling", "Lever",   "Sleeve", "Frame"};
constexpr std::array kMeasures{"PCS", "SET", "KG", "M"};
constexpr std::array kBatchQty{1, 10, 50, 100};

// What the reports need to price work again after SF_Center is written. payMode 0 pays by time at
// priceCents, payMode 1 pays by piece at the price of the process.
struct Centre {
    int payMode;
    int64_t priceCents;  // price per unit of time, 2 places
};
struct Process {
    int64_t centre;  // index into the centres, or -1 for a centre that does not exist
    int number;      // ProcID = number * 10
    // Price per piece with 2 places, used when the centre pays by piece.
    int64_t priceCents;
};
// A slice of the one flat list of processes: a routing with firstProcess 12 and processes 3 owns
// the entries 12, 13 and 14.
struct Routing {
    size_t firstProcess;
    int processes;
};
struct Line {
    int64_t order;  // MF_Order number
    int sort;       // SortID
    int64_t artId;  // may name no item
    int64_t route;  // routing index its work bills come from
    bool planned;   // the item exists and has a plan record with that routing
    bool written;   // the MF_OrdDetail row exists
    // Counted in days from the first day of the data, as an index for day().
    int begDay;
};
// Its place in the list is its identity: the bill at index b is written with ID b + 1. Bills of
// one line stand next to each other in process order, and reports() depends on this.
struct Bill {
    // Index into the lines, from 0.
    int64_t line;
    int64_t process;  // index into the processes, or -1 for a process missing in the routing
    int position;     // position of the process in the routing, from 0
    int day;
};

std::string procId(int number) {
    // Number 3 gives "030" and number 12 gives "120". All results are multiples of ten, so the
    // code "999" used for a missing process can never match a real one.
    return numbered("", static_cast<int64_t>(number) * 10, 3);
}

const char* procName(int64_t route, int number) {
    // Computed without a random draw, so the process table and the work bills reach the same name
    // independently. Route 2 with number 3 gives 17, "Packing". A routing has at most 15 processes
    // and there are 20 names, so no name repeats within a routing.
    return kProcNames[static_cast<size_t>(route * 7 + number) % kProcNames.size()];
}

// Round half away from zero from `from` places to `to` places, for non-negative mantissas.
int64_t roundTo(int64_t mantissa, int from, int to) {
    // Adding half the divisor before the division does the rounding. From 4 places to 2 the
    // divisor is 100: 12349 gives 123 and 12350 gives 124. from must not be smaller than to; when
    // they are equal the value is unchanged.
    int64_t p = pow10(from - to);
    return (mantissa + p / 2) / p;
}

// Fills the tables through the sink and keeps in memory what later tables must agree with: prices,
// routings, plan records, order lines and bills. It never reads back from the database, which is
// why one generator serves both sinks.
class Generator {
  public:
    Generator(Sink& sink, double scale, uint64_t seed)
        : sink_(sink), counts_(Counts::at(scale)), codes_(counts_), seed_(seed) {
        ado::Date first = ado::Date::fromParts(kFirstYear, 1, 1);
        // Formats each day once, since a million reports use the same few hundred dates. The 60
        // days past the period hold the end dates: an order line starts at day 699 at the latest
        // and ends up to 40 days later, at 739, below the 790 entries made.
        for (int d = 0; d < kDays + 60; ++d) days_.push_back(ado::Date{first.value + d}.toSql());
    }

    // The order matters. employees() fills the worker lists, centres() the prices and routings()
    // the processes; items() then fills the plan records from which orders() takes its routes, and
    // reports() uses all of these together with the lines and bills.
    void run() {
        shops();
        departments();
        employees();
        centres();
        routings();
        items();
        orders();
        reports();
        users();
    }

  private:
    // at() raises on a day outside the prepared range instead of reading past the end.
    const std::string& day(int d) const { return days_.at(static_cast<size_t>(d)); }
    std::string centreCode(int64_t index) const {
        // a missing centre gets a code past the last one
        return index < 0 ? codes_.centre(counts_.centres + 1) : codes_.centre(index + 1);
    }

    void shops() {
        sink_.begin("MF_Shop", {"ID", "Name"});
        for (int64_t s = 1; s <= counts_.shops; ++s)
            sink_.row({numbered("S", s, 2), "Workshop " + numbered("", s, 2)});
        sink_.end();
    }

    void departments() {
        sink_.begin("FD_Dept", {"ID", "Name"});
        for (int t = 1; t <= kTopDepts; ++t) {
            // A department is named by position: "03" is a top-level one and "0305" its fifth
            // child. With ten of each, 110 rows are written.
            std::string top = numbered("", t, 2);
            sink_.row({top, "Division " + top});
            for (int c = 1; c <= kSubDepts; ++c) {
                std::string id = top + numbered("", c, 2);
                sink_.row({id, "Section " + id});
            }
        }
        sink_.end();
    }

    void employees() {
        // The number is the stream of this table. The worker lists below go on drawing from the
        // same stream, so a change in the draws per employee changes the lists as well.
        Rng rng(seed_, 1);
        sink_.begin("HR_EmpBase", {"ID", "Name", "DeptID"});
        for (int64_t e = 1; e <= counts_.employees; ++e) {
            // (one draw per statement, so that the order of the draws is fixed)
            std::string name = kSurnames[static_cast<size_t>(rng.below(kSurnames.size()))];
            name += " ";
            name += kGivenNames[static_cast<size_t>(rng.below(kGivenNames.size()))];
            // one in a hundred employees has no department row
            std::string dept = "9999";
            // The two draws for the department are skipped for an employee who keeps "9999", a
            // code that departments() does not write.
            if (!rng.percent(1)) {
                dept = numbered("", rng.range(1, kTopDepts), 2);
                dept += numbered("", rng.range(1, kSubDepts), 2);
            }
            sink_.row({codes_.employee(e), name, dept});
        }
        sink_.end();

        // Worker lists: every employee alone, then crews of two to four; now and then a code
        // that is no employee (a temporary worker).
        std::unordered_set<std::string> seen;
        lists_.reserve(static_cast<size_t>(counts_.lists));
        for (int64_t e = 1; e <= counts_.employees; ++e) {
            // The single employees come first, so the list at index e - 1 is employee e alone.
            // Counts::at keeps the number of lists at or above the number of employees, so they
            // all fit.
            lists_.push_back(codes_.employee(e));
            seen.insert(lists_.back());
        }
        // Goes on until enough distinct lists exist, as duplicates are dropped. Even at the
        // smallest size this ends soon: 20 employees form 400 ordered pairs, and 20 more lists are
        // wanted.
        while (static_cast<int64_t>(lists_.size()) < counts_.lists) {
            int64_t r = rng.below(10);
            // Of ten equally likely values six give a crew of two, three a crew of three and one a
            // crew of four. The members are drawn independently, so one worker can occur twice,
            // and the same pair in the other order counts as another list.
            int crew = r < 6 ? 2 : r < 9 ? 3 : 4;
            std::string list;
            for (int m = 0; m < crew; ++m) {
                if (m) list += '/';
                list += rng.percent(1) ? numbered("T", rng.range(1, 999), 3)
                                       : codes_.employee(rng.range(1, counts_.employees));
            }
            // The set stores its own copy, so the list can be moved away once it has proved to be
            // new.
            if (seen.insert(list).second) lists_.push_back(std::move(list));
        }
    }

    void centres() {
        Rng rng(seed_, 2);
        sink_.begin("SF_Center", {"ID", "Name", "ShopID", "PayMode", "Price", "Priority", "Labor",
                                  "FixFee", "VarFee"});
        for (int64_t c = 0; c < counts_.centres; ++c) {
            // Pay mode and priority both follow the index, so centres paid by time have priority 0
            // or 2 and those paid by piece 1 or 3. The price runs from 15.00 to 45.00 in steps of
            // 0.05.
            Centre ce{static_cast<int>(c % 2), rng.range(300, 900) * 5};
            centres_.push_back(ce);
            // Several draws may stand in one braced list, because C++ evaluates its elements from
            // left to right. The same draws as ordinary function arguments would have no fixed
            // order.
            sink_.row({codes_.centre(c + 1), "Work centre " + codes_.centre(c + 1),
                       numbered("S", rng.range(1, counts_.shops), 2), ce.payMode,
                       Cell::dec(ce.priceCents, 2), static_cast<int>(c % 4),
                       Cell::dec(rng.range(2000, 6000), 2), Cell::dec(rng.range(100, 1000), 2),
                       Cell::dec(rng.range(50, 500), 2)});
        }
        sink_.end();
    }

    void routings() {
        Rng rng(seed_, 3);
        sink_.begin("SF_Routing", {"ID", "Name", "BatchQty"});
        for (int64_t r = 0; r < counts_.items; ++r) {
            // Index 0 is routing 1, so routings 1, 1001, 2001 and so on have one process; the
            // others get 5 to 15.
            int n = r % kSingleProcessEvery == 0 ? 1 : static_cast<int>(rng.range(5, 15));
            // Must come before the loop appends the processes: the current size of the list is
            // then the index of the first one.
            routings_.push_back({processes_.size(), n});
            for (int p = 1; p <= n; ++p) {
                // one process in two hundred runs in a centre that does not exist (never the
                // process of a one-process routing, whose cost analysis gives one row)
                int64_t centre = rng.below(counts_.centres);
                // The test of n comes first, so a one-process routing makes no draw here.
                if (n > 1 && rng.below(200) == 0) centre = -1;
                processes_.push_back({centre, p, rng.range(10, 500)});
            }
            sink_.row({codes_.routing(r + 1), "Routing " + codes_.routing(r + 1),
                       kBatchQty[static_cast<size_t>(rng.below(kBatchQty.size()))]});
        }
        sink_.end();

        // The processes are written in a second pass because a sink takes one table at a time.
        // Times are drawn here and are not kept, as no later table needs them.
        sink_.begin("SF_Process", {"RouteID", "ProcID", "ProcName", "CenterID", "SetupTime",
                                   "WorkTime", "EngNum", "EmpNum", "Price"});
        for (size_t r = 0; r < routings_.size(); ++r) {
            std::string route = codes_.routing(static_cast<int64_t>(r) + 1);
            for (int p = 0; p < routings_[r].processes; ++p) {
                const Process& pr = processes_[routings_[r].firstProcess + static_cast<size_t>(p)];
                sink_.row({route, procId(pr.number), procName(static_cast<int64_t>(r), pr.number),
                           centreCode(pr.centre), Cell::dec(rng.range(1000, 20000), 4),
                           Cell::dec(rng.range(100, 10000), 4), rng.range(1, 3), rng.range(1, 4),
                           Cell::dec(pr.priceCents, 2)});
            }
        }
        sink_.end();
    }

    void items() {
        Rng rng(seed_, 4);
        sink_.begin("FD_Article", {"ID", "ArtCode", "Name", "MeasID", "CateID"});
        for (int64_t i = 1; i <= counts_.items; ++i) {
            std::string cate = numbered("", rng.range(1, kTopCategories), 2);
            cate += numbered("", rng.range(1, kSubCategories), 2);
            std::string name = kNouns[static_cast<size_t>(rng.below(kNouns.size()))];
            name += " " + numbered("", i, 6);
            sink_.row({i, codes_.item(i), name,
                       kMeasures[static_cast<size_t>(rng.below(kMeasures.size()))], cate});
        }
        sink_.end();

        // Plan records: one item in fifty has none; one in twenty shares another item's
        // routing (so some routings are used by no item); one in ten is not of plan type 2.
        plan_.assign(static_cast<size_t>(counts_.items) + 1, -1);
        sink_.begin("FD_ArtPlan", {"ID", "RouteID", "Type"});
        for (int64_t i = 1; i <= counts_.items; ++i) {
            bool none = i % 50 == 0;
            // The items 1, 1001, 2001 and so on are held back from sharing, so each keeps its own
            // one-process routing. Item 1 is the one the per-call benchmark asks for.
            bool shares = !none && (i - 1) % kSingleProcessEvery != 0 && rng.percent(5);
            int64_t route = shares ? rng.below(counts_.items) : i - 1;
            // The entry in plan_ stays at -1, by which orders() knows that this item cannot be
            // ordered.
            if (none) continue;
            plan_[static_cast<size_t>(i)] = route;
            sink_.row({i, codes_.routing(route + 1), i % 10 == 7 ? 1 : 2});
        }
        sink_.end();

        sink_.begin("FD_ArtCost", {"ID", "SelfLabor", "SelfOverhead"});
        for (int64_t i = 1; i <= counts_.items; ++i)
            if (i % 100 != 99) sink_.row({i, Cell::dec(0, 2), Cell::dec(0, 2)});
        sink_.end();
    }

    // Orders of two lines each; each line's work bills are the processes of its item's routing,
    // dispatched one day after the other.
    void orders() {
        Rng rng(seed_, 5);
        int64_t lineNo = 0;
        // Adds whole lines until the wanted number of bills is reached. The inner loop stops at
        // exactly that number, so the last line may have fewer bills than its routing has
        // processes.
        while (static_cast<int64_t>(bills_.size()) < counts_.bills) {
            Line l{};
            l.order = lineNo / 2 + 1;
            l.sort = static_cast<int>(lineNo % 2) + 1;
            if (rng.below(200) == 0) {
                // an item that is not in the item master
                l.artId = counts_.items + 1 + lineNo;
                l.route = rng.below(counts_.items);
                l.planned = false;
            } else {
                // Draws again until the item has a plan record. One item in fifty has none, so a
                // repeat is rare. The route comes from the plan and may be that of another item.
                do l.artId = rng.range(1, counts_.items);
                while (plan_[static_cast<size_t>(l.artId)] < 0);
                l.route = plan_[static_cast<size_t>(l.artId)];
                l.planned = true;
            }
            // A line that is not written keeps its order and its work bills, so those bills point
            // at a missing order line.
            l.written = rng.below(200) != 0;
            l.begDay = static_cast<int>(rng.below(kDays - 30));
            const Routing& r = routings_[static_cast<size_t>(l.route)];
            for (int p = 0; p < r.processes && static_cast<int64_t>(bills_.size()) < counts_.bills;
                 ++p) {
                // one work bill in two hundred names a process its routing does not have
                int64_t proc = rng.below(200) == 0 ? -1 : static_cast<int64_t>(r.firstProcess) + p;
                // Position and process are stored apart: a bill whose process is missing still
                // knows its place in the routing, from which its centre, its name and its
                // neighbours are taken.
                bills_.push_back({lineNo, proc, p, std::min(l.begDay + p, kDays - 1)});
            }
            lines_.push_back(l);
            ++lineNo;
        }

        sink_.begin("MF_Order", {"BillID", "ShopID", "Checker"});
        for (int64_t o = 1; o <= lines_.back().order; ++o) {
            std::string shop = numbered("S", rng.range(1, counts_.shops), 2);
            if (rng.percent(90))
                sink_.row({codes_.order(o), shop, numbered("checker", rng.range(1, 9), 1)});
            else
                sink_.row({codes_.order(o), shop, kNull});
        }
        sink_.end();

        sink_.begin("MF_OrdDetail",
                    {"BillID", "SortID", "ArtID", "Qty", "BegDate", "EndDate", "EndFlag",
                     "SerialNo", "Memo", "InQty", "MateDesc", "ProcDesc"});
        for (size_t i = 0; i < lines_.size(); ++i) {
            const Line& l = lines_[i];
            // The serial number is made from the line's index, so a skipped line leaves a gap in
            // the numbers and does not shift those after it.
            if (!l.written) continue;
            int64_t qty = rng.range(5, 100) * 10;
            sink_.row({codes_.order(l.order), std::to_string(l.sort), l.artId, Cell::dec(qty, 0),
                       day(l.begDay), day(l.begDay + static_cast<int>(rng.range(10, 40))),
                       rng.percent(70) ? 0 : 1, numbered("SN", static_cast<int64_t>(i) + 1, 7),
                       kNull, Cell::dec(rng.below(qty), 0), "Standard material",
                       "Standard routing"});
        }
        sink_.end();

        sink_.begin("SF_WkBill", {"ID",       "BillID",  "SortID",     "CenterID",   "ProcID",
                                  "ProcName", "Qty",     "BeginDate",  "EndDate",    "SetupTime",
                                  "Worktime", "Memo",    "ArriveTime", "PrevCenter", "NextCenter",
                                  "Priority", "EndFlag", "ProcTime",   "ProcCount",  "PlanEmpNum"});
        for (size_t b = 0; b < bills_.size(); ++b) {
            const Bill& bi = bills_[b];
            const Line& l = lines_[static_cast<size_t>(bi.line)];
            const Routing& r = routings_[static_cast<size_t>(l.route)];
            // Looked up by position and not by bi.process, which may be -1.
            const Process& own = processes_[r.firstProcess + static_cast<size_t>(bi.position)];
            // Gives the centre of the process before or after this one, or null at either end of
            // the routing. The code is put in a member string because the cell merely views it.
            // There are two slots, as both neighbours are alive in the same row.
            auto neighbour = [&](int pos, int slot) -> Cell {
                if (pos < 0 || pos >= r.processes) return kNull;
                centreScratch_[slot] =
                    centreCode(processes_[r.firstProcess + static_cast<size_t>(pos)].centre);
                return Cell(std::string_view(centreScratch_[slot]));
            };
            std::string centre = centreCode(own.centre);
            std::string proc = bi.process < 0 ? std::string("999") : procId(own.number);
            int64_t procTime = rng.percent(10) ? 0 : rng.range(1, 20);
            sink_.row({static_cast<int64_t>(b) + 1,
                       codes_.order(l.order),
                       std::to_string(l.sort),
                       centre,
                       proc,
                       procName(l.route, own.number),
                       Cell::dec(rng.range(0, 500), 0),
                       day(bi.day),
                       day(bi.day + 5),
                       Cell::dec(rng.range(10, 200), 2),
                       Cell::dec(rng.range(50, 2000), 2),
                       kNull,
                       Cell::dec(rng.range(0, 10000), 2),
                       neighbour(bi.position - 1, 0),
                       neighbour(bi.position + 1, 1),
                       Cell::dec(0, 0),
                       rng.percent(80) ? 0 : 1,
                       Cell::dec(procTime, 0),
                       Cell::dec(rng.range(1, 5), 0),
                       static_cast<int>(rng.range(1, 3))});
        }
        sink_.end();
    }

    // Ten reports per work bill or so, one per lot; a lot of a line goes through its processes
    // in order, so each report (but those of the first process) names the report of the
    // previous process of the same lot as the one its material came from.
    void reports() {
        Rng rng(seed_, 6);
        sink_.begin("SF_WkDaily", {"ID", "Date", "CenterID", "WkBillID", "Qty", "WsQty", "UseTime",
                                   "Worker", "Memo", "Checker", "MakerName", "PayMode", "Price",
                                   "Amt", "TaxAmt", "TaxRate", "LotNo", "LastWkID", "LastLotNo"});
        // Spreads the reports evenly and gives the remainder to the first bills. With 405 reports
        // and 40 bills each gets 10 and the first five get 11, so the sum is exactly the wanted
        // count.
        int64_t perBill = counts_.reports / static_cast<int64_t>(bills_.size());
        int64_t extra = counts_.reports % static_cast<int64_t>(bills_.size());
        int64_t id = 0;
        std::string lot, centre;
        // the first reports take every worker list once, in shuffled order, so that all of
        // them occur; the rest draw at random
        std::vector<uint32_t> order(static_cast<size_t>(counts_.lists));
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        // A Fisher-Yates shuffle from the back: each place swaps with a random place at or before
        // it, so every index stays in the list exactly once.
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[static_cast<size_t>(rng.below(static_cast<int64_t>(i)))]);
        for (size_t b = 0; b < bills_.size(); ++b) {
            const Bill& bi = bills_[b];
            const Line& l = lines_[static_cast<size_t>(bi.line)];
            const Routing& r = routings_[static_cast<size_t>(l.route)];
            const Process& own = processes_[r.firstProcess + static_cast<size_t>(bi.position)];
            // True when the bill before this one belongs to the same line, which makes it the bill
            // of the previous process. The first bill of a line has nothing to follow.
            bool follows = bi.position > 0 && b > 0 && bills_[b - 1].line == bi.line;
            int64_t lots = perBill + (static_cast<int64_t>(b) < extra ? 1 : 0);
            centre = centreCode(own.centre);
            for (int64_t k = 0; k < lots; ++k) {
                // Made from the line and the lot number and not from the bill, so all bills of a
                // line share their lots: the first lot of the first line is "L000001-01" in every
                // process.
                lot = numbered("L", bi.line + 1, 6) + "-" + numbered("", k + 1, 2);
                int64_t qty = rng.range(10, 100);
                int64_t useTime = rng.range(1, 32) * 25;  // quarter hours, 2 places
                int64_t taxRate = rng.percent(80) ? 17 : 13;
                // priced as the wage pricing would: by time at the centre's price, by piece at
                // the price of the process in the item's routing when everything is there
                Cell payMode, price, amt, taxAmt;
                if (own.centre >= 0) {
                    const Centre& ce = centres_[static_cast<size_t>(own.centre)];
                    // -1 stands for "not priced". Pay mode, price and both amounts then stay null
                    // together. This happens for a missing centre, or for piecework whose order
                    // line, plan record or process is missing.
                    int64_t a = -1;
                    if (ce.payMode == 0) {
                        // Two factors with 2 places give a product with 4, rounded back to 2. A
                        // use time of 1.25 at 15.10 is 125 * 1510 = 188750, which becomes 1888, or
                        // 18.88.
                        a = roundTo(useTime * ce.priceCents, 4, 2);
                        price = Cell::dec(ce.priceCents, 2);
                    } else if (l.planned && l.written && bi.process >= 0) {
                        // The quantity is whole, so the product has 2 places already and needs no
                        // rounding: 40 pieces at 1.25 give 5000, or 50.00.
                        a = qty * own.priceCents;
                        price = Cell::dec(own.priceCents, 2);
                    }
                    if (a >= 0) {
                        payMode = Cell(ce.payMode);
                        amt = Cell::dec(a, 2);
                        // The rate is a whole percentage, which adds two places. For an amount of
                        // 18.88 at 17 percent, 1888 * 17 = 32096 becomes 321, or 3.21. It is taken
                        // from the rounded amount.
                        taxAmt = Cell::dec(roundTo(a * taxRate, 4, 2), 2);
                    }
                }
                // Lots follow each other a day apart. Reports that would pass the end of the
                // period are put on its last day.
                int d = std::min(bi.day + static_cast<int>(k), kDays - 1);
                ++id;
                // In the LastWkID column b needs no correction: bills are numbered from 1, so the
                // index of this bill is the ID of the one before it. Earlier bills never have
                // fewer lots than later ones, so the previous bill has a report for the same lot.
                sink_.row(
                    {id, day(d), centre, static_cast<int64_t>(b) + 1, Cell::dec(qty, 0),
                     Cell::dec(rng.percent(90) ? 0 : rng.range(1, 3), 0), Cell::dec(useTime, 2),
                     lists_[id <= counts_.lists ? order[static_cast<size_t>(id - 1)]
                                                : static_cast<size_t>(rng.below(counts_.lists))],
                     kNull, numbered("QC", rng.range(1, 10), 2),
                     numbered("maker", rng.range(1, 40), 2), payMode, price, amt, taxAmt,
                     Cell::dec(taxRate, 0), lot, follows ? Cell(static_cast<int64_t>(b)) : kNull,
                     follows ? Cell(std::string_view(lot)) : kNull});
            }
        }
        sink_.end();
    }

    void users() {
        struct User {
            const char* id;
            const char* lang;
            std::vector<const char*> rights;
        };
        // The sets of rights differ so that calls can be made with and without a given right.
        // "nobody" gets a user row but no right row, and "tw" differs from "clerk" in its language
        // alone.
        const std::vector<User> users{
            {kUser, "", {"SF10", "SF0801", "SF0201", "SF0202", "FD0132"}},
            {"reader", "", {"SF10"}},
            {"clerk", "", {"SF10", "SF0801"}},
            {"router", "", {"SF10", "SF0201", "SF0202"}},
            {"costs", "", {"SF10", "FD0132"}},
            {"nobody", "", {}},
            {"tw", "T", {"SF10", "SF0801"}},
        };
        sink_.begin("SM_User", {"ID", "Name", "Lang"});
        for (const User& u : users) sink_.row({u.id, u.id, u.lang});
        sink_.end();
        sink_.begin("SM_UserRight", {"UserID", "RightID"});
        for (const User& u : users)
            for (const char* r : u.rights) sink_.row({u.id, r});
        sink_.end();
    }

    // Borrowed, not owned: the sink must outlive the generator.
    Sink& sink_;
    // Declared before codes_, which is built from it. Members are initialized in the order of
    // their declaration, so swapping the two would hand codes_ unset counts.
    Counts counts_;
    Codes codes_;
    uint64_t seed_;
    std::vector<std::string> days_;
    std::vector<std::string> lists_;
    std::vector<Centre> centres_;
    std::vector<Routing> routings_;
    std::vector<Process> processes_;
    std::vector<int64_t> plan_;  // routing index per item ID, -1 without a plan record
    std::vector<Line> lines_;
    std::vector<Bill> bills_;
    std::string centreScratch_[2];
};

// ---- backends --------------------------------------------------------------------------------

struct Options {
    std::string sqliteDir;
    std::string postgres;
    std::string login;
    std::string passwordFile;
    std::string account = "bench";
    std::string copyOf;
    double scale = 1.0;
    uint64_t seed = 1;
    bool replace = false;
    bool registerOnly = false;
};

// Runs one or more statements separated by semicolons and raises on the first error. The message
// is copied before its buffer is freed, as fail does not return.
void execSqlite(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        fail(m);
    }
}

// The secondary indexes of the schema, as (name, CREATE statement).
std::vector<std::pair<std::string, std::string>> sqliteIndexes(sqlite3* db) {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3_stmt* st = nullptr;
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have no SQL text and cannot be
    // dropped, so they are left out. The list is read completely and the statement finalized
    // before a caller changes the schema.
    sqlite3_prepare_v2(db,
                       "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                       "NULL ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return out;
}

std::string sqlitePath(const Options& o, const std::string& account) {
    return (std::filesystem::absolute(o.sqliteDir) / (account + ".db")).string();
}

void removeSqlite(const std::string& path) {
    // The write-ahead log and its shared-memory file belong to the database beside them; left
    // behind, they would be taken for those of the new file. A file that does not exist is simply
    // passed over.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

int64_t generateSqlite(const Options& o) {
    std::string path = sqlitePath(o, o.account);
    if (o.replace) removeSqlite(path);
    db::createSqliteAccount(std::filesystem::absolute(o.sqliteDir).string(), o.account);
    sqlite3* db = ado::openDatabase(path, false);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> guard(db, sqlite3_close_v2);
    // Set before BEGIN, since SQLite does not change synchronous inside a transaction. With it
    // off, writes do not wait for the disk. A negative cache size is in KiB, so this is 256 MiB.
    execSqlite(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -262144");
    // The CREATE statements have to be saved before the drops, because the schema table is where
    // they come from.
    auto indexes = sqliteIndexes(db);
    for (const auto& [name, sql] : indexes) execSqlite(db, "DROP INDEX " + name);
    execSqlite(db, "BEGIN");
    SqliteSink sink(db);
    Generator(sink, o.scale, o.seed).run();
    // One sorted build over the finished table costs less than updating every index for each
    // inserted row.
    for (const auto& [name, sql] : indexes) execSqlite(db, sql);
    execSqlite(db, "COMMIT");
    // Gathers the statistics by which the planner chooses its indexes, so it has to follow both
    // the load and the index builds.
    execSqlite(db, "ANALYZE");
    // Moves the contents of the write-ahead log into the main file and cuts the log to zero
    // length, so the database file is complete by itself.
    execSqlite(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    return sink.rows;
}

void copySqlite(const Options& o) {
    std::string from = sqlitePath(o, o.copyOf), to = sqlitePath(o, o.account);
    // A copy replaces the target in any case; --replace is not consulted here.
    removeSqlite(to);
    sqlite3* src = ado::openDatabase(from, false);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> g1(src, sqlite3_close_v2);
    sqlite3* dst = ado::openDatabase(to, true);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> g2(dst, sqlite3_close_v2);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) fail(std::string("Cannot copy the database: ") + sqlite3_errmsg(dst));
    // -1 copies all pages in one step. The backup is finished before the result is tested, so it
    // is released on failure too, and the message is made from the saved rc.
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) fail(std::string("Cannot copy the database: ") + sqlite3_errstr(rc));
}

std::string readPassword(const std::string& file) {
    // No file means an empty password, which is the usual case for SQLite.
    if (file.empty()) return "";
    std::ifstream in(file);
    if (!in) fail("Cannot read the password file " + file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

struct PgTarget {
    std::string host, port;
};

PgTarget parsePostgres(const std::string& url) {
    const std::string scheme = "postgres://";
    if (url.rfind(scheme, 0) != 0) fail("--postgres takes postgres://HOST[:PORT]");
    std::string rest = url.substr(scheme.size());
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return {rest, "5432"};
    return {rest.substr(0, colon), rest.substr(colon + 1)};
}

using PgPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;

PgPtr pgConnect(const Options& o, const std::string& password, const std::string& database) {
    PgTarget t = parsePostgres(o.postgres);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
    const char* values[] = {t.host.c_str(),   t.port.c_str(), database.c_str(), o.login.c_str(),
                            password.c_str(), "UTF8",         nullptr};
    // libpq returns an object even for a failed connection. It has to be finished as well, and it
    // holds the error text, so it gets its owner before the status is tested.
    PgPtr c(PQconnectdbParams(keys, values, 0), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        fail("Cannot connect to the PostgreSQL server: " + std::string(PQerrorMessage(c.get())));
    PQsetNoticeProcessor(
        c.get(), [](void*, const char*) {}, nullptr);  // "does not exist, skipping"
    return c;
}

void execPg(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    PQclear(r);
    // Both statuses count as success, because the setval calls are SELECTs that return a row. The
    // result is cleared first; the error text belongs to the connection and is still there.
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fail(PQerrorMessage(c));
}

std::string pgIdent(const std::string& name) {
    // Quoting keeps the case of the name and permits characters such as a hyphen. A quotation mark
    // would end the identifier early, so it is refused.
    if (name.find('"') != std::string::npos) fail("An account name may not contain '\"'");
    return "\"" + name + "\"";
}

int64_t generatePostgres(const Options& o, const std::string& password) {
    if (o.replace) {
        // A database cannot be dropped over a connection to itself, so this goes through the
        // "postgres" database. The connection closes at the end of the block, before the account
        // is created.
        PgPtr admin = pgConnect(o, password, "postgres");
        execPg(admin.get(), "DROP DATABASE IF EXISTS " + pgIdent(o.account));
    }
    db::createPostgresAccount(o.postgres, o.login, password, o.account);
    PgPtr c = pgConnect(o, password, o.account);
    std::vector<std::pair<std::string, std::string>> indexes;
    // An index that backs a constraint has the same name as the constraint and cannot be dropped
    // by DROP INDEX, so the query leaves it out. The others are saved with the definition that
    // builds them again.
    PGresult* r = PQexec(c.get(),
                         "SELECT i.indexname, i.indexdef FROM pg_indexes i WHERE i.schemaname = "
                         "'public' AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conname "
                         "= i.indexname) ORDER BY i.indexname");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        PQclear(r);
        fail(PQerrorMessage(c.get()));
    }
    for (int i = 0; i < PQntuples(r); ++i)
        indexes.emplace_back(PQgetvalue(r, i, 0), PQgetvalue(r, i, 1));
    PQclear(r);
    // The drops, the load and the builds form one transaction, so a failure in between rolls back
    // to the empty schema with its indexes in place.
    execPg(c.get(), "BEGIN");
    for (const auto& [name, def] : indexes) execPg(c.get(), "DROP INDEX " + pgIdent(name));
    PgSink sink(c.get());
    Generator(sink, o.scale, o.seed).run();
    for (const auto& [name, def] : indexes) execPg(c.get(), def);
    // the identity columns continue after the rows written with explicit IDs
    for (const char* t : {"fd_article", "sf_wkbill", "sf_wkdaily"})
        execPg(c.get(), std::string("SELECT setval(pg_get_serial_sequence('") + t +
                            "', 'id'), (SELECT COALESCE(MAX(id), 0) + 1 FROM " + t + "), false)");
    execPg(c.get(), "COMMIT");
    execPg(c.get(), "ANALYZE");
    return sink.rows;
}

void copyPostgres(const Options& o, const std::string& password) {
    PgPtr admin = pgConnect(o, password, "postgres");
    execPg(admin.get(), "DROP DATABASE IF EXISTS " + pgIdent(o.account));
    // The server copies the template as a whole, with its indexes and statistics, so no ANALYZE
    // follows. It refuses while another session is connected to the source. CREATE DATABASE cannot
    // run inside a transaction, so each statement is sent alone.
    execPg(admin.get(), "CREATE DATABASE " + pgIdent(o.account) + " TEMPLATE " + pgIdent(o.copyOf));
}

void registerAccount(const Options& o, const std::string& password) {
    std::string file = registry::registryFilePath();
    // Without the variable nothing is written; the default path is not used for the key of a
    // benchmark account.
    if (!std::getenv(registry::kRegistryPathVariable))
        fail("SF_DOCKET_REGISTRY names no registry file for the account's key");
    // For SQLite the server is the directory and not the file: the benchmarks add the account name
    // and ".db" themselves. The path is absolute, so it holds from any working directory.
    std::string server = !o.sqliteDir.empty()
                             ? "sqlite:" + std::filesystem::absolute(o.sqliteDir).string()
                             : o.postgres;
    // The file is loaded, changed and saved as a whole, so the keys of other accounts, such as the
    // source of a copy, are carried over.
    auto reg = registry::RegFile::load(file);
    std::string key = "SoftWare\\Hollowmere\\Crestline\\" + o.account;
    reg.setString(key, "Server", server);
    reg.setString(key, "UserID", o.login);
    reg.setString(key, "PWD", password);
    reg.save(file);
}

int run(int argc, char** argv) {
    Options o;
    CLI::App app{"Writes an account database for the benchmarks."};
    app.add_option("--sqlite", o.sqliteDir, "directory of the SQLite account file");
    app.add_option("--postgres", o.postgres, "PostgreSQL server, postgres://HOST:PORT");
    app.add_option("--login", o.login, "PostgreSQL login");
    app.add_option("--password-file", o.passwordFile, "file whose first line is the password");
    app.add_option("--account", o.account, "account (database) name")->capture_default_str();
    app.add_option("--scale", o.scale, "multiplies every count (1: 1,000,000 reports)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", o.seed, "seed of the random numbers")->capture_default_str();
    app.add_option("--copy-of", o.copyOf, "copy this account's database instead of generating");
    app.add_flag("--replace", o.replace, "replace an existing database of that name");
    app.add_flag("--register-only", o.registerOnly,
                 "only write the account's registry key (the server moved)");
    // This macro returns from run by itself, with the library's exit code, on --help or on
    // arguments it cannot parse.
    CLI11_PARSE(app, argc, argv);
    // The two are equal when both are missing or both are given, and either way the target would
    // be unclear.
    if (o.sqliteDir.empty() == o.postgres.empty()) {
        std::fprintf(stderr, "datagen: give exactly one of --sqlite DIR and --postgres URL\n");
        return 2;
    }
    std::string password = readPassword(o.passwordFile);
    auto t0 = std::chrono::steady_clock::now();
    int64_t rows = 0;
    // Returns before any database is opened, so the server need not be reachable.
    if (o.registerOnly) {
        registerAccount(o, password);
        return 0;
    }
    if (!o.copyOf.empty()) {
        if (!o.sqliteDir.empty())
            copySqlite(o);
        else
            copyPostgres(o, password);
    } else if (!o.sqliteDir.empty()) {
        rows = generateSqlite(o);
    } else {
        rows = generatePostgres(o, password);
    }
    // Comes last, so the key is written only once the database is complete; a run that failed
    // earlier leaves the registry as it was.
    registerAccount(o, password);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.copyOf.empty())
        std::fprintf(stderr, "datagen: %s: %lld rows at scale %g in %.1f s\n", o.account.c_str(),
                     static_cast<long long>(rows), o.scale, secs);
    else
        std::fprintf(stderr, "datagen: %s: copied from %s in %.1f s\n", o.account.c_str(),
                     o.copyOf.c_str(), secs);
    return 0;
}

}  // namespace
}  // namespace sf::bench

int main(int argc, char** argv) {
    try {
        // A wrong choice of target returns 2 from run, while an exception from the work is printed
        // below and ends in 1, so a script can tell a usage error from a failed load.
        return sf::bench::run(argc, argv);
    } catch (const sf::com::ComError& e) {
        std::fprintf(stderr, "datagen: %s\n", e.description().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "datagen: %s\n", e.what());
    }
    return 1;
}

// A large call body costs the host its parse only while someone waits for the answer: a client
// that leaves during the parse, or a stop, ends it; a stop ends `sf_docket serve` within its
// grace period, whatever it was doing (measured on the process itself, its CPU time in
// /proc/PID/stat); and a recordset argument is refused where it passes what its records hold.
// Over real sockets, on both backends.

#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The CPU time the process has used, in clock ticks (user and system).
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // the fields after the command's name, which is in parentheses
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Waits until the process has used no CPU for a while (or `limit` has passed); its ticks then.
long cpuOnceQuiet(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    long last = cpuTicks(pid);
    int still = 0;
    while (Clock::now() < until && still < 3) {
        std::this_thread::sleep_for(100ms);
        const long now = cpuTicks(pid);
        still = now - last <= 1 ? still + 1 : 0;
        last = now;
    }
    return last;
}

// An EditWkPrice call whose recordset is as large as the bounds of a call take: `rows` records
// of `fields` numbers.
std::string largeCall(const std::string& token, size_t rows, size_t fields) {
    std::string body = "{\"args\":{\"vrstDetail\":{\"fields\":[";
    for (size_t f = 0; f < fields; ++f)
        body += std::string(f ? "," : "") + "{\"name\":\"" +
                (f == 0 ? std::string("ID") : "F" + std::to_string(f)) + "\",\"type\":3}";
    body += "],\"rows\":[";
    std::string row = "[1";
    for (size_t f = 1; f < fields; ++f) row += ",0";
    row += "]";
    for (size_t r = 0; r < rows; ++r) body += (r ? "," : "") + row;
    body += "]}}}";
    return "POST /v1/call/SF_Docket_Svc.SF_DocketE/EditWkPrice HTTP/1.1\r\nHost: t\r\n"
           "Authorization: Bearer " +
           token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class ParseStop : public DbTest {
  protected:
    // `sf_docket serve` with `extra` options, and a token of the reader (who may not edit
    // wages: the method, once it runs, refuses at once, so that what a call costs is its body).
    Process start(const std::vector<std::string>& extra = {}) {
        siblings::users::setPassword(db(), "reader", "pw-reader");
        key_ = Environment::get().dir() + "/parse-stop-" + db() + ".key";
        fs::remove(key_);
        host::TokenKey::writeNewFile(key_);
        port_ = freePort();
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:" + std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        Process p = spawn(args, key_);
        httplib::Client c("127.0.0.1", port_);
        EXPECT_EQ(waitForHealth(c), 200) << Process::read(p.err);
        token_ = login(c, db(), "reader", "pw-reader");
        EXPECT_FALSE(token_.empty());
        return p;
    }
    int port_ = 0;
    std::string key_, token_;
};

TEST_P(ParseStop, AClientThatLeavesDuringItsCallsParseCostsTheHostNoMoreOfIt) {
    Process host = start();
    const std::string request = largeCall(token_, 100000, 30);

    // what the call costs when its client waits for the answer
    long before = cpuOnceQuiet(host.pid, 2000ms);
    {
        RawSocket s(port_);
        s.send(request);
        RawResponse r = s.receive(30000ms);
        ASSERT_EQ(r.status(), 200) << r.text.substr(0, 300);
    }
    const long waited = cpuOnceQuiet(host.pid, 10000ms) - before;
    ASSERT_GT(waited, 20) << "the call is too cheap on this machine to tell anything";

    // a client that sends the same and goes while it is parsed
    before = cpuOnceQuiet(host.pid, 2000ms);
    {
        RawSocket s(port_);
        s.send(request);
        std::this_thread::sleep_for(20ms);
    }
    const long left = cpuOnceQuiet(host.pid, 10000ms) - before;
    EXPECT_LT(left, waited / 3) << "ticks: " << waited << " for the answered call, " << left
                                << " for the one whose client left";
    std::printf("host CPU: %ld ticks for the answered call, %ld for the one whose client left\n",
                waited, left);

    // and the call was not run: the access log says what became of it
    ::kill(host.pid, SIGTERM);
    EXPECT_EQ(host.wait(), 0);
    const std::string log = Process::read(host.out);
    EXPECT_NE(log.find("EditWkPrice account=" + db() + " user=reader status=499"),
              std::string::npos)
        << log;
}

TEST_P(ParseStop, AStopDuringTheParseOfTheLargestBodyEndsTheHostWithinItsGrace) {
    Process host = start({"--stop-grace", "2"});
    // as large as the bounds take: a record count and field count each at their most
    const std::string request = largeCall(token_, 100000, 64);
    ASSERT_LT(request.size(), size_t{16} << 20);
    auto s = std::make_unique<RawSocket>(port_);
    s->send(request);
    // the client reads its answer and goes, as a client does
    RawResponse r;
    std::thread reader([&] {
        r = s->receive(5000ms);
        s.reset();
    });
    std::this_thread::sleep_for(50ms);
    const auto t0 = Clock::now();
    ::kill(host.pid, SIGTERM);
    EXPECT_EQ(host.wait(), 0) << Process::read(host.err);
    const auto took = Clock::now() - t0;
    reader.join();
    EXPECT_LT(took, 2000ms);
    EXPECT_EQ(r.status(), 503) << r.text.substr(0, 300);
    EXPECT_NE(r.text.find("the host is stopping; this call was not run"), std::string::npos);
    std::printf("stopped %.0f ms after SIGTERM\n",
                std::chrono::duration<double, std::milli>(took).count());
}

// Another program holding what a routing update must write, for as long as it lives: the write
// lock of the SQLite file (a python3 process), or an exclusive lock of SF_Process (a libpq
// session).
class Blocker {
  public:
    Blocker(const Account& a, const std::string& sqliteFile) {
        if (a.backend() == Backend::Sqlite) {
            const std::string script = Environment::get().dir() + "/block.py";
            std::ofstream(script) << "import sqlite3, sys\n"
                                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "c.execute('BEGIN IMMEDIATE')\n"
                                     "c.execute(\"UPDATE SF_Process SET Price = 1\")\n"
                                     "print('locked', flush=True)\n"
                                     "sys.stdin.read()\n"
                                     "c.execute('ROLLBACK')\n";
            pipe_ = ::popen(
                ("python3 " + script + " " + sqliteFile + " >" + script + ".out").c_str(), "w");
            for (int i = 0; i < 200 && Process::read(script + ".out") != "locked\n"; ++i)
                std::this_thread::sleep_for(20ms);
            EXPECT_EQ(Process::read(script + ".out"), "locked\n");
            return;
        }
        auto env = [](const char* name, const char* fallback) {
            const char* v = std::getenv(name);
            return v && *v ? v : fallback;
        };
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {
            env("SF_TEST_PG_HOST", "127.0.0.1"), env("SF_TEST_PG_PORT", "5432"), a.name().c_str(),
            env("SF_TEST_PG_USER", "postgres"),  env("SF_TEST_PG_PASSWORD", ""), nullptr};
        pg_ = PQconnectdbParams(keys, values, 0);
        EXPECT_EQ(PQstatus(pg_), CONNECTION_OK) << PQerrorMessage(pg_);
        PQclear(PQexec(pg_, "BEGIN"));
        PGresult* r = PQexec(pg_, "LOCK TABLE SF_Process IN ACCESS EXCLUSIVE MODE");
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
        PQclear(r);
    }
    ~Blocker() {
        if (pipe_) ::pclose(pipe_);  // its standard input ends: it rolls back and goes
        if (pg_) PQfinish(pg_);
    }
    Blocker(const Blocker&) = delete;
    Blocker& operator=(const Blocker&) = delete;

  private:
    FILE* pipe_ = nullptr;
    PGconn* pg_ = nullptr;
};

TEST_P(ParseStop, PastItsGraceAStopEndsTheHostWithoutTheCallsStillRunning) {
    siblings::users::setPassword(db(), "router", "pw-router");
    account->exec("INSERT INTO SF_Center (ID, Labor) VALUES ('C1', 24)");
    account->exec("INSERT INTO SF_Routing (ID, BatchQty) VALUES ('R1', 100)");
    account->exec(
        "INSERT INTO SF_Process (RouteID, ProcID, CenterID, EmpNum, Price, WorkTime) "
        "VALUES ('R1', 'P1', 'C1', 2, 1.2, 7)");
    // a call waits for the other program longer than the grace
    ::setenv("SF_DOCKET_SQLITE_BUSY_TIMEOUT", "30000", 1);
    Process host = start({"--stop-grace", "1"});
    ::unsetenv("SF_DOCKET_SQLITE_BUSY_TIMEOUT");
    httplib::Client c("127.0.0.1", port_);
    const std::string token = login(c, db(), "router", "pw-router");
    ASSERT_FALSE(token.empty());
    {
        Blocker other(*account, Environment::get().dir() + "/" + db() + ".db");
        std::thread caller([&] {
            httplib::Client slow("127.0.0.1", port_);
            slow.set_read_timeout(30, 0);
            slow.Post("/v1/call/SF_Docket_Svc.SF_DocketE/UpdateProcWkTime", bearer(token), "{}",
                      "application/json");
        });
        std::this_thread::sleep_for(500ms);
        const auto t0 = Clock::now();
        ::kill(host.pid, SIGTERM);
        EXPECT_EQ(host.wait(), 1);
        const auto took = Clock::now() - t0;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 2500ms);
        EXPECT_NE(Process::read(host.err).find("calls still running 1 s after the stop are left "
                                               "unfinished"),
                  std::string::npos)
            << Process::read(host.err);
        caller.join();
    }
    // the call left unfinished stored nothing
    EXPECT_EQ(account->scalar("SELECT WorkTime FROM SF_Process").toDouble(), 7.0);
}

TEST_P(ParseStop, ARecordsetPastWhatItsRecordsHoldIsRefusedWithWhatItPasses) {
    siblings::users::setPassword(db(), "router", "pw-router");
    HostSettings settings = TestHost::settings();
    settings.maxRecordsetRows = 5;
    TestHost h(std::move(settings));
    auto c = h.client();
    const std::string token = login(c, db(), "router", "pw-router");
    ASSERT_FALSE(token.empty());
    auto prices = [](int rows, const std::string& route) {
        Json r = Json::array();
        for (int i = 0; i < rows; ++i) r.push_back(Json::array({route, "P1", 2}));
        return Json{{"args",
                     {{"vrstDetail",
                       {{"fields",
                         {{{"name", "RouteID"}, {"type", 202}},
                          {{"name", "ProcID"}, {"type", 202}},
                          {{"name", "Price"}, {"type", 131}}}},
                        {"rows", std::move(r)}}}}}}
            .dump();
    };
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;
    } cases[] = {
        {"as many records as it may have", prices(5, std::string(20, 'R')), 200, "\"result\":true"},
        {"a record too many", prices(6, "R1"), 413,
         "argument vrstDetail has more than 5 rows, more than the host takes in one call"},
        {"a routing longer than its column", prices(1, std::string(21, 'R')), 400,
         "argument vrstDetail, row 1, field \"RouteID\" is a text of 21 characters, more than "
         "the 20 it may have"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto r = c.Post("/v1/call/SF_Docket_Svc.SF_DocketE/UpdateProcPrice", bearer(token), k.body,
                        "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
        const std::string text =
            r->status == 200 ? r->body : bodyJson(r).value("error", std::string());
        EXPECT_NE(text.find(k.message), std::string::npos) << r->body;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ParseStop, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test

// host_large: one large answer over HTTP against the same call made in-process.
//
// SF_Docket.WkDailyQueryRst without filters over March 2024 (a month, as bench_methods takes
// it; --begin and --end give another period): at scale 1 of the benchmark data (bench/datagen)
// about 45,000 rows of 22 columns, some 9 MB of JSON. The account is one that
// datagen made, in the registry that SF_DOCKET_REGISTRY names; its user "bench" is given a
// password for the login.
//   1. in-process: the method called through the class table and dispatch, its result written
//      with formatCall, as JSON and as CSV (and, for comparison only, the JSON gzipped);
//   2. over HTTP: `sf_docket serve` runs as a process of its own; one keep-alive connection
//      posts the call asking for JSON, for JSON with Accept-Encoding: gzip, for CSV, and for
//      JSON lines gzipped (as the web console asks), and reads each answer to its last byte,
//      noting when its head came. Before every request the host's peak memory is set
//      back to its resident memory (/proc/PID/clear_refs), so that VmHWM after the answer less
//      VmRSS before it is what that answer took.
// Every answer over HTTP is checked against formatCall's text (decompressed where gzipped, and
// after the byte order mark of CSV), so a fast wrong answer cannot pass. It prints the best
// time of REPETITIONS of each (in-process and HTTP in turns), the CPU time each side spent on
// it (wall time above CPU time is waiting: on a busy machine, for a processor), the largest
// memory growth after the first call (which also fills the connection's page cache), and the
// verdicts: time to the last byte at most 1.5 times the in-process call of the same format,
// the host's growth at most twice the answer.
//
//   host_large --account NAME [--begin 2024-03-01] [--end 2024-03-31] [--repetitions 5]
//              [--threads N] [--keep DIR] [--verbose] [--smoke]

#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "frame/sf_docket.h"
#include "host_process.h"
#include "platform/ado/provider.h"
#include "platform/com/object.h"
#include "siblings/siblings.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"
#include "wire/output.h"

namespace {

using Clock = std::chrono::steady_clock;
using sf::wire::Json;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kPassword = "large-answer-password";
constexpr const char* kProgId = "SF_Docket_Svc.SF_Docket";
constexpr const char* kMethod = "WkDailyQueryRst";
constexpr double kTimeBar = 1.5, kMemoryBar = 2.0;
// an answer the host surely streams: more than its first piece
constexpr size_t kLarge = 1 << 20;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `text` as a gzip stream at the level the host uses.
std::string gzip(std::string_view text) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start gzip");
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip did not finish");
    return out;
}

// The text of a gzip stream, or nullopt when it is not a whole, valid one.
std::optional<std::string> gunzip(std::string_view data) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t at = out.size();
        out.resize(at + std::max<size_t>(data.size() * 4, 1 << 16));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
    return out;
}

// The resident memory of a process once it stops changing (within 2 s), in KiB.
long settledKiB(pid_t pid) {
    long last = sf::bench::procStatusKiB(pid, "VmRSS");
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long now = sf::bench::procStatusKiB(pid, "VmRSS");
        if (std::abs(now - last) < 256) return now;
        last = now;
    }
    return last;
}

struct Case {
    const char* name;
    sf::wire::Format format;
    bool gzip;
};

struct Figures {
    std::vector<double> ms;         // one per repetition
    std::vector<double> headMs;     // until the head of the answer, one per repetition
    long coldKiB = 0;               // the host's growth for the first call (its page cache fills)
    long warmKiB = 0;               // the largest growth of the calls after it
    size_t wireBytes = 0;           // the body as sent (compressed where gzipped)
    std::vector<double> hostCpuMs;  // the host's CPU time for each answer
    std::string problem;            // the first wrong answer
    double best() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"host_large: a large answer over HTTP against the same call in-process"};
    std::string account, keep, begin = "2024-03-01", end = "2024-03-31";
    int repetitions = 5, threads = 0;
    bool smoke = false, verbose = false;
    app.add_option("--account", account, "The benchmark account (made by datagen)")->required();
    app.add_option("--begin", begin, "First day of the reports (default 2024-03-01)");
    app.add_option("--end", end, "Last day of the reports (default 2024-03-31)");
    app.add_option("--repetitions", repetitions, "Calls of each kind (default 5)");
    app.add_option("--threads", threads, "Worker threads of the host (default: its own)");
    app.add_option("--keep", keep, "Work in DIR and keep it (default: a fresh temp directory)");
    app.add_flag("--verbose", verbose, "Print the figures of every repetition");
    app.add_flag("--smoke", smoke,
                 "Only see that it works: the exit status ignores the figures (for CI)");
    CLI11_PARSE(app, argc, argv);
    repetitions = std::max(repetitions, 1);

    fs::path dir = keep.empty()
                       ? fs::temp_directory_path() / ("sf_host_large_" + std::to_string(::getpid()))
                       : fs::path(keep);
    fs::remove_all(dir);
    fs::create_directories(dir);
    sf::frame::initialize();
    sf::siblings::registerSiblings();
    const std::string user = sf::bench::kUser;
    sf::siblings::users::setPassword(account, user, kPassword);

    const sf::com::MethodInfo* m = sf::com::findClass(kProgId)->iface->find(kMethod);
    const Json given{{"vdtmBegin", begin}, {"vdtmEnd", end}};
    Json args = given;
    args["vstrDB"] = account;
    const std::vector<sf::ado::Variant> argv0 = sf::wire::argumentsFromJson(*m, args);
    const pid_t self = ::getpid();

    // In-process: the call and formatCall's text, timed together; and what they took of this
    // process's memory (the result recordset, then the text beside it).
    std::string expectJson, expectCsv, expectLines;
    size_t rows = 0, columns = 0, gzipBytes = 0;
    std::vector<double> inJson, inCsv, inLines, inGzip, inCpuJson, inCpuCsv, inCpuLines;
    // of the last JSON call, when the page cache is full
    long resultKiB = 0, inPeakKiB = 0;
    auto inProcess = [&](sf::wire::Format format) {
        std::string text;
        // what the last call freed goes back to the system first, as the host gives it back
        ::malloc_trim(0);
        const bool measured = sf::bench::resetPeakMemory(self);
        const long before = sf::bench::procStatusKiB(self, "VmRSS");
        const double cpu0 = sf::bench::cpuSeconds(self);
        auto t0 = Clock::now();
        {
            sf::com::CallerScope caller(user);
            auto a = argv0;
            sf::ado::Variant result = sf::com::CreateObject(kProgId).invoke(kMethod, a);
            const long withResult = sf::bench::procStatusKiB(self, "VmRSS");
            text = sf::wire::formatCall(*m, result, a, format);
            const bool csv = format == sf::wire::Format::Csv;
            const bool lines = format == sf::wire::Format::JsonLines;
            (csv ? inCsv : lines ? inLines : inJson).push_back(msSince(t0));
            (csv     ? inCpuCsv
             : lines ? inCpuLines
                     : inCpuJson)
                .push_back((sf::bench::cpuSeconds(self) - cpu0) * 1000);
            if (measured && format == sf::wire::Format::JSON) {
                resultKiB = withResult - before;
                inPeakKiB = sf::bench::procStatusKiB(self, "VmHWM") - before;
            }
            if (auto rs = result.toRecordset()) {
                rows = static_cast<size_t>(rs->recordCount());
                columns = rs->fieldCount();
            }
        }
        return text;
    };

    // Over HTTP: `sf_docket serve` as a process of its own, one keep-alive connection.
    sf::bench::HostProcess host(dir.string(), threads);
    const std::string token = host.login(account, user, kPassword);
    if (token.empty()) {
        std::fprintf(stderr, "host_large: the host did not answer a login\n");
        return 1;
    }
    const long hostStart = settledKiB(host.pid());
    const std::string body = sf::wire::dumpJson(Json{{"args", given}});
    const std::string target = std::string("/v1/call/") + kProgId + "/" + kMethod;
    const Case cases[] = {{"JSON", sf::wire::Format::JSON, false},
                          {"JSON gzip", sf::wire::Format::JSON, true},
                          {"CSV", sf::wire::Format::Csv, false},
                          {"lines gz", sf::wire::Format::JsonLines, true}};
    std::vector<Figures> figures(std::size(cases));
    bool peakReset = true;
    net::io_context io;
    net::ip::tcp::socket sock(io);
    net::connect(sock,
                 net::ip::tcp::resolver(io).resolve("127.0.0.1", std::to_string(host.port())));
    beast::flat_buffer buffer;
    auto overHttp = [&](size_t c, int i) {
        const Case& k = cases[c];
        Figures& f = figures[c];
        http::request<http::string_body> req{http::verb::post, target, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::authorization, "Bearer " + token);
        req.set(http::field::content_type, "application/json");
        req.set(http::field::accept, k.format == sf::wire::Format::Csv ? "text/csv"
                                     : k.format == sf::wire::Format::JsonLines
                                         ? "application/x-ndjson"
                                         : "application/json");
        if (k.gzip) req.set(http::field::accept_encoding, "gzip");
        req.body() = body;
        req.prepare_payload();
        // the memory the last answer took is given back first, then the peak starts from here
        const long before = settledKiB(host.pid());
        peakReset = sf::bench::resetPeakMemory(host.pid()) && peakReset;

        const double cpu0 = sf::bench::cpuSeconds(host.pid());
        auto t0 = Clock::now();
        http::write(sock, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.get().body().reserve(expectJson.size() + (1 << 20));
        http::read_header(sock, buffer, parser);
        f.headMs.push_back(msSince(t0));
        http::read(sock, buffer, parser);
        f.ms.push_back(msSince(t0));
        f.hostCpuMs.push_back((sf::bench::cpuSeconds(host.pid()) - cpu0) * 1000);

        const long peak = sf::bench::procStatusKiB(host.pid(), "VmHWM");
        if (f.ms.size() == 1 && c == 0)
            f.coldKiB = peak - before;
        else
            f.warmKiB = std::max(f.warmKiB, peak - before);
        if (verbose)
            std::printf("  http %-9s #%d: %.0f ms; host %.1f MB before, peak %.1f MB\n", k.name,
                        i + 1, f.ms.back(), static_cast<double>(before) / 1024,
                        static_cast<double>(peak) / 1024);
        auto& res = parser.get();
        f.wireBytes = res.body().size();
        const std::string& expect = k.format == sf::wire::Format::Csv         ? expectCsv
                                    : k.format == sf::wire::Format::JsonLines ? expectLines
                                                                              : expectJson;
        std::string problem;
        if (res.result_int() != 200) {
            problem = std::to_string(res.result_int()) + " " + res.body().substr(0, 200);
        } else if (!res.chunked() && expect.size() > kLarge) {
            problem = "a large answer not sent in chunks";
        } else if (k.gzip != (res[http::field::content_encoding] == "gzip")) {
            problem = k.gzip ? "not gzipped though asked" : "gzipped though not asked";
        } else if (k.gzip) {
            auto text = gunzip(res.body());
            if (!text)
                problem = "not a whole gzip stream";
            else if (*text != expect)
                problem =
                    "the text is not formatCall's (" + std::to_string(text->size()) + " bytes)";
        } else if (res.body() != expect) {
            problem =
                "the text is not formatCall's (" + std::to_string(res.body().size()) + " bytes)";
        }
        if (!problem.empty() && f.problem.empty()) f.problem = problem;
    };

    // In turns, so that the load of a shared machine falls on both alike; the best of each.
    for (int i = 0; i < repetitions; ++i) {
        expectJson = inProcess(sf::wire::Format::JSON);
        auto t0 = Clock::now();
        gzipBytes = gzip(expectJson).size();
        inGzip.push_back(inJson.back() + msSince(t0));
        expectCsv = inProcess(sf::wire::Format::Csv);
        expectLines = inProcess(sf::wire::Format::JsonLines);
        if (i == 0) {
            std::printf(
                "host_large: %s.%s from %s to %s, %s, %zu rows x %zu columns; JSON %.1f MB, "
                "CSV %.1f MB\n",
                kProgId, kMethod, begin.c_str(), end.c_str(), account.c_str(), rows, columns,
                static_cast<double>(expectJson.size()) / 1e6,
                static_cast<double>(expectCsv.size()) / 1e6);
            std::fflush(stdout);
        }
        for (size_t c = 0; c < std::size(cases); ++c) overHttp(c, i);
    }
    const long hostEnd = settledKiB(host.pid());
    beast::error_code ignored;
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    const bool cleanExit = host.stop();
    sf::ado::SessionPool::instance().clear();

    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const double bestJson = best(inJson), bestCsv = best(inCsv), bestLines = best(inLines);
    std::printf(
        "in-process best of %d: JSON %.0f ms (CPU %.0f ms), CSV %.0f ms (CPU %.0f ms), JSON lines "
        "%.0f ms (CPU %.0f ms); JSON and then gzip, for comparison: %.0f ms, %.1f MB; its result "
        "took %.1f MB, with formatCall's JSON %.1f MB at the peak\n",
        repetitions, bestJson, best(inCpuJson), bestCsv, best(inCpuCsv), bestLines,
        best(inCpuLines), best(inGzip), static_cast<double>(gzipBytes) / 1e6,
        static_cast<double>(resultKiB) * 1024 / 1e6, static_cast<double>(inPeakKiB) * 1024 / 1e6);
    bool allOk = cleanExit && peakReset;
    bool errors = !cleanExit || !peakReset;
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        const Figures& f = figures[c];
        const bool csv = k.format == sf::wire::Format::Csv;
        const bool lines = k.format == sf::wire::Format::JsonLines;
        const double in = csv ? bestCsv : lines ? bestLines : bestJson;
        const size_t answer = (csv ? expectCsv : lines ? expectLines : expectJson).size();
        const double ratio = f.best() / in;
        // the bar is on a host that has served the call before; the first call also fills
        // the page cache of its database connection
        const double growth =
            static_cast<double>(repetitions > 1 || c > 0 ? f.warmKiB : f.coldKiB) * 1024;
        const double memRatio = growth / static_cast<double>(answer);
        const bool timeOk = ratio <= kTimeBar, memoryOk = memRatio <= kMemoryBar;
        std::printf(
            "http %-9s best of %d: %.0f ms to the last byte (host CPU %.0f ms), %.1f MB sent; "
            "%.2f of in-process "
            "(<= %.1f: %s); host grew %.1f MB, %.2f of the %.1f MB answer (<= %.1f: %s)%s%s\n",
            k.name, repetitions, f.best(), best(f.hostCpuMs),
            static_cast<double>(f.wireBytes) / 1e6, ratio, kTimeBar, timeOk ? "yes" : "NO",
            growth / 1e6, memRatio, static_cast<double>(answer) / 1e6, kMemoryBar,
            memoryOk ? "yes" : "NO", f.problem.empty() ? "" : "; WRONG: ", f.problem.c_str());
        std::printf("               its head after %.0f ms at best\n",
                    *std::min_element(f.headMs.begin(), f.headMs.end()));
        if (c == 0)
            std::printf("               (the host's first call of all grew it %.1f MB)\n",
                        static_cast<double>(f.coldKiB) * 1024 / 1e6);
        allOk = allOk && timeOk && memoryOk && f.problem.empty();
        errors = errors || !f.problem.empty();
    }
    std::printf("host RSS:   %.1f MB after the login, %.1f MB settled after the last answer\n",
                static_cast<double>(hostStart) / 1024, static_cast<double>(hostEnd) / 1024);
    if (!peakReset)
        std::printf("the host's peak memory could not be set back: no memory figures\n");
    std::printf("verdict:    %s; answers %s; SIGTERM exit %s\n", allOk ? "every bar held" : "MISS",
                errors ? "WRONG" : "as in-process", cleanExit ? "0" : "NOT 0");
    sf::ado::SessionPool::instance().clear();
    if (keep.empty()) fs::remove_all(dir);
    if (smoke) return errors ? 1 : 0;
    return allOk ? 0 : 1;
}

#pragma once
// The access log: one line per request on standard output, for the journal.
//
//   2026-03-02T08:15:04.512Z 10.0.0.7 POST SF_Docket_Svc.SF_Docket.WkCenterDateRst
//       account=demo user=planner status=200 ms=1.84            (one line)
//
// Calls are named by ProgID.Method, other requests by their path. A field that is not known is
// "-". The values come from requests, so each is cut to a bounded length and every byte that
// could break the line apart (blanks, controls, quotes, backslashes) is written as \xHH.
// Passwords, tokens and bodies never reach this line.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace sf::host {

struct AccessRecord {
    std::chrono::system_clock::time_point time;
    std::string_view address;
    std::string_view method;
    std::string_view target;
    std::string_view account;
    std::string_view user;
    int status = 0;
    double milliseconds = 0;
};

std::string formatAccessLine(const AccessRecord& r);

// Where the lines go; the default writes them to standard output, whole lines only, from a
// thread of its own that gathers the lines of a couple of milliseconds into one write.
using AccessSink = std::function<void(std::string_view line)>;
AccessSink standardOutputSink();
// Returns once every line given to standardOutputSink() so far is written.
void flushStandardOutput();

}  // namespace sf::host

/*
 * Answers a request for an account's audit trail as CSV or JSON. The query string is first turned
 * into a filter, and one that does not parse is refused with 400 before the trail is read. The
 * read then runs under the caller's name; a usage error at that stage becomes 403 and a COM error
 * 503. Refusals are built by the function passed in, so their form is the caller's choice.
 */
#include "host/audit_route.h"

#include <charconv>
#include <optional>

#include "frame/audit.h"
#include "platform/com/error.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/usage_error.h"
#include "wire/json_mapping.h"
#include "wire/output.h"

namespace sf::host {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One name or value of a query: %XX escapes and '+' (a space) decoded.
std::string decoded(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            // hi is -1 when fewer than two characters follow the '%', and lo is then -1 too
            // without reading past the end. For "%2F" hi is 2 and lo is 15, which gives byte 47, a
            // '/'.
            int hi = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
            int lo = hi >= 0 ? hexDigit(s[i + 2]) : -1;
            if (lo < 0) throw UsageError("the query holds a '%' that is no %XX escape");
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

ado::Date dateOf(const std::string& name, const std::string& value) {
    std::optional<ado::Date> d = wire::parseDateArgument(value);
    if (!d) throw UsageError(name + " takes a date \"YYYY-MM-DD\" or \"YYYY-MM-DDTHH:MM:SS\"");
    return *d;
}

frame::AuditFilter filterOf(std::string_view query) {
    frame::AuditFilter f;
    bool seen[5] = {};
    const char* names[5] = {"since", "until", "user", "method", "report"};
    while (!query.empty()) {
        const size_t amp = query.find('&');
        // The query is split at '&' and '=' before anything is decoded, so an escaped %26 or %3D
        // stays part of its name or value.
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string name = decoded(item.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : decoded(item.substr(eq + 1));
        size_t i = 0;
        while (i < 5 && name != names[i]) ++i;
        if (i == 5)
            throw UsageError("the audit trail takes no filter " + wire::dumpJson(wire::Json(name)) +
                             " (it takes since, until, user, method and report)");
        // Tested before empty values are skipped, so "user=&user=x" is refused as well.
        if (seen[i]) throw UsageError(name + " is given more than once");
        seen[i] = true;
        // An empty value, or a name without '=', leaves its filter unset.
        if (value.empty()) continue;
        switch (i) {
            case 0:
                f.since = dateOf(name, value);
                break;
            case 1:
                f.until = dateOf(name, value);
                break;
            case 2:
                f.user = value;
                break;
            case 3:
                f.method = value;
                break;
            default: {
                int64_t id = 0;
                // from_chars stops at the first character it cannot use, so end must also reach
                // the end of the value: "12x" is refused, as is a number too large for int64_t.
                auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
                if (ec != std::errc() || end != value.data() + value.size())
                    throw UsageError("report takes the ID of a daily work report, a whole number");
                f.report = id;
            }
        }
    }
    return f;
}

}  // namespace

Answer auditAnswer(std::string_view query, const std::string& account, const std::string& user,
                   bool csv, const std::function<Answer(int, std::string_view)>& refuse) {
    frame::AuditFilter filter;
    try {
        filter = filterOf(query);
    } catch (const UsageError& e) {
        return refuse(400, e.what());
    }
    ado::RecordsetPtr rs;
    try {
        com::CallerScope caller(user);
        rs = frame::readAudit(account, filter);
    } catch (const UsageError& e) {
        return refuse(403, e.what());
    } catch (const com::ComError& e) {
        // The error's own description goes to the event log; the client gets only a general text.
        eventlog::reportError("SF_Docket_Svc host: the audit trail of account " + account +
                              " cannot be read: " + e.description());
        return refuse(503, "the account database cannot be read; try again later");
    }
    Answer out;
    out.compressible = true;
    if (csv) {
        out.contentType = "text/csv; charset=utf-8";
        // The three bytes in front are the UTF-8 byte order mark, by which spreadsheet programs
        // recognize the encoding.
        out.body = "\xEF\xBB\xBF" + wire::formatCsv(*rs);
    } else {
        out.contentType = "application/json; charset=utf-8";
        out.body = wire::dumpJson(wire::Json{{"result", wire::recordsetToJson(*rs)}}) + "\n";
    }
    return out;
}

}  // namespace sf::host

#pragma once
// The application event log: error entries under the source name "SF_Docket_Svc".
//
// Entries go to syslog (ident "SF_Docket_Svc", facility LOG_USER, priority LOG_ERR; the journal
// picks them up). With SF_DOCKET_EVENTLOG=FILE they are appended to FILE instead, one JSON object
// a line: {"time":"2024-05-01T12:00:00.123Z","source":"SF_Docket_Svc","type":"error","text":...}.
// The variable is looked up at every entry.

#include <string>
#include <string_view>
#include <vector>

namespace sf::eventlog {

constexpr const char* kSourceName = "SF_Docket_Svc";
constexpr const char* kFileVariable = "SF_DOCKET_EVENTLOG";

// Writes one error entry. Best effort: never throws and does not wait for long; an entry that
// cannot be written is lost without notice. Line breaks in text are kept; the entry is one
// syslog message or one line of the file.
void reportError(std::string_view text) noexcept;

// While a CaptureScope lives, entries from every thread go to it instead of syslog or the file.
// Scopes nest: the newest one that is alive receives the entries. The constructor throws
// std::bad_alloc when memory runs out.
class CaptureScope {
  public:
    CaptureScope();
    ~CaptureScope();
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    // The texts received so far, oldest first.
    std::vector<std::string> texts() const;

  private:
    friend void reportError(std::string_view text) noexcept;
    std::vector<std::string> texts_;
};

}  // namespace sf::eventlog

#pragma once
// Where a report reads: the account's standby while it keeps up with its primary, the primary
// otherwise. GetCnnString builds both connection strings; this unit decides between them.

#include <cstdint>
#include <string>

namespace sf::frame {

// Holds that this thread's call is a report query: while it lives, its connections outside a
// transaction (the query's guards and statement) go to the account's standby where the key
// names one (ReadServer, a PostgreSQL server with the same login) that answers, streams from its
// primary and holds everything the primary held at most ReadMaxLag seconds (default 5) ago; to
// the primary otherwise. Inside a transaction every connection goes to the primary.
class ReadsFromStandby {
  public:
    ReadsFromStandby() noexcept;
    ~ReadsFromStandby();
    ReadsFromStandby(const ReadsFromStandby&) = delete;
    ReadsFromStandby& operator=(const ReadsFromStandby&) = delete;
};

// Whether this thread's connections may go to a standby now: a ReadsFromStandby lives and no
// transaction runs.
bool readsFromStandby() noexcept;

// One report's choice between an account's standby and its primary.
struct StandbyChoice {
    std::string account;
    std::string readServer;  // the standby's data source, as the key names it
    std::string standbyCnn;  // its connection string
    std::string primaryCnn;  // the primary's
    double maxLag = 5;       // ReadMaxLag, seconds
};

// Whether the report may read from the standby. The standby is looked at at most once a second
// (one caller looks, the others take what was last seen): its WAL receiver must be streaming,
// and what it has replayed is compared with what the primary had written when looked at (the
// primary's position is sampled at each look, so that a standby that stopped receiving is seen
// to fall behind even where it has replayed all it received). A report sent to the primary
// instead is counted and logged once a minute per standby.
bool standbyFit(const StandbyChoice& choice);

// Reports sent to the primary because their standby could not be reached, was further behind
// than ReadMaxLag, or was not streaming from its primary, since the process started (for the
// host's metrics).
struct StandbyFallbacks {
    std::uint64_t unreachable = 0, behind = 0, notStreaming = 0;
};
StandbyFallbacks standbyFallbacks() noexcept;

}  // namespace sf::frame

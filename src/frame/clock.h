#pragma once
// The machine's calendar day, behind a seam: the real local clock by default, a fixed or moving
// one in a test (so that day arithmetic can be checked on a chosen day, or across midnight).

#include <functional>

#include "platform/ado/variant.h"

namespace sf::frame {

// Today's date on the machine that runs the component, in its local time zone, at midnight.
ado::Date today();

// The machine's local date and time now, to the second, for the time stamps of records; the
// replacement below leaves it alone (it serves day arithmetic, which reads today()).
ado::Date now();

// Replaces the clock that today() reads; an empty function restores the real one. Whatever the
// replacement returns, today() gives the midnight of that day.
using Clock = std::function<ado::Date()>;
void setClockForTesting(Clock clock);

// Replaces the clock for the life of the object and restores the real one afterwards.
class ScopedClockForTesting {
  public:
    explicit ScopedClockForTesting(Clock clock) { setClockForTesting(std::move(clock)); }
    ~ScopedClockForTesting() { setClockForTesting(nullptr); }
    ScopedClockForTesting(const ScopedClockForTesting&) = delete;
    ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;
};

}  // namespace sf::frame

/*
 * Gives the local date and time, and lets a test replace the source of the date through one shared
 * slot guarded by a mutex.
 */
#include "frame/clock.h"

#include <ctime>
#include <memory>
#include <mutex>

#include "platform/com/error.h"

namespace sf::frame {
namespace {

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const Clock>& clockSlot() {
    static std::shared_ptr<const Clock> c;
    return c;
}

ado::Date localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        throw com::ComError(com::err::kInvalidProcedureCall, "The local date cannot be read",
                            "SF_Docket_Svc");
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    return ado::Date::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

ado::Date today() {
    std::shared_ptr<const Clock> c;
    {
        // Only the pointer is copied under the lock. The clock runs outside it, so it may itself
        // call setClockForTesting, and the copy keeps it alive if it is replaced meanwhile.
        std::lock_guard lock(clockMutex());
        c = clockSlot();
    }
    return c ? (*c)().datePart() : localNow().datePart();
}

ado::Date now() {
    return localNow();
}

void setClockForTesting(Clock clock) {
    std::lock_guard lock(clockMutex());
    clockSlot() = clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr;
}

}  // namespace sf::frame

/*
 * Sorts the exception in flight into an ErrorInfo by rethrowing it, so it must be called inside a
 * catch handler; elsewhere the bare throw ends the program.
 */
#include "platform/com/error.h"

#include <exception>
#include <new>

namespace sf::com {

ErrorInfo currentError() noexcept {
    try {
        throw;
    } catch (const ComError& e) {
        return ErrorInfo::from(e);
    } catch (const std::bad_alloc&) {
        return {7, "Out of memory", "SF_Docket_Svc"};
    } catch (const std::exception& e) {
        return {err::kProviderError, e.what(), "SF_Docket_Svc"};
    } catch (...) {
        return {err::kProviderError, "Unknown failure", "SF_Docket_Svc"};
    }
}

}  // namespace sf::com

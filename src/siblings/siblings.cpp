/*
 * Registers the user component and the lookup components behind one flag; if a registration
 * throws, the next call tries again.
 */
#include "siblings/siblings.h"

#include <mutex>

#include "siblings/lookups.h"
#include "siblings/sm_user.h"

namespace sf::siblings {

void registerSiblings() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerUserComponent();
        registerLookupComponents();
    });
}

}  // namespace sf::siblings

/*
 * Makes the ERP sibling classes creatable, user component first, then lookups.
 */
#include "siblings/siblings.h"

#include "siblings/lookups.h"
#include "siblings/sm_user.h"

namespace sf::siblings {

void registerSiblings() {
    registerUserComponent();
    registerLookupComponents();
}

}  // namespace sf::siblings

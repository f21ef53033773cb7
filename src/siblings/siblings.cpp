#include "siblings/siblings.h"

#include "siblings/sm_user.h"

namespace sf::siblings {

void registerSiblings() {
    registerUserComponent();
}

}  // namespace sf::siblings

#pragma once
// The ERP components this one calls, each small but real: it answers from its tables of the
// account database.

namespace sf::siblings {

// Registers SM_User and whichever other sibling components this build has, once (a second call
// does nothing). Call it after frame::initialize().
void registerSiblings();

}  // namespace sf::siblings

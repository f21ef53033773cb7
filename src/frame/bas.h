#pragma once
// The message module: localised refusal texts from the string table.

#include <cstdint>
#include <string>

namespace sf::frame {

// The text of a message in the user's language: the traditional-Chinese form for the language
// code "T", the simplified one for every other code. An unknown ID is logged and gives "".
std::string Showmsg(int32_t id, const std::string& lang, const std::string& replacement);

}  // namespace sf::frame

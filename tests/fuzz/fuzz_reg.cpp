// The .reg parser on arbitrary bytes: it must never crash, and what it keeps must survive a
// write and a second parse unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry/reg_file.h"
#include "platform/registry/reg_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto first = sf::registry::parse(bytes);
    sf::registry::RegFile file(first.registry);
    std::string text = file.serialize();
    auto second = sf::registry::parse(text);
    if (sf::registry::RegFile(second.registry).serialize() != text) __builtin_trap();
    return 0;
}

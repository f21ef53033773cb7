#pragma once
// A statement as it goes to a provider: fixed text with '?' placeholders, the bound values in
// order, and optionally the kind each result column should come back as (for computed columns
// whose kind a backend cannot tell by itself).

#include <string>
#include <vector>

#include "platform/ado/variant.h"

namespace sf::ado {

class Statement {
  public:
    Statement() = default;
    explicit Statement(std::string text) : sql(std::move(text)) {}

    std::string sql;
    std::vector<Variant> params;
    std::vector<int> columnTypes;  // AdoType per result column; adEmpty where none is given
};

}  // namespace sf::ado

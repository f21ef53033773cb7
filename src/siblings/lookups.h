#pragma once
// The workshop, work-centre and item components: small lookups over their tables of the
// account database (MF_Shop, SF_Center, FD_Article), created by ProgID like every ERP
// component.

#include <cstdint>
#include <string>

#include "platform/ado/recordset.h"
#include "siblings/prog_ids.h"

namespace sf::siblings {

class MF_Shop {
  public:
    // The workshops of the account (ID, Name), by ID; an empty table gives an empty list.
    ado::RecordsetPtr ShopList(const std::string& vstrDB, std::string& vstrErr);
};

class SF_Center {
  public:
    // The work centres of the account (ID, Name, ShopID), by ID.
    ado::RecordsetPtr CenterList(const std::string& vstrDB, std::string& vstrErr);
};

class FD_Article {
  public:
    // The ID, name and unit of measure of the item with this code (matched exactly). False with
    // a text when no item, or more than one, has the code; the in/out values are then left as
    // they were.
    bool ArticleByCode(const std::string& vstrArtCode, int32_t& vlngArtID, std::string& vstrArtName,
                       std::string& vstrMeasID, const std::string& vstrDB, std::string& vstrErr);
};

void registerLookupComponents();

}  // namespace sf::siblings

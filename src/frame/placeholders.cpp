// SF_Docket declares the update methods of SF_DocketE with the same parameters; here they do
// nothing: they return false at once, leave vstrErr and any recordset untouched, and neither
// vote nor open a connection. The working versions belong to SF_DocketE.

#include "frame/sf_docket.h"

namespace sf::frame {

bool SF_Docket::SetPriority(const std::string&, const std::string&, std::string&) {
    return false;
}

bool SF_Docket::UpdateBomCost(const std::string&, const std::string&, std::string&) {
    return false;
}

bool SF_Docket::SetWkPrice(Date, Date, const std::string&, const std::string&, const std::string&,
                           std::string&) {
    return false;
}

bool SF_Docket::EditWkPrice(const RecordsetPtr&, const std::string&, std::string&) {
    return false;
}

bool SF_Docket::UpdateProcPrice(const RecordsetPtr&, const std::string&, std::string&) {
    return false;
}

}  // namespace sf::frame

// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::WkSingleDetailRst(Date, Date, const std::string&, const std::string&,
                                          const std::string&, const std::string& vstrDB,
                                          std::string& vstrErr) {
    return runQuery(*this, "WkSingleDetailRst", ReadRight::Reports, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

RecordsetPtr SF_Docket::WkSingleDateRst(Date, Date, const std::string&, const std::string& vstrDB,
                                        std::string& vstrErr) {
    return runQuery(*this, "WkSingleDateRst", ReadRight::Reports, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

}  // namespace sf::frame

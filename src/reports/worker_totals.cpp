// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::WkSingleTotalRst(Date, Date, const std::string&, const std::string& vstrDB,
                                         std::string& vstrErr) {
    return runQuery(*this, "WkSingleTotalRst", ReadRight::Reports, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

}  // namespace sf::frame

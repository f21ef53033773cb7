// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::ShopRst(const std::string&, std::string& vstrErr) {
    try {
        notBuilt();
    } catch (...) {
        vstrErr = LogErrInfo("SF_Docket_Svc.ShopRst", com::currentError());
    }
    return {};
}

RecordsetPtr SF_Docket::CenterRst(const std::string&, std::string& vstrErr) {
    try {
        notBuilt();
    } catch (...) {
        vstrErr = LogErrInfo("SF_Docket_Svc.CenterRst", com::currentError());
    }
    return {};
}

bool SF_Docket::ArtBaseInfo(std::string&, int32_t&, std::string&, std::string&, const std::string&,
                            std::string& vstrErr) {
    try {
        notBuilt();
    } catch (...) {
        vstrErr = LogErrInfo("SF_Docket_Svc.ArtBaseInfo", com::currentError());
    }
    return {};
}

}  // namespace sf::frame

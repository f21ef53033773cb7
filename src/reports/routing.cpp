// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::RoutingArticleRst(const std::string&, const std::string&,
                                          const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(*this, "RoutingArticleRst", ReadRight::Reports, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

RecordsetPtr SF_Docket::RoutingPriceRst(const std::string&, const std::string&, const std::string&,
                                        const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(*this, "RoutingPriceRst", ReadRight::ProcessPrices, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

RecordsetPtr SF_Docket::ArtProcessRst(const std::string&, const std::string&,
                                      const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(*this, "ArtProcessRst", ReadRight::Reports, vstrDB, vstrErr,
                    [](CallScope&) -> RecordsetPtr { notBuilt(); });
}

}  // namespace sf::frame

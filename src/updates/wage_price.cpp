// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

bool SF_DocketE::SetWkPrice(Date, Date, const std::string&, const std::string&,
                            const std::string& vstrDB, std::string& vstrErr) {
    return runUpdate(*this, "SetWkPrice", EditRight::WagePrice, vstrDB, vstrErr,
                     [](UpdateScope&) -> Outcome { notBuilt(); });
}

}  // namespace sf::frame

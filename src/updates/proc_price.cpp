// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

bool SF_DocketE::UpdateProcPrice(const RecordsetPtr&, const std::string& vstrDB,
                                 std::string& vstrErr) {
    return runUpdate(*this, "UpdateProcPrice", EditRight::Routing, vstrDB, vstrErr,
                     [](UpdateScope&) -> Outcome { notBuilt(); });
}

bool SF_DocketE::UpdateProcWkTime(const std::string& vstrDB, std::string& vstrErr) {
    return runUpdate(*this, "UpdateProcWkTime", EditRight::Routing, vstrDB, vstrErr,
                     [](UpdateScope&) -> Outcome { notBuilt(); });
}

}  // namespace sf::frame

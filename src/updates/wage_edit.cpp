// Not built yet: each method runs its guards and then fails through its error path.

#include "frame/share_svc.h"
#include "frame/skeleton.h"

namespace sf::frame {

bool SF_DocketE::EditWkPrice(const RecordsetPtr&, const std::string& vstrDB, std::string& vstrErr) {
    return runUpdate(*this, "EditWkPrice", EditRight::WagePrice, vstrDB, vstrErr,
                     [](UpdateScope&) -> Outcome { notBuilt(); });
}

}  // namespace sf::frame

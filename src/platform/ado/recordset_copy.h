#pragma once
// A recordset's content and place as they are at one moment, to be put back into the same
// object later: a call that is run again from the start gets the recordset as its caller handed
// it, not as the try before left it.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ado/recordset.h"

namespace sf::ado {

class RecordsetCopy {
  public:
    // Takes the copy: every row that is not deleted (in the recordset's order, its
    // filter lifted while they are read and put back after), the filter and the current record.
    // A forward-only cursor cannot be read twice: its copy puts nothing back.
    explicit RecordsetCopy(Recordset& rs);
    // False for the copy of a forward-only cursor, which puts nothing back.
    bool restorable() const noexcept { return restorable_; }
    // Makes `rs` hold what the copy holds, standing where it stood.
    void restore(Recordset& rs) const;

  private:
    bool open_ = false;
    bool restorable_ = true;
    size_t fieldCount_ = 0;
    std::vector<std::vector<Variant>> rows_;
    std::string filter_;
    int64_t position_ = -1;
};

}  // namespace sf::ado

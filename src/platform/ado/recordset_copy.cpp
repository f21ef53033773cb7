#include "platform/ado/recordset_copy.h"

#include <numeric>

namespace sf::ado {
namespace {

// Puts the current record where absolutePosition said it was (BOF -2 and EOF -3 included).
void standAt(Recordset& rs, int64_t position) {
    if (rs.recordCount() == 0) return;
    if (position > 0) {
        rs.setAbsolutePosition(position);
    } else if (position == -3) {
        rs.moveLast();
        rs.moveNext();
    } else {
        rs.moveFirst();
        if (position == -2) rs.movePrevious();
    }
}

}  // namespace

RecordsetCopy::RecordsetCopy(Recordset& rs) {
    open_ = rs.state() == adStateOpen;
    fieldCount_ = rs.fieldCount();
    if (!open_) return;
    if (rs.recordCount() < 0) {  // a forward-only cursor
        restorable_ = false;
        return;
    }
    position_ = rs.absolutePosition();
    filter_ = rs.filterText();
    if (!filter_.empty()) rs.clearFilter();
    rows_.reserve(rs.visibleCount());
    for (size_t i = 0; i < rs.visibleCount(); ++i) rows_.push_back(rs.visibleRow(i));
    if (!filter_.empty()) {
        rs.setFilter(filter_);
        standAt(rs, position_);
    }
}

void RecordsetCopy::restore(Recordset& rs) const {
    if (!restorable_) return;
    rs.close();
    if (!open_) return;
    // a closed recordset keeps its fields: it opens again with them, empty
    rs.open();
    std::vector<size_t> all(fieldCount_);
    std::iota(all.begin(), all.end(), size_t{0});
    for (const auto& row : rows_) rs.addNew(all, row);
    if (!filter_.empty()) rs.setFilter(filter_);
    standAt(rs, position_);
}

}  // namespace sf::ado

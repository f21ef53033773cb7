// The order of a recordset's rows (Sort), and its view: the rows its filter lets through, in
// that order.

#include <algorithm>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/ado/recordset_filter.h"
#include "platform/ado/recordset_storage.h"
#include "platform/text.h"

namespace sf::ado {

using namespace detail;
using text::iequals;

// Works out which rows a recordset shows and in what order. rebuildView() starts from nothing:
// lookUp() answers a filter that has equality fields, otherwise each undeleted row is taken by
// ascending id and tested against the filter, if there is one. The sort keys then reorder that
// list in place, and the position returns to its start. sort() parses its text with sortKeysOf()
// and rebuilds, so a new order also runs the filter again.
void Recordset::rebuildView() {
    view_.clear();
    viewDeleted_ = 0;
    liveViewStale_ = true;
    if (!filterEqFields_.empty()) {
        lookUp();
    } else {
        view_.reserve(rows_->rows());
        for (size_t id = 0; id < rows_->rows(); ++id) {
            if (rows_->deleted(id)) continue;
            if (filter_) {
                rowValues(id, scratch_);
                if (!evaluate(*filter_, *this, scratch_)) continue;
            }
            view_.push_back(id);
        }
    }
    if (!sortKeys_.empty()) {
        // the values of the sort fields made once, by row id
        std::vector<std::vector<Variant>> keys(sortKeys_.size());
        for (size_t k = 0; k < sortKeys_.size(); ++k) {
            keys[k].resize(rows_->rows());
            // Only rows in the view are read; the other places stay Empty, and the comparison does
            // not ask for them.
            for (size_t id : view_) keys[k][id] = rows_->get(id, sortKeys_[k].field);
        }
        std::stable_sort(view_.begin(), view_.end(), [&](size_t a, size_t b) {
            for (size_t i = 0; i < sortKeys_.size(); ++i) {
                const SortKey& k = sortKeys_[i];
                const Variant& x = keys[i][a];
                const Variant& y = keys[i][b];
                bool xn = x.isNull() || x.isEmpty(), yn = y.isNull() || y.isEmpty();
                int c;
                if (xn || yn) {
                    // Null and Empty rank below every other value and equal to each other: first
                    // when ascending, last when descending.
                    c = xn == yn ? 0 : xn ? -1 : 1;
                } else {
                    c = compareValues(x, y).value_or(0);
                }
                if (c != 0) return k.descending ? c > 0 : c < 0;
            }
            // Equal in all keys: the stable sort keeps the order the view had before.
            return false;
        });
    }
    pos_ = 0;
}

std::vector<Recordset::SortKey> Recordset::sortKeysOf(std::string_view order) const {
    std::vector<SortKey> keys;
    if (order.empty()) return keys;
    for (size_t start = 0;;) {
        const size_t comma = order.find(',', start);
        std::string_view entry = trimmed(order.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool descending = false;
        // "Price DESC, Id" gives Price descending, then Id ascending. The length must exceed five
        // so that something is left to name the field; a bare "DESC" is itself taken as a field
        // name.
        if (entry.size() > 5 && iequals(entry.substr(entry.size() - 5), " DESC")) {
            descending = true;
            entry.remove_suffix(5);
        } else if (entry.size() > 4 && iequals(entry.substr(entry.size() - 4), " ASC")) {
            entry.remove_suffix(4);
        }
        keys.push_back({fieldIndex(trimmed(entry)), descending});
        if (comma == std::string_view::npos) return keys;
        start = comma + 1;
    }
}

void Recordset::sort(std::string_view order) {
    requireScrollable();
    // read whole before anything changes, so that a name that is no field leaves all as it was
    std::vector<SortKey> keys = sortKeysOf(order);
    sortKeys_ = std::move(keys);
    rebuildView();
}

}  // namespace sf::ado

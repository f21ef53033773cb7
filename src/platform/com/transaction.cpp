/*
 * Resources stay in a list in order of enlistment, and both commit and rollback mark the
 * transaction finished before emptying it, so a later commit does nothing and a later enlist
 * throws.
 */
#include "platform/com/transaction.h"

#include "platform/com/error.h"

namespace sf::com {

TransactionResource* Transaction::find(const std::string& key) const {
    for (const auto& [k, r] : resources_)
        if (k == key) return r.get();
    return nullptr;
}

TransactionResource& Transaction::enlist(const std::string& key,
                                         std::unique_ptr<TransactionResource> r) {
    if (finished_)
        throw ComError(err::kTransactionAborted, "The transaction has already ended.", "COM+");
    resources_.emplace_back(key, std::move(r));
    // The reference survives growth of the list, since the resource lives on the heap; commit or
    // rollback destroys it.
    return *resources_.back().second;
}

void Transaction::commit() {
    if (finished_) return;
    finished_ = true;
    if (doomed_) {
        for (auto& [k, r] : resources_) r->rollback();
        resources_.clear();
        throw ComError(err::kTransactionAborted,
                       "The root transaction wanted to commit, but transaction aborted", "COM+");
    }
    // With three resources and a failure in the second, the first stays committed and only the
    // third is rolled back.
    size_t i = 0;
    try {
        for (; i < resources_.size(); ++i) resources_[i].second->commit();
    } catch (...) {
        for (size_t j = i + 1; j < resources_.size(); ++j) resources_[j].second->rollback();
        resources_.clear();
        throw;
    }
    resources_.clear();
}

void Transaction::rollback() noexcept {
    finished_ = true;
    for (auto& [k, r] : resources_) r->rollback();
    resources_.clear();
}

}  // namespace sf::com

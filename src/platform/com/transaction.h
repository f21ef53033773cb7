#pragma once
// A transaction of the object context. Resources (database sessions) enlist in it under a key,
// so that every connection of one transaction to one data source shares one session; when the
// root call of the transaction ends, the transaction commits or rolls back every resource.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sf::com {

class TransactionResource {
  public:
    virtual ~TransactionResource() = default;
    virtual void commit() = 0;             // may throw ComError
    virtual void rollback() noexcept = 0;  // never throws
};

class Transaction {
  public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    TransactionResource* find(const std::string& key) const;
    TransactionResource& enlist(const std::string& key, std::unique_ptr<TransactionResource> r);

    // An inner object that voted to abort dooms the transaction: it can then only roll back.
    void doom() noexcept { doomed_ = true; }
    bool doomed() const noexcept { return doomed_; }

    // The database rolled the work of this transaction back because of another transaction
    // running beside it (a deadlock, a serialization failure): the same work, run again from
    // the start, may well go through. The provider that saw it says so; the root call reads it.
    void markConflict() noexcept { conflicted_ = true; }
    bool conflicted() const noexcept { return conflicted_; }

    // Commits every resource in the order of enlistment. When one fails, the rest are rolled
    // back and the failure is raised again.
    void commit();
    void rollback() noexcept;
    bool finished() const noexcept { return finished_; }

  private:
    std::vector<std::pair<std::string, std::unique_ptr<TransactionResource>>> resources_;
    bool doomed_ = false;
    bool finished_ = false;
    bool conflicted_ = false;
};

// Tells the transaction the calling thread runs in, if any, that the database gave its work up
// because of another transaction (see Transaction::markConflict).
void markTransactionConflict() noexcept;

// The transaction of the object context the calling thread runs in, or null.
Transaction* currentTransaction() noexcept;

}  // namespace sf::com

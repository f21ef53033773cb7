#pragma once
// A forward-only, read-only cursor over a statement's rows (a recordset opened with
// cursorLocation adUseServer): the provider hands them over in batches as it reads them, and only
// the batch in hand is held. The recordset answers through it: the values of the current record,
// EOF/BOF, MoveNext and MoveFirst (only before the first MoveNext). It reads through its
// connection until it reaches its last row or ends; then its session is free again.

#include <memory>
#include <vector>

#include "platform/ado/recordset.h"

namespace sf::ado {

class Connection;
class RowStream;

class ForwardCursor {
  public:
    // Reads `rows` through `owner` for `holder`, whose fields `fields` are set as they become
    // known; start() reads the first batch.
    ForwardCursor(std::unique_ptr<RowStream> rows, Connection& owner, Recordset& holder,
                  std::vector<FieldInfo>& fields) noexcept;
    ~ForwardCursor();
    ForwardCursor(const ForwardCursor&) = delete;
    ForwardCursor& operator=(const ForwardCursor&) = delete;

    void start();
    bool hasCurrent() const { return pos_ < batch_.size(); }
    bool eof() const { return pos_ >= batch_.size(); }
    bool bof() const { return !passedFirst_ && batch_.empty(); }
    const Variant& value(size_t field) const { return batch_[pos_][field]; }
    // Raises 3219 once a MoveNext has passed the first record.
    void moveFirst() const;
    // To the next record; the caller has made sure there is a current one.
    void moveNext();
    // The stream ends (if it has not) and the connection lets go of it.
    void end() noexcept;

  private:
    void fetchBatch();  // the next batch

    std::unique_ptr<RowStream> stream_;  // null once it has ended
    std::vector<std::vector<Variant>> batch_;
    size_t pos_ = 0;  // the current record in the batch
    bool passedFirst_ = false;
    Connection* owner_;  // null once the stream has ended
    Recordset* holder_;
    std::vector<FieldInfo>* fields_;
};

}  // namespace sf::ado

#include "platform/ado/forward_cursor.h"

#include "platform/ado/connection.h"
#include "platform/ado/provider.h"
#include "platform/ado/recordset_values.h"

namespace sf::ado {

namespace {
// Rows a forward-only cursor asks its provider for at a time: enough that the provider's cost
// per batch vanishes, few enough that the batch is small beside any result.
constexpr size_t kForwardBatch = 512;
}  // namespace

ForwardCursor::ForwardCursor(std::unique_ptr<RowStream> rows, Connection& owner, Recordset& holder,
                             std::vector<FieldInfo>& fields) noexcept
    : stream_(std::move(rows)), owner_(&owner), holder_(&holder), fields_(&fields) {}

ForwardCursor::~ForwardCursor() {
    end();
}

void ForwardCursor::start() {
    fetchBatch();
    if (stream_) *fields_ = stream_->fields();
}

void ForwardCursor::fetchBatch() {
    pos_ = 0;
    if (stream_ && stream_->next(batch_, kForwardBatch)) return;
    // the last row has been read: the stream ends and its session is free again
    if (stream_ && fields_->empty()) *fields_ = stream_->fields();
    batch_.clear();
    end();
}

void ForwardCursor::moveFirst() const {
    if (passedFirst_) detail::fail(3219, "Operation is not allowed in this context.");
}

void ForwardCursor::moveNext() {
    passedFirst_ = true;
    if (++pos_ == batch_.size()) fetchBatch();
}

void ForwardCursor::end() noexcept {
    stream_.reset();
    if (owner_) owner_->endStream(holder_);
    owner_ = nullptr;
}

}  // namespace sf::ado

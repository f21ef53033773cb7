/*
 * Runs a recordset's cursor over one of two sources: rows held in a store, or a forward-only
 * stream to which reads and moves are passed on. For stored rows, view_ lists row ids in display
 * order and pos_ is a place in that list, from -1 (before the first row) to view_.size() (past the
 * last). Deleted rows keep their places and are stepped over. Each opening starts from resetState,
 * and edits keep the indexes, the kind counts and the cached row copies in step with the store.
 */
#include "platform/ado/recordset.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/ado/connection.h"
#include "platform/ado/forward_cursor.h"
#include "platform/ado/provider.h"
#include "platform/ado/recordset_filter.h"
#include "platform/ado/recordset_storage.h"
#include "platform/com/error.h"
#include "platform/text.h"

namespace sf::ado {

using namespace detail;
using text::iequals;

// ---- the recordset ---------------------------------------------------------------------------

Recordset::Recordset() = default;
// Goes through close() so that a forward cursor still open is ended before the members are
// destroyed.
Recordset::~Recordset() {
    close();
}

void Recordset::requireScrollable() const {
    requireOpen();
    // A forward recordset has no row store and an empty view_, so the methods that work on those
    // must pass here first.
    if (forward_) fail(3219, "Operation is not allowed in this context.");
}

// The field list is emptied before start() runs, so nothing from an earlier opening is left in it,
// and start() already finds the recordset open and tied to its connection.
void Recordset::openForward(std::unique_ptr<RowStream> rows, Connection& owner) {
    resetState();
    forward_ = std::make_unique<ForwardCursor>(std::move(rows), owner, *this, fields_);
    connection_ = &owner;
    open_ = true;
    fields_.clear();
    forward_->start();
}

void Recordset::requireOpen() const {
    if (!open_)
        fail(com::err::kOperationClosed, "Operation is not allowed when the object is closed.");
}

void Recordset::requireCurrent() const {
    requireOpen();
    if (forward_) {
        if (!forward_->hasCurrent())
            fail(com::err::kNoCurrentRecord,
                 "Either BOF or EOF is True, or the current record has been deleted. Requested "
                 "operation requires a current record.");
        return;
    }
    // The range tests must come before live(), which indexes view_ unchecked. A row just deleted
    // is still at pos_ but fails here, so it can be neither read, changed nor deleted again.
    if (pos_ < 0 || pos_ >= static_cast<int64_t>(view_.size()) || !live(pos_))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
}

// Leaves fields_, open_ and connection_ alone: open() without a statement builds its store from
// the fields appended beforehand, and the callers set the rest themselves.
void Recordset::resetState() noexcept {
    rows_.reset();
    // The caches are keyed by row id, and a new store may give out the same ids, so a copy from
    // the old rows could otherwise be taken for a new one.
    forgetCurrent();
    scratch_.clear();
    view_.clear();
    viewDeleted_ = 0;
    liveView_.clear();
    liveViewStale_ = true;
    indexes_.clear();
    filter_.reset();
    filterText_.clear();
    filterTextStale_ = false;
    filterEqFields_.clear();
    filterEqValues_.clear();
    kinds_.clear();
    sortKeys_.clear();
    pos_ = 0;
    forward_.reset();
}

void Recordset::appendField(std::string name, int type, int32_t definedSize) {
    if (open_) fail(3219, "Operation is not allowed in this context.");
    // The lookup also ignores case, so a name that differs from an existing one only in case is
    // refused too.
    if (findField(name) >= 0)
        fail(3367, "Cannot append. An object with that name is already in the collection.");
    fields_.push_back({std::move(name), type, definedSize});
}

void Recordset::open() {
    if (open_) fail(3705, "Operation is not allowed when the object is open.");
    resetState();
    rows_ = std::make_unique<RowStore>(fields_.size());
    open_ = true;
}

void Recordset::open(const Statement& statement, Connection& connection) {
    if (open_) fail(3705, "Operation is not allowed when the object is open.");
    // The forward path returns here without setting connection_, which openForward does for
    // itself.
    if (cursorLocation == adUseServer) return connection.stream(statement, *this);
    connection.query(statement, *this);
    connection_ = &connection;
}

void Recordset::openWith(std::vector<FieldInfo> fields, std::vector<std::vector<Variant>> rows) {
    resetState();
    fields_ = std::move(fields);
    rows_ = std::make_unique<RowStore>(fields_.size());
    rows_->reserve(rows.size());
    for (auto& r : rows) {
        const size_t id = rows_->append();
        // Values beyond the field count are dropped, and a short row leaves its remaining fields
        // as append() made them.
        for (size_t f = 0; f < r.size() && f < fields_.size(); ++f) rows_->set(id, f, r[f]);
        r = {};  // the fetched row's memory goes back as the store fills
    }
    open_ = true;
    rebuildView();
}

// Filling runs as beginFill, addFetched for each row, then endFill. The recordset counts as closed
// until endFill, so a fetch that fails midway does not leave a partial result open.
void Recordset::beginFill(const std::vector<FieldInfo>& fields) {
    resetState();
    open_ = false;
    fields_ = fields;
    rows_ = std::make_unique<RowStore>(fields_.size());
}

void Recordset::addFetched(const std::vector<Variant>& row) {
    const size_t id = rows_->append();
    for (size_t f = 0; f < row.size() && f < fields_.size(); ++f) rows_->set(id, f, row[f]);
}

// Takes the fields again because a type may become known only from the values fetched. The number
// of fields must match the one given to beginFill, which sized the store.
void Recordset::endFill(std::vector<FieldInfo> fields) {
    fields_ = std::move(fields);
    open_ = true;
    rebuildView();
}

void Recordset::close() noexcept {
    // The cursor is told to end while it and connection_ are still in place; resetState then
    // destroys it.
    if (forward_) forward_->end();
    resetState();
    open_ = false;
    connection_ = nullptr;
}

// An exact match anywhere wins over one that ignores case. With fields "Id" and "ID", "ID" gives
// 1, while "id" matches neither exactly and gives 0, the first that fits.
int Recordset::findField(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)  // the name as appended, the usual case
        if (fields_[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (iequals(fields_[i].name, name)) return static_cast<int>(i);
    return -1;
}

size_t Recordset::fieldIndex(std::string_view name) const {
    int i = findField(name);
    if (i < 0)
        fail(com::err::kItemNotFound,
             "Item cannot be found in the collection corresponding to the requested name or "
             "ordinal: " +
                 std::string(name));
    return static_cast<size_t>(i);
}

const Variant& Recordset::value(std::string_view name) const {
    return value(fieldIndex(name));
}

const Variant& Recordset::value(size_t idx) const {
    requireCurrent();
    if (idx >= fields_.size())
        fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    if (forward_) return forward_->value(idx);
    const size_t id = view_[static_cast<size_t>(pos_)];
    // Fields of the current row are read from the store one at a time, on first use. Moving to
    // another row only clears the read marks, so a returned reference holds the old value only
    // until another row is read.
    if (id != currentId_) {
        currentId_ = id;
        current_.resize(fields_.size());
        currentRead_.assign(fields_.size(), 0);
    }
    if (!currentRead_[idx]) {
        current_[idx] = rows_->get(id, idx);
        currentRead_[idx] = 1;
    }
    return current_[idx];
}

bool Recordset::live(int64_t pos) const {
    return !rows_->deleted(view_[static_cast<size_t>(pos)]);
}

void Recordset::rowValues(size_t id, std::vector<Variant>& out) const {
    out.resize(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) out[f] = rows_->get(id, f);
}

// SIZE_MAX stands for no row, so the next read through either cache goes to the store.
void Recordset::forgetCurrent() const noexcept {
    currentId_ = SIZE_MAX;
    copyId_ = SIZE_MAX;
}

void Recordset::setValue(std::string_view name, Variant v) {
    setValue(fieldIndex(name), std::move(v));
}

void Recordset::setValue(size_t idx, Variant v) {
    requireScrollable();
    requireCurrent();
    if (idx >= fields_.size())
        fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    const size_t id = view_[static_cast<size_t>(pos_)];
    // The indexes that file the field and the count of its kinds follow the change: they see
    // the row's values before and after it (only the fields they read are made).
    FieldKinds* kinds = idx < kinds_.size() && kinds_[idx].counted ? &kinds_[idx] : nullptr;
    bool indexed = false;
    for (auto& ix : indexes_)
        if (ix->covers(idx)) {
            if (!indexed) scratch_.resize(fields_.size());
            indexed = true;
            // Removal needs the key the row was filed under, so the index's fields are gathered
            // before the store is changed. Other places in scratch_ may hold leftovers, which the
            // index does not read.
            for (size_t f : ix->fields) scratch_[f] = rows_->get(id, f);
            ix->remove(id, scratch_, keyBuf_);
        }
    // The old value leaves its kind's count before the write and the new one joins after it, so
    // changing a value to another of the same kind leaves the count as it was. Kinds without a
    // counter give null.
    if (kinds)
        if (size_t* n = kinds->of(rows_->get(id, idx))) --*n;
    rows_->set(id, idx, v);
    if (kinds)
        if (size_t* n = kinds->of(v)) ++*n;
    if (indexed) {
        scratch_[idx] = v;
        for (auto& ix : indexes_)
            if (ix->covers(idx)) ix->add(id, scratch_, keyBuf_);
    }
    // The copy made by visibleRow is dropped whole, while the current row's cache takes the new
    // value directly.
    if (id == copyId_) copyId_ = SIZE_MAX;
    if (id == currentId_) {
        current_[idx] = std::move(v);
        currentRead_[idx] = 1;
    }
}

void Recordset::skipForward() {
    while (pos_ < static_cast<int64_t>(view_.size()) && !live(pos_)) ++pos_;
}

void Recordset::skipBackward() {
    while (pos_ >= 0 && !live(pos_)) --pos_;
}

bool Recordset::eof() const {
    requireOpen();
    if (forward_) return forward_->eof();
    // With no visible rows both eof() and bof() are true, wherever pos_ stands.
    return visibleCount() == 0 || pos_ >= static_cast<int64_t>(view_.size());
}

bool Recordset::bof() const {
    requireOpen();
    if (forward_) return forward_->bof();
    return visibleCount() == 0 || pos_ < 0;
}

void Recordset::moveFirst() {
    requireOpen();
    if (forward_) return forward_->moveFirst();
    // In an empty view, place 0 is already the end, so this leaves the cursor at EOF.
    pos_ = 0;
    skipForward();
}

void Recordset::moveLast() {
    requireScrollable();
    pos_ = static_cast<int64_t>(view_.size()) - 1;
    skipBackward();
    if (pos_ < 0) pos_ = static_cast<int64_t>(view_.size());  // no rows: EOF
}

void Recordset::moveNext() {
    requireOpen();
    if (forward_) {
        requireCurrent();
        return forward_->moveNext();
    }
    // Only the end is refused: from before the first row this steps to the first live one, and
    // from a deleted row to the next live one, so a loop that deletes as it goes misses none.
    if (pos_ >= static_cast<int64_t>(view_.size()))
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    ++pos_;
    skipForward();
}

void Recordset::movePrevious() {
    requireScrollable();
    if (pos_ < 0)
        fail(com::err::kNoCurrentRecord,
             "Either BOF or EOF is True, or the current record has been deleted. Requested "
             "operation requires a current record.");
    // From EOF this lands on the last live row; with none before it, pos_ ends at -1, which is
    // BOF.
    --pos_;
    skipBackward();
}

int64_t Recordset::absolutePosition() const {
    requireOpen();
    if (forward_) return -1;
    if (visibleCount() == 0) return -1;
    // The negative results are ADO's own codes: -1 unknown, -2 BOF, -3 EOF.
    if (pos_ < 0) return -2;
    if (pos_ >= static_cast<int64_t>(view_.size())) return -3;
    if (!live(pos_)) return -1;  // on a deleted row
    // Without deletions the place gives the answer directly; otherwise the live rows before it are
    // counted. With place 1 deleted and pos_ at 3, places 0 and 2 count, so the position is 3.
    if (viewDeleted_ == 0) return pos_ + 1;
    int64_t n = 0;
    for (int64_t i = 0; i < pos_; ++i)
        if (live(i)) ++n;
    return n + 1;
}

void Recordset::setAbsolutePosition(int64_t position) {
    requireScrollable();
    if (position < 1 || position > recordCount())
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in "
             "conflict with one another.");
    if (viewDeleted_ == 0) {
        pos_ = position - 1;
        return;
    }
    pos_ = -1;
    // Walks until the wanted number of live rows has been seen. The check against recordCount()
    // keeps it inside view_. With place 1 deleted, position 3 stops at place 3.
    for (int64_t seen = 0; seen < position;) {
        ++pos_;
        if (live(pos_)) ++seen;
    }
}

int64_t Recordset::recordCount() const {
    requireOpen();
    if (forward_) return -1;
    return static_cast<int64_t>(visibleCount());
}

// Reads a row by its number among the live ones without moving the cursor. The reference is to one
// shared copy, overwritten when another row is asked for; a number out of range throws
// std::out_of_range.
const std::vector<Variant>& Recordset::visibleRow(size_t i) const {
    requireScrollable();
    size_t id;
    if (viewDeleted_ == 0) {
        id = view_.at(i);
    } else {
        // The list of live rows is built only once a row has been deleted, and again after later
        // additions or deletions, so a loop over all rows does not search the view each time.
        if (liveViewStale_) {
            liveView_.clear();
            for (size_t r : view_)
                if (!rows_->deleted(r)) liveView_.push_back(r);
            liveViewStale_ = false;
        }
        id = liveView_.at(i);
    }
    if (id != copyId_) {
        rowValues(id, copy_);
        copyId_ = id;
    }
    return copy_;
}

void Recordset::addNew() {
    addNew({}, {});
}

void Recordset::addNew(const std::vector<size_t>& fieldIdx, const std::vector<Variant>& values) {
    requireScrollable();
    if (fieldIdx.size() != values.size())
        fail(3001,
             "Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             "with one another.");
    // All arguments are checked before anything is stored, so a refused call leaves the recordset
    // unchanged.
    for (size_t f : fieldIdx)
        if (f >= fields_.size())
            fail(com::err::kItemNotFound, "Item cannot be found in the collection.");
    std::vector<Variant>& row = scratch_;
    row.assign(fields_.size(), Variant());
    for (size_t i = 0; i < fieldIdx.size(); ++i) row[fieldIdx[i]] = values[i];
    const size_t id = rows_->append();
    // Values come from the assembled row, so when a field is listed twice its last value is
    // stored, and the indexes and counts see the same one.
    for (size_t f : fieldIdx) rows_->set(id, f, row[f]);
    tally(row, true);
    for (auto& ix : indexes_) ix->add(id, row, keyBuf_);
    view_.push_back(id);
    liveViewStale_ = true;
    // The new row goes to the end of the view, whatever the sort or filter, and becomes the
    // current one.
    pos_ = static_cast<int64_t>(view_.size()) - 1;
}

void Recordset::deleteCurrent() {
    requireScrollable();
    requireCurrent();
    size_t id = view_[static_cast<size_t>(pos_)];
    if (!indexes_.empty() || !kinds_.empty()) {
        // The values are read while the row is still live, since the indexes and the kind counts
        // need them to take it out.
        rowValues(id, scratch_);
        for (auto& ix : indexes_) ix->remove(id, scratch_, keyBuf_);
        tally(scratch_, false);
    }
    // The row stays in its place, marked, and stays the current one until the cursor moves,
    // as in ADO: counts and moves skip it, and nothing after it has to shift.
    rows_->markDeleted(id);
    ++viewDeleted_;
    liveViewStale_ = true;
}

}  // namespace sf::ado

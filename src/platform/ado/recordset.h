#pragma once
// A client-side recordset: every row held in memory, readable, sortable and filterable after its
// connection is gone. It serves both the results of statements and the recordsets that methods
// build themselves (fields appended, opened with no source, filled with AddNew).
//
// Lookups by equality (Filter "ID = 'A01'", or the structured form) are answered from hash
// indexes on the filtered fields, built on first use and kept up to date as rows change, so that
// a fold over many rows costs one hash probe per lookup. Equality is the filter's, whichever way
// a filter is answered: numbers by value, text without regard to ASCII letter case (as the
// database compares), text against a number or a date as the number or date it reads as, Null
// equal to Null. Delete marks a row and leaves the rest where they are, so pruning a recordset
// row by row costs O(1) per row.
//
// Opened with cursorLocation adUseServer, a recordset is a forward-only, read-only cursor over a
// statement's rows instead: the provider hands them over in batches as it reads them, and only
// the batch in hand is held, so that one walk over a large result costs a batch of memory, not
// the result. It answers the fields, the values of the current record, EOF/BOF and MoveNext
// (MoveFirst only before the first MoveNext); RecordCount and AbsolutePosition are -1 (unknown,
// as ADO answers for such a cursor), and everything that needs the rows in memory (Filter,
// Sort, moving back, changes) raises 3219. It reads through its connection until it reaches its
// last row or is closed, and closing the connection closes it.
//
// Rows are stored compactly (see RowStore in recordset_storage.h): each value as a tag byte and
// eight bytes, text of more than eight bytes in one arena per recordset, so that a large result
// takes a fraction of the memory of its values as Variants. A value read is made into a Variant
// when it is asked for: the reference that value() returns stays valid and unchanged until a value
// of another record is read or the recordset changes or closes; visibleRow's until the next
// call of it.
//
// A value is stored as it is given: Null stays Null, text is never cut to the field's defined
// size, and a caller that needs the field's type (Currency, a 32-bit integer) stores a value of
// that type.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ado/variant.h"

namespace sf::ado {

class Connection;
class Statement;
class RowStream;
class ForwardCursor;

struct FieldInfo {
    std::string name;
    int type = adVariant;     // AdoType
    int32_t definedSize = 0;  // 0 when the type has no defined size
};

enum ObjectState { adStateClosed = 0, adStateOpen = 1 };
enum CursorLocation { adUseServer = 2, adUseClient = 3 };

// One parsed filter criterion tree (exposed for tests and fuzzing of the parser).
struct FilterExpr;
std::shared_ptr<const FilterExpr> parseFilter(std::string_view criteria);

// How an equality index files the values of a field, one key a lookup asks an index for, and
// the kinds of value a field holds (defined with the indexes).
enum class KeyMode : uint8_t;
struct KeyProbe;
struct FieldKinds;

class Recordset {
  public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    int cursorLocation = adUseClient;

    // Fields.Append: only while closed.
    void appendField(std::string name, int type, int32_t definedSize = 0);
    // Open with no source and no connection: an empty in-memory recordset of the appended fields.
    void open();
    // Open on a statement over an open connection: with adUseClient every row is fetched, with
    // adUseServer a forward-only cursor is opened (see above).
    void open(const Statement& statement, Connection& connection);
    // Used by providers: take a fetched result.
    void openWith(std::vector<FieldInfo> fields, std::vector<std::vector<Variant>> rows);
    // The same, filled as a statement's rows are fetched, so that no row is held twice:
    // beginFill with the fields, addFetched for each row, endFill with the fields as they
    // ended (a field without a declared type gets one from its values). A failure between
    // them leaves the recordset closed.
    void beginFill(const std::vector<FieldInfo>& fields);
    void addFetched(const std::vector<Variant>& row);
    void endFill(std::vector<FieldInfo> fields);
    int state() const { return open_ ? adStateOpen : adStateClosed; }
    void close() noexcept;

    // ActiveConnection: set while the recordset came from a connection and is not yet detached.
    Connection* activeConnection() const { return connection_; }
    void detach() noexcept { connection_ = nullptr; }

    size_t fieldCount() const { return fields_.size(); }
    const FieldInfo& field(size_t i) const { return fields_.at(i); }
    const std::vector<FieldInfo>& fields() const { return fields_; }
    // Index of a field by name (case-insensitive), -1 when there is none.
    int findField(std::string_view name) const;
    // As findField, but raises "Item cannot be found..." (3265) when missing.
    size_t fieldIndex(std::string_view name) const;

    // Values of the current record; raise 3021 when there is no current record.
    const Variant& value(std::string_view fieldName) const;
    const Variant& value(size_t fieldIndex) const;
    void setValue(std::string_view fieldName, Variant v);
    void setValue(size_t fieldIndex, Variant v);

    bool eof() const;
    bool bof() const;
    void moveFirst();
    void moveNext();
    void movePrevious();
    void moveLast();
    // 1-based position within the visible rows; -1 unknown, -2 BOF, -3 EOF as ADO reports them.
    int64_t absolutePosition() const;
    void setAbsolutePosition(int64_t position);
    // Number of rows visible through the current filter.
    int64_t recordCount() const;

    void addNew();
    // AddNew with a field list and values: the new row holds them from the start, so that the
    // indexes take it once under its final key.
    void addNew(const std::vector<size_t>& fieldIdx, const std::vector<Variant>& values);
    void update() {}       // changes are applied as they are made
    void deleteCurrent();  // Delete adAffectCurrent

    // Filter: "" clears it; otherwise an ADO criteria string such as
    // "BillID = 'B1' AND SortID = '1'". Raises 3001 (arguments of the wrong type) on bad text.
    void setFilter(std::string_view criteria);
    // Equality on each named field, joined by AND; values are compared as the filter compares
    // them, whatever characters they hold. No text is built or parsed: this is the form for
    // lookups inside a loop.
    void setFilter(const std::vector<std::pair<std::string, Variant>>& equalities);
    void clearFilter();
    // The criteria in force as text ("" when there is none).
    const std::string& filterText() const;

    // Sort: "Field [ASC|DESC], ..."; "" restores the natural order. An order naming a field the
    // recordset does not have raises 3265 and changes nothing: the order, the filter and the
    // current record stay as they were.
    void sort(std::string_view order);

    // The visible rows in order, deleted rows left out (for printers and copies).
    size_t visibleCount() const { return view_.size() - viewDeleted_; }
    const std::vector<Variant>& visibleRow(size_t i) const;

  private:
    friend class Connection;
    // Used by Connection::stream: a forward-only cursor over `rows`, read through `owner`.
    void openForward(std::unique_ptr<RowStream> rows, Connection& owner);
    void requireScrollable() const;  // raises 3219 on a forward-only cursor

    class RowStore;
    struct Index;
    struct SortKey {
        size_t field;
        bool descending;
    };

    void requireOpen() const;
    void requireCurrent() const;
    Index& indexFor(const std::vector<size_t>& fieldIdx, const std::vector<KeyMode>& modes);
    const FieldKinds& kindsOf(size_t field);
    void tally(const std::vector<Variant>& values, bool added);  // a row added or gone
    void lookUp();                                               // view_ from the equality filter
    std::vector<SortKey> sortKeysOf(std::string_view order) const;
    void rebuildView();
    void resetState() noexcept;
    bool live(int64_t pos) const;
    // The values of the row `id`, made into `out`.
    void rowValues(size_t id, std::vector<Variant>& out) const;
    void forgetCurrent() const noexcept;  // the values read of the current record are stale
    void skipForward();                   // from pos_ to the next live row (or EOF)
    void skipBackward();                  // from pos_ to the previous live row (or BOF)

    std::vector<FieldInfo> fields_;
    std::unique_ptr<RowStore> rows_;
    // The values of one row read so far (value()), and a whole row (visibleRow).
    mutable size_t currentId_ = SIZE_MAX;
    mutable std::vector<Variant> current_;
    mutable std::vector<uint8_t> currentRead_;
    mutable size_t copyId_ = SIZE_MAX;
    mutable std::vector<Variant> copy_;
    std::vector<Variant> scratch_;  // a row's values while the indexes follow a change
    std::vector<size_t> view_;      // visible row ids, in order; deleted ones stay until the view
                                    // is rebuilt (viewDeleted_ counts them)
    size_t viewDeleted_ = 0;
    mutable std::vector<size_t> liveView_;  // view_ without deleted rows, for visibleRow
    mutable bool liveViewStale_ = true;
    int64_t pos_ = 0;  // index into view_; view_.size() is EOF, -1 is BOF
    bool open_ = false;
    Connection* connection_ = nullptr;
    mutable std::string filterText_;  // built on demand for a structured filter
    mutable bool filterTextStale_ = false;
    std::shared_ptr<const FilterExpr> filter_;
    std::vector<size_t> filterEqFields_;  // set when the filter is a pure equality
    std::vector<Variant> filterEqValues_;
    std::vector<size_t> eqFieldsScratch_;
    std::string keyBuf_;  // the key of the last lookup or change, its buffer reused
    // The last lookup's keys: the pieces of all of them one after the other, field by field,
    // where each field's probes begin, the probe tried for each field and the modes of those.
    std::string probeKeys_;
    std::vector<KeyProbe> probes_;
    std::vector<size_t> probeStart_;
    std::vector<size_t> probePick_;
    std::vector<KeyMode> probeModes_;
    std::vector<FieldKinds> kinds_;  // of each field, for lookups
    std::vector<SortKey> sortKeys_;  // empty: the natural order
    std::vector<std::unique_ptr<Index>> indexes_;
    // Set while the recordset is a forward-only cursor (forward_cursor.h).
    std::unique_ptr<ForwardCursor> forward_;
};

}  // namespace sf::ado

#pragma once
// What answers a recordset's filter by equality: the keys of its values, the hash indexes that
// file rows under them, and the count of the kinds of value in a field.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/ado/recordset_values.h"

namespace sf::ado {

enum class KeyMode : uint8_t {
    Own,           // each value as what it is: text as text, numbers and dates by value, Null
                   // and Empty alike; for a text literal, and for others against their own kind
    TextAsNumber,  // only text that reads as a number, by that number: for a number literal
    TextAsDate,    // only text that reads as a date, by that date: for a date literal
};

namespace detail {

// Appends the key of `v` in an index of that mode; false when the value has none there (a row
// whose value has none is filed nowhere in that index, and no literal finds it through it).
bool appendKey(std::string& key, const Variant& v, KeyMode mode);

// Whether `row` of `rs` passes the criteria `e`.
bool evaluate(const FilterExpr& e, const Recordset& rs, const std::vector<Variant>& row);

// Keys to the rows that hold them, in one flat table probed linearly: a lookup reads one slot and
// the entry it names, where a table of separately allocated nodes follows a chain through memory
// (which, over the many rows of a large recordset, costs a cache and TLB miss per link). The keys
// themselves lie one after the other in one arena, not in a heap block each; the arena is made
// afresh when more of it belongs to erased keys than to live ones.
class KeyTable {
  public:
    // The rows of one key: the first inline, further ones (duplicates) in a list.
    struct Rows {
        size_t first;
        std::vector<size_t> more;
    };

    void reserve(size_t n) {
        entries_.reserve(n);
        size_t want = 16;
        while (want * 3 < n * 4) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    Rows* find(std::string_view key) {
        if (slots_.empty()) return nullptr;
        const uint64_t h = hashOf(key);
        const size_t at = slotOf(key, h);
        return slots_[at] == 0 ? nullptr : &entries_[entryOf(slots_[at])].rows;
    }

    // The rows of `key`, a new entry holding `id` when there was none (then `fresh`).
    Rows& insert(std::string_view key, size_t id, bool& fresh) {
        if ((entries_.size() + 1) * 4 > slots_.size() * 3)
            rehash(std::max<size_t>(16, slots_.size() * 2));
        const uint64_t h = hashOf(key);
        const size_t at = slotOf(key, h);
        fresh = slots_[at] == 0;
        if (!fresh) return entries_[entryOf(slots_[at])].rows;
        entries_.push_back({keys_.size(), key.size(), h, Rows{id, {}}});
        keys_.append(key);
        slots_[at] = slotValue(h, entries_.size() - 1);
        return entries_.back().rows;
    }

    void erase(std::string_view key) {
        if (slots_.empty()) return;
        size_t hole = slotOf(key, hashOf(key));
        if (slots_[hole] == 0) return;
        // the last entry moves into the place of the erased one
        const size_t gone = entryOf(slots_[hole]);
        const size_t last = entries_.size() - 1;
        erased_ += entries_[gone].size;
        if (gone != last) {
            size_t at = homeOf(entries_[last].hash);
            while (entryOf(slots_[at]) != last) at = (at + 1) & mask();
            slots_[at] = slotValue(entries_[last].hash, gone);
            entries_[gone] = std::move(entries_[last]);
        }
        entries_.pop_back();
        // close the gap: later slots of the run move back unless they are at home already
        for (size_t next = (hole + 1) & mask(); slots_[next] != 0; next = (next + 1) & mask()) {
            const size_t home = homeOf(slots_[next] >> 32 << 32);
            const bool stays =
                hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (stays) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = 0;
        if (erased_ > 4096 && erased_ * 2 > keys_.size()) compact();
    }

  private:
    struct Entry {
        size_t at, size;  // the key's place in keys_
        uint64_t hash;
        Rows rows;
    };

    std::string_view keyOf(const Entry& e) const {
        return std::string_view(keys_).substr(e.at, e.size);
    }

    void compact() {
        std::string live;
        live.reserve(keys_.size() - erased_);
        for (Entry& e : entries_) {
            const size_t at = live.size();
            live.append(keys_, e.at, e.size);
            e.at = at;
        }
        keys_.swap(live);
        erased_ = 0;
    }

    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    size_t mask() const { return slots_.size() - 1; }
    // A slot holds the upper half of the hash, which also places it, and the entry number + 1.
    size_t homeOf(uint64_t h) const { return static_cast<size_t>(h >> 32) & mask(); }
    static uint64_t slotValue(uint64_t h, size_t entry) {
        return (h >> 32 << 32) | static_cast<uint64_t>(entry + 1);
    }
    static size_t entryOf(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }

    // The slot that holds `key`, or the empty slot where it would go.
    size_t slotOf(std::string_view key, uint64_t h) const {
        const uint64_t tag = h >> 32 << 32;
        for (size_t at = homeOf(h);; at = (at + 1) & mask()) {
            const uint64_t slot = slots_[at];
            if (slot == 0) return at;
            if ((slot & ~uint64_t{0xffffffffu}) == tag) {
                const Entry& e = entries_[entryOf(slot)];
                if (e.hash == h && keyOf(e) == key) return at;
            }
        }
    }

    void rehash(size_t size) {
        slots_.assign(size, 0);
        for (size_t i = 0; i < entries_.size(); ++i) {
            size_t at = homeOf(entries_[i].hash);
            while (slots_[at] != 0) at = (at + 1) & mask();
            slots_[at] = slotValue(entries_[i].hash, i);
        }
    }

    std::vector<Entry> entries_;
    std::string keys_;             // the keys of the entries, and of erased ones until compact()
    size_t erased_ = 0;            // bytes of keys_ that no entry names
    std::vector<uint64_t> slots_;  // a power of two in size, at most three quarters in use
};

}  // namespace detail

struct KeyProbe {
    KeyMode mode;
    size_t at, size;  // the piece of one field, in the buffer of the lookup's key pieces
};

// How many live rows hold text, numbers, dates and Booleans in a field: counted when a lookup
// first needs them, kept up to date from then on.
struct FieldKinds {
    bool counted = false;
    size_t text = 0, number = 0, date = 0, boolean = 0;

    size_t* of(const Variant& v) {
        switch (detail::classOf(v)) {
            case detail::Cls::Text:
                return &text;
            case detail::Cls::Num:
                return &number;
            case detail::Cls::Date:
                return &date;
            case detail::Cls::Bool:
                return &boolean;
            default:
                return nullptr;
        }
    }
};

struct Recordset::Index {
    std::vector<size_t> fields;
    std::vector<KeyMode> modes;  // one for each field
    detail::KeyTable rows;

    bool covers(size_t field) const {
        return std::find(fields.begin(), fields.end(), field) != fields.end();
    }
    // false when a value has no key in its field's mode: the row is filed nowhere here
    bool keyFor(const std::vector<Variant>& values, std::string& key) const {
        key.clear();
        for (size_t i = 0; i < fields.size(); ++i)
            if (!detail::appendKey(key, values[fields[i]], modes[i])) return false;
        return true;
    }
    void add(size_t id, const std::vector<Variant>& values, std::string& key) {
        if (!keyFor(values, key)) return;
        bool fresh = false;
        detail::KeyTable::Rows& r = rows.insert(key, id, fresh);
        if (!fresh) r.more.push_back(id);
    }
    void remove(size_t id, const std::vector<Variant>& values, std::string& key) {
        if (!keyFor(values, key)) return;
        detail::KeyTable::Rows* found = rows.find(key);
        if (!found) return;
        detail::KeyTable::Rows& r = *found;
        if (r.first == id) {
            if (r.more.empty()) {
                rows.erase(key);
                return;
            }
            r.first = r.more.back();
            r.more.pop_back();
            return;
        }
        if (!r.more.empty() && r.more.back() == id) {  // the row added last, the usual case
            r.more.pop_back();
            return;
        }
        r.more.erase(std::remove(r.more.begin(), r.more.end(), id), r.more.end());
    }
};

}  // namespace sf::ado

#pragma once
// The rows of a recordset, stored compactly (Recordset::RowStore).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ado/recordset.h"

namespace sf::ado {

// ---- row storage -----------------------------------------------------------------------------
//
// Every value of every row as a tag byte and eight bytes, row after row: numbers, dates and
// Booleans in the eight bytes themselves, text of up to eight bytes too, longer text as its place
// and length in one arena of the recordset, and the rare values that fit none of these (a
// decimal of more than 55 bits of mantissa, text of 16 MiB or more, a recordset) in a side list.
// A row of 22 values takes 198 bytes and its text, where 22 Variants take 880 and a heap block
// for each text longer than the short-string buffer.

class Recordset::RowStore {
  public:
    explicit RowStore(size_t cols) : cols_(cols) {}

    size_t rows() const { return deleted_.size(); }
    void reserve(size_t n) {
        tags_.reserve(n * cols_);
        data_.reserve(n * cols_);
        deleted_.reserve(n);
    }
    // A row of `cols` Empty values; its id. Room is made for several rows at a time, the first
    // time for a few: most results that a call reads are of a handful of rows.
    size_t append() {
        if (deleted_.size() == deleted_.capacity())
            reserve(std::max<size_t>(kFirstRows, deleted_.size() * 2));
        tags_.resize(tags_.size() + cols_, kEmpty);
        data_.resize(data_.size() + cols_, 0);
        deleted_.push_back(0);
        return deleted_.size() - 1;
    }
    bool deleted(size_t id) const { return deleted_[id] != 0; }
    void markDeleted(size_t id) { deleted_[id] = 1; }

    void set(size_t id, size_t f, const Variant& v) {
        const size_t at = id * cols_ + f;
        uint8_t& tag = tags_[at];
        uint64_t& d = data_[at];
        switch (v.kind()) {
            case Variant::Kind::Empty:
                tag = kEmpty;
                return;
            case Variant::Kind::Null:
                tag = kNull;
                return;
            case Variant::Kind::Bool:
                tag = *v.get<bool>() ? kTrue : kFalse;
                return;
            case Variant::Kind::I4:
                tag = kI4;
                d = static_cast<uint64_t>(static_cast<int64_t>(*v.get<int32_t>()));
                return;
            case Variant::Kind::I8:
                tag = kI8;
                d = static_cast<uint64_t>(*v.get<int64_t>());
                return;
            case Variant::Kind::R8:
                tag = kR8;
                std::memcpy(&d, v.get<double>(), sizeof d);
                return;
            case Variant::Kind::Cy:
                tag = kCy;
                d = static_cast<uint64_t>(v.get<Currency>()->raw());
                return;
            case Variant::Kind::Date:
                tag = kDate;
                std::memcpy(&d, &v.get<Date>()->value, sizeof d);
                return;
            case Variant::Kind::Dec: {
                const Decimal& x = *v.get<Decimal>();
                const int128 m = x.mantissa();
                constexpr int128 kLimit = int128{1} << 55;
                if (m >= -kLimit && m < kLimit && x.scale() >= 0 && x.scale() < 256) {
                    tag = kDec;
                    d = (static_cast<uint64_t>(static_cast<int64_t>(m)) << 8) |
                        static_cast<uint64_t>(x.scale());
                } else {
                    tag = kWide;
                    d = wide_.size();
                    wide_.push_back(v);
                }
                return;
            }
            case Variant::Kind::Str: {
                const std::string& t = *v.get<std::string>();
                if (t.size() <= 8) {
                    tag = static_cast<uint8_t>(kShort + t.size());
                    d = 0;
                    std::memcpy(&d, t.data(), t.size());
                    return;
                }
                if (t.size() >= kMaxLength) {
                    tag = kWide;
                    d = wide_.size();
                    wide_.push_back(v);
                    return;
                }
                // text that replaces longer text takes its place in the arena
                if (tag == kText && (d & (kMaxLength - 1)) >= t.size()) {
                    std::memcpy(arena_.data() + (d >> kLengthBits), t.data(), t.size());
                    d = (d >> kLengthBits << kLengthBits) | t.size();
                    return;
                }
                tag = kText;
                d = (static_cast<uint64_t>(arena_.size()) << kLengthBits) | t.size();
                arena_.append(t);
                return;
            }
            case Variant::Kind::Recordset:
                tag = kWide;
                d = wide_.size();
                wide_.push_back(v);
                return;
        }
    }

    Variant get(size_t id, size_t f) const {
        const size_t at = id * cols_ + f;
        const uint8_t tag = tags_[at];
        const uint64_t d = data_[at];
        switch (tag) {
            case kEmpty:
                return Variant();
            case kNull:
                return Variant::null();
            case kFalse:
                return Variant(false);
            case kTrue:
                return Variant(true);
            case kI4:
                return Variant(static_cast<int32_t>(static_cast<int64_t>(d)));
            case kI8:
                return Variant(static_cast<int64_t>(d));
            case kR8: {
                double x;
                std::memcpy(&x, &d, sizeof x);
                return Variant(x);
            }
            case kCy:
                return Variant(Currency::fromRaw(static_cast<int64_t>(d)));
            case kDate: {
                Date x;
                std::memcpy(&x.value, &d, sizeof x.value);
                return Variant(x);
            }
            case kDec:
                return Variant(Decimal(static_cast<int64_t>(d) >> 8, static_cast<int>(d & 0xff)));
            case kText:
                return Variant(std::string(arena_.data() + (d >> kLengthBits),
                                           static_cast<size_t>(d & (kMaxLength - 1))));
            case kWide:
                return wide_[d];
            default: {
                const size_t n = tag - kShort;
                return Variant(std::string(reinterpret_cast<const char*>(&d), n));
            }
        }
    }

  private:
    enum : uint8_t {
        kEmpty,
        kNull,
        kFalse,
        kTrue,
        kI4,
        kI8,
        kR8,
        kCy,
        kDate,
        kDec,
        kText,
        kWide,
        kShort
    };  // kShort + n: text of n <= 8 bytes held in the eight bytes
    static constexpr size_t kFirstRows = 8;
    static constexpr unsigned kLengthBits = 24;  // a text's length; its place in the other 40
    static constexpr uint64_t kMaxLength = uint64_t{1} << kLengthBits;

    size_t cols_;
    std::vector<uint8_t> tags_;
    std::vector<uint64_t> data_;
    std::vector<uint8_t> deleted_;
    std::string arena_;
    std::vector<Variant> wide_;
};

}  // namespace sf::ado

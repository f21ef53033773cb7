#pragma once
// What the data generator writes and the benchmarks rely on: the size of each table at a scale,
// the period the reports cover, and the codes by which rows are named. Both programs take
// these from here, so an argument chosen by a benchmark (a worker, an item code) exists in the
// data of every scale.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace sf::bench {

// Sizes of the tables at scale 1; --scale multiplies every count, with small floors so that
// the smallest scales still have data for every benchmark.
struct Counts {
    int64_t reports;    // SF_WkDaily
    int64_t bills;      // SF_WkBill
    int64_t centres;    // SF_Center
    int64_t items;      // FD_Article, each with its own routing (SF_Routing)
    int64_t employees;  // HR_EmpBase
    int64_t lists;      // distinct worker lists (SF_WkDaily.Worker values)
    int64_t shops;      // MF_Shop

    static Counts at(double scale) {
        auto n = [scale](double base, int64_t floor) {
            return std::max<int64_t>(floor, std::llround(base * scale));
        };
        Counts c{};
        c.reports = n(1'000'000, 400);
        c.bills = n(100'000, 40);
        c.centres = n(500, 4);
        c.items = n(50'000, 20);
        c.employees = n(50'000, 20);
        c.lists = std::max(c.employees, n(200'000, 40));
        c.shops = n(20, 2);
        return c;
    }
};

// The reports cover two years from this day; the benchmarks pick their periods inside it.
constexpr int kFirstYear = 2023;
constexpr int kDays = 730;

// Departments: ten top-level IDs "01".."10", each with ten children ("0101".."0110", ...).
constexpr int kTopDepts = 10;
constexpr int kSubDepts = 10;
// Item categories: five top-level IDs "01".."05", each with ten children ("0101".."0510").
constexpr int kTopCategories = 5;
constexpr int kSubCategories = 10;

// A one-process routing every this many routings (routing 1 among them), so that the per-call
// overhead benchmark has an item whose cost analysis returns one row.
constexpr int64_t kSingleProcessEvery = 1000;

// The user the benchmarks call as; it holds every right the methods ask for.
constexpr const char* kUser = "bench";

// prefix + n in decimal, padded with zeros to `width` digits.
inline std::string numbered(const char* prefix, int64_t n, int width) {
    std::string digits = std::to_string(n);
    std::string out = prefix;
    if (static_cast<int>(digits.size()) < width)
        out.append(static_cast<size_t>(width) - digits.size(), '0');
    return out + digits;
}

inline int widthFor(int64_t count, int minimum) {
    int w = 1;
    for (int64_t v = count; v >= 10; v /= 10) ++w;
    return std::max(w, minimum);
}

// Row codes, numbered from 1.
struct Codes {
    Counts counts;
    explicit Codes(const Counts& c) : counts(c) {}
    std::string centre(int64_t i) const { return numbered("C", i, widthFor(counts.centres, 3)); }
    std::string item(int64_t i) const { return numbered("A", i, widthFor(counts.items, 6)); }
    std::string routing(int64_t i) const { return numbered("R", i, widthFor(counts.items, 6)); }
    std::string employee(int64_t i) const {
        return numbered("E", i, widthFor(counts.employees, 5));
    }
    std::string order(int64_t i) const { return numbered("MO", i, widthFor(counts.bills, 6)); }
};

}  // namespace sf::bench

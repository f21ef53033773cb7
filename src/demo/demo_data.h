#pragma once
// A coherent demo shop floor for an empty account: workshops, work centres paid by time and by
// piece, items with plan records and routings, production orders with their lines and work
// bills, three months of daily work reports (January to March 2026) by single workers and
// crews with lots and follow-on reports, departments, employees, and users with and without
// each right code. The same account always gets the same data.

#include <string>

namespace sf::demo {

struct Summary {
    int workshops = 0;
    int centres = 0;
    int items = 0;
    int routings = 0;
    int processes = 0;
    int orders = 0;
    int orderLines = 0;
    int workBills = 0;
    int openWorkBills = 0;
    int reports = 0;
    int departments = 0;
    int employees = 0;
    int users = 0;
};

// Fills the account (reached through its registry key). Raises ComError when a statement
// fails; what was written before stays.
Summary fill(const std::string& account);

}  // namespace sf::demo

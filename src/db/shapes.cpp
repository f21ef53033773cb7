/*
 * Caches built statement text in a flat array of atomic pointers, one slot per shape and backend,
 * null until filled. A call finds its slot and either joins the kept text with its own values or
 * builds, checks and publishes it. A filled slot is never replaced before the destructor, so a
 * loaded pointer stays valid while the object lives.
 */
#include "db/shapes.h"

#include "platform/com/error.h"

namespace sf::db {
namespace {

constexpr unsigned kBackends = 2;

unsigned backendIndex(Backend b) {
    return b == Backend::Sqlite ? 0 : 1;
}

}  // namespace

StatementShapes::StatementShapes(unsigned shapes)
    : shapes_(shapes), slots_(std::make_unique<std::atomic<const Text*>[]>(shapes * kBackends)) {
    for (unsigned i = 0; i < shapes * kBackends; ++i) slots_[i].store(nullptr);
}

StatementShapes::~StatementShapes() {
    for (unsigned i = 0; i < shapes_ * kBackends; ++i) delete slots_[i].load();
}

ado::Statement StatementShapes::statement(Backend b, unsigned shape, std::vector<Variant> values,
                                          const std::function<ado::Statement()>& build) {
    if (shape >= shapes_)
        throw com::ComError(com::err::kInvalidProcedureCall,
                            "A statement has no shape " + std::to_string(shape), "SF_Docket_Svc");
    std::atomic<const Text*>& slot = slots_[shape * kBackends + backendIndex(b)];
    ado::Statement s;
    if (const Text* text = slot.load(std::memory_order_acquire)) {
        s.sql = text->sql;
        s.columnTypes = text->columnTypes;
        s.params = std::move(values);
        return s;
    }
    s = build();
    // This runs only on a building call, so `values` and `build` must agree for every call of the
    // shape.
    if (s.params != values)
        throw com::ComError(com::err::kInvalidProcedureCall,
                            "The values given for a statement are not those its text binds",
                            "SF_Docket_Svc");
    auto kept = std::make_unique<const Text>(Text{s.sql, s.columnTypes});
    // another thread may have built the same text meanwhile: the first one kept stays
    const Text* none = nullptr;
    // Release pairs with the acquire load above, so a reader that sees the pointer sees the
    // finished text.
    if (slot.compare_exchange_strong(none, kept.get(), std::memory_order_release)) kept.release();
    return s;
}

}  // namespace sf::db

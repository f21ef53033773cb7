#include "platform/com/object.h"

#include "platform/ado/recordset_copy.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace sf::com {
namespace {

// Classes are registered at start-up and looked up on every call: lookups share the lock.
std::shared_mutex& tableMutex() {
    static std::shared_mutex m;
    return m;
}
// The classes by ProgID in lower case, in order (for listings), and a hashed index of the same
// classes whose lookups compare without regard to ASCII case and need no lower-case copy.
struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (char c : s)
            h = (h ^ static_cast<unsigned char>(text::lowerAscii(c))) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return text::iequals(a, b);
    }
};

std::map<std::string, std::unique_ptr<ClassInfo>>& table() {
    static std::map<std::string, std::unique_ptr<ClassInfo>> t;
    return t;
}
std::unordered_map<std::string, const ClassInfo*, NoCaseHash, NoCaseEqual>& index() {
    static std::unordered_map<std::string, const ClassInfo*, NoCaseHash, NoCaseEqual> i;
    return i;
}

// Points at a context on the stack of the running invoke and owns nothing. A new thread starts
// with no context and an empty caller.
thread_local ObjectContext* tlsContext = nullptr;
thread_local std::string tlsCaller;

CommitFailureHandler& commitHandler() {
    static CommitFailureHandler h;
    return h;
}

// ---- catalog ---------------------------------------------------------------------------------

struct CatalogEntry {
    // Without a value the catalog is silent on the setting and the class's own default applies.
    std::optional<TxAttr> tx;
    std::optional<bool> installed;
};

// The last catalog read, with the file attributes that tell whether it has changed since.
struct Catalog {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::map<std::string, CatalogEntry> entries;  // by lower-case ProgID
};

std::optional<TxAttr> parseTx(std::string v) {
    v = text::lower(text::trim(v));
    if (v == "required") return TxAttr::Required;
    if (v == "requiresnew") return TxAttr::RequiresNew;
    if (v == "supported") return TxAttr::Supported;
    if (v == "notsupported") return TxAttr::NotSupported;
    // An unknown word counts as no setting, so effectiveTransaction falls back to the class
    // default.
    return std::nullopt;
}

std::optional<bool> parseInstalled(std::string v) {
    v = text::lower(text::trim(v));
    if (v == "true" || v == "1" || v == "yes") return true;
    if (v == "false" || v == "0" || v == "no") return false;
    return std::nullopt;
}

// Reads the catalog, line by line: [ProgID] sections with Transaction= and Installed= keys, ; or
// # comments. The first line that says nothing of this is described in `problem` (when given);
// reading goes on past it, so that the classes keep what the other lines say.
std::map<std::string, CatalogEntry> parseCatalog(std::istream& in, std::string* problem) {
    std::map<std::string, CatalogEntry> out;
    std::string line, section;
    auto note = [&](size_t number, const std::string& what) {
        if (problem && problem->empty())
            *problem = "line " + std::to_string(number) + " (" + text::trim(line) + "): " + what;
    };
    for (size_t number = 1; std::getline(in, line); ++number) {
        std::string t = text::trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            section = text::lower(text::trim(t.substr(1, t.size() - 2)));
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            note(number, "neither a [ProgID] section nor a KEY=VALUE line");
            continue;
        }
        if (section.empty()) {
            note(number, "a key before the first [ProgID] section");
            continue;
        }
        std::string key = text::lower(text::trim(t.substr(0, eq)));
        std::string val = text::trim(t.substr(eq + 1));
        if (key == "transaction") {
            out[section].tx = parseTx(val);
            if (!out[section].tx)
                note(number, "Transaction is Required, RequiresNew, Supported or NotSupported");
        } else if (key == "installed") {
            if (auto installed = parseInstalled(val))
                out[section].installed = installed;
            else
                note(number, "Installed is true or false");
        } else {
            note(number, "the keys are Transaction and Installed");
        }
    }
    return out;
}

CatalogEntry catalogEntry(const std::string& progId) {
    static std::mutex m;
    static Catalog cache;
    const char* p = std::getenv("SF_DOCKET_CATALOG");
    if (!p || !*p) return {};
    std::lock_guard lock(m);
    struct stat st {};
    if (::stat(p, &st) != 0) return {};
    if (cache.path != p || cache.dev != st.st_dev || cache.ino != st.st_ino ||
        cache.size != st.st_size || cache.mtime.tv_sec != st.st_mtim.tv_sec ||
        cache.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        std::ifstream in(p);
        cache.entries = parseCatalog(in, nullptr);
        cache.path = p;
        cache.dev = st.st_dev;
        cache.ino = st.st_ino;
        cache.size = st.st_size;
        cache.mtime = st.st_mtim;
    }
    auto it = cache.entries.find(text::lower(progId));
    return it == cache.entries.end() ? CatalogEntry{} : it->second;
}

// ---- activation ------------------------------------------------------------------------------

class ContextScope {
  public:
    // Remembers the outer context, so when one method calls another the outer one gets its own
    // back, also when the inner one throws.
    explicit ContextScope(ObjectContext* c) : previous_(tlsContext) { tlsContext = c; }
    ~ContextScope() { tlsContext = previous_; }

  private:
    ObjectContext* previous_;
};

const ParamInfo* findErrParam(const MethodInfo& m, size_t& index) {
    // Searches from the last parameter backwards. Testing before the decrement lets the unsigned
    // index reach 0 and still stop.
    for (size_t i = m.params.size(); i-- > 0;)
        if (m.params[i].type == VType::String && m.params[i].dir == Dir::InOut &&
            text::iequals(m.params[i].name, "vstrErr")) {
            index = i;
            return &m.params[i];
        }
    return nullptr;
}

// ---- conflicts with other transactions ---------------------------------------------------------

// How often a root call that conflicted with another transaction runs again, and the pause
// before each new try: SF_DOCKET_CONFLICT_RETRIES (default 5, 0 to 50) and
// SF_DOCKET_CONFLICT_PAUSE_MS (default 20, 0 to 10000; settings/settings.cpp lists them with
// these ranges, and the front ends refuse other values). Read when a conflict happens, so a call
// that meets none never asks.
struct ConflictRetry {
    int retries = 5;
    int pauseMs = 20;
};

int setting(const char* name, int fallback, int most) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end && *end == 0 && n >= 0 && n <= most ? static_cast<int>(n) : fallback;
}

ConflictRetry conflictRetry() {
    ConflictRetry r;
    r.retries = setting("SF_DOCKET_CONFLICT_RETRIES", r.retries, 50);
    r.pauseMs = setting("SF_DOCKET_CONFLICT_PAUSE_MS", r.pauseMs, 10000);
    return r;
}

std::string conflictEntry(const std::string& method, int attempt, int tries) {
    return "Method: " + method +
           "\r\n The database rolled the call's transaction back: it conflicted with another"
           " transaction (a deadlock or a serialization failure).\r\n Try " +
           std::to_string(attempt) + " of " + std::to_string(tries) + " failed";
}

// Logs the conflict and waits before the next try: the pause grows with each try and is drawn
// at random around it, so that two calls that deadlocked each other do not meet again in step.
void reportConflictRetry(const std::string& method, int attempt, const ConflictRetry& policy) {
    thread_local std::mt19937 rng{std::random_device{}()};
    const double mean = static_cast<double>(policy.pauseMs) * attempt;
    const auto pause = std::chrono::microseconds(static_cast<long long>(
        std::uniform_real_distribution<double>(0.5, 1.5)(rng) * mean * 1000));
    eventlog::reportError(
        conflictEntry(method, attempt, policy.retries + 1) + "; the call runs again in " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()) +
        " ms.");
    std::this_thread::sleep_for(pause);
}

// The arguments as the caller handed them: the values, and the content and place of every
// recordset among them, which a try may have moved through or changed.
class CallArguments {
  public:
    explicit CallArguments(const std::vector<Variant>& args) : values_(args) {
        try {
            for (size_t i = 0; i < args.size(); ++i)
                if (auto rs = args[i].get<ado::RecordsetPtr>(); rs && *rs) {
                    recordsets_.emplace_back(*rs, ado::RecordsetCopy(**rs));
                    if (!recordsets_.back().second.restorable()) restorable_ = false;
                }
        } catch (...) {
            restorable_ = false;  // the call runs once, as it would without a copy
        }
    }
    // Puts the arguments back; false when they cannot be, and the call must not run again.
    bool restore(std::vector<Variant>& args) const noexcept {
        if (!restorable_) return false;
        try {
            args = values_;
            for (const auto& [rs, copy] : recordsets_) copy.restore(*rs);
            return true;
        } catch (...) {
            return false;
        }
    }

  private:
    std::vector<Variant> values_;
    std::vector<std::pair<ado::RecordsetPtr, ado::RecordsetCopy>> recordsets_;
    bool restorable_ = true;
};

// What one try of a root call came to: its result, or the failure it raised.
struct Attempt {
    Variant result;
    std::exception_ptr error;

    Variant finish() {
        if (error) std::rethrow_exception(error);
        return std::move(result);
    }
    // The last try conflicted too: the failure stands, and its text says how often it was tried.
    Variant finishGivenUp(const MethodInfo& m, std::vector<Variant>& args, int tries) {
        if (error) std::rethrow_exception(error);
        size_t idx = 0;
        const bool failed = (m.result == VType::Boolean && !result.toBool()) ||
                            (m.result == VType::Recordset && result.isEmpty());
        if (failed && findErrParam(m, idx)) {
            const auto* given = args[idx].get<std::string>();
            std::string text = given ? *given : std::string();
            text += (text.empty() ? "" : " ");
            text += "(tried " +
                    (tries == 1 ? std::string("once") : std::to_string(tries) + " times") +
                    ": each time the database rolled the call back because it conflicted "
                    "with another transaction)";
            args[idx] = Variant(text);
        }
        return std::move(result);
    }
};

// One try of a root call in its own transaction and context; the vote commits or rolls back.
Attempt runRoot(const ClassInfo& cls, const MethodInfo& m, void* object, std::vector<Variant>& args,
                const std::shared_ptr<Transaction>& tx, const std::string& identity,
                const std::string& name) {
    ObjectContext ctx(tx, identity);
    ctx.setMethodName(name);
    Attempt a;
    {
        ContextScope scope(&ctx);
        try {
            a.result = m.invoke(object, args);
        } catch (...) {
            tx->rollback();
            a.error = std::current_exception();
            return a;
        }
    }
    if (ctx.vote() != ObjectContext::Vote::Complete) {
        tx->rollback();
        return a;
    }
    // A transaction that an inner object doomed rolls back here and raises CONTEXT_E_ABORTED:
    // the root's result does not stand, whatever it voted.
    try {
        tx->commit();
    } catch (...) {
        ErrorInfo e = currentError();
        if (m.result == VType::Boolean) a.result = Variant(false);
        if (m.result == VType::Recordset) a.result = Variant();
        size_t idx = 0;
        // a method without an error text cannot be told: the error goes to the caller
        if (!findErrParam(m, idx)) {
            a.error = std::current_exception();
            return a;
        }
        auto& h = commitHandler();
        std::string text = h ? h(cls, m, e)
                             : std::to_string(e.number) + "-" + e.description + "-" + e.source +
                                   "-" + cls.progId + "." + m.name;
        args[idx] = Variant(text);
    }
    return a;
}

}  // namespace

std::optional<std::string> catalogProblem(std::istream& in) {
    std::string problem;
    parseCatalog(in, &problem);
    if (problem.empty()) return std::nullopt;
    return problem;
}

const char* txAttrName(TxAttr a) {
    switch (a) {
        case TxAttr::NotSupported:
            return "NotSupported";
        case TxAttr::Supported:
            return "Supported";
        case TxAttr::Required:
            return "Required";
        case TxAttr::RequiresNew:
            return "RequiresNew";
    }
    return "?";
}

const char* vtypeName(VType t) {
    switch (t) {
        case VType::String:
            return "string";
        case VType::Date:
            return "date";
        case VType::Long:
            return "long";
        case VType::Boolean:
            return "Boolean";
        case VType::Recordset:
            return "Recordset";
    }
    return "?";
}

// Names match without regard to case. The pointer refers into methods and holds only while that
// list is unchanged.
const MethodInfo* InterfaceInfo::find(std::string_view method) const {
    for (const auto& m : methods)
        if (text::iequals(m.name, method)) return &m;
    return nullptr;
}

void registerClass(ClassInfo info) {
    std::lock_guard lock(tableMutex());
    std::string key = text::lower(info.progId);
    auto& slot = table()[key];
    slot = std::make_unique<ClassInfo>(std::move(info));
    index()[key] = slot.get();
}

const ClassInfo* findClass(std::string_view progId) {
    std::shared_lock lock(tableMutex());
    auto it = index().find(progId);
    return it == index().end() ? nullptr : it->second;
}

std::vector<const ClassInfo*> registeredClasses() {
    std::shared_lock lock(tableMutex());
    std::vector<const ClassInfo*> out;
    for (auto& [k, v] : table()) out.push_back(v.get());
    return out;
}

// invoke asks this on each call, so an edited catalog also affects objects that already exist.
TxAttr effectiveTransaction(const ClassInfo& cls) {
    return catalogEntry(cls.progId).tx.value_or(cls.defaultTx);
}

bool isInstalled(const ClassInfo& cls) {
    return catalogEntry(cls.progId).installed.value_or(true);
}

ObjectRef ObjectRef::create(std::string_view progId, std::shared_ptr<Transaction> flow,
                            std::string identity) {
    const ClassInfo* cls = findClass(progId);
    // the catalog is read once, at activation: whether the class is installed, and the
    // transaction attribute its calls run with
    const CatalogEntry entry = cls ? catalogEntry(cls->progId) : CatalogEntry{};
    if (!cls || !entry.installed.value_or(true))
        throw ComError(err::kClassNotRegistered, "Class not registered: " + std::string(progId),
                       "COM");
    ObjectRef r;
    r.cls_ = cls;
    r.tx_ = entry.tx.value_or(cls->defaultTx);
    r.object_ = cls->factory();
    r.flow_ = std::move(flow);
    r.identity_ = std::move(identity);
    return r;
}

ObjectRef CreateObject(std::string_view progId) {
    std::string who = tlsContext ? tlsContext->callerIdentity() : tlsCaller;
    // The null flow keeps the new object out of the running transaction, though it takes over the
    // caller's identity. CreateInstance is the way to pass the transaction on.
    return ObjectRef::create(progId, nullptr, std::move(who));
}

ObjectRef ObjectContext::CreateInstance(std::string_view progId) const {
    return ObjectRef::create(progId, tx_, identity_);
}

Variant ObjectRef::invoke(std::string_view method, std::vector<Variant>& args) const {
    if (!cls_) throw ComError(err::kObjectRequired, "Object required", "COM");
    const MethodInfo* m = cls_->iface->find(method);
    if (!m)
        throw ComError(err::kUnknownName,
                       "Unknown name: " + cls_->progId + " has no method " + std::string(method),
                       "COM");
    if (args.size() != m->params.size())
        throw ComError(err::kBadParamCount,
                       "Invalid number of parameters: " + m->name + " takes " +
                           std::to_string(m->params.size()) + ", " + std::to_string(args.size()) +
                           " given",
                       "COM");

    std::shared_ptr<Transaction> tx;
    bool root = false;
    switch (tx_) {
        case TxAttr::NotSupported:
            break;
        case TxAttr::Supported:
            tx = flow_;
            break;
        case TxAttr::Required:
            tx = flow_;
            root = !tx;
            break;
        case TxAttr::RequiresNew:
            root = true;
            break;
    }
    if (!root) {
        if (tx && tx->finished())
            throw ComError(err::kTransactionAborted, "The transaction has already ended.", "COM+");
        ObjectContext ctx(tx, identity_);
        ctx.setMethod(cls_->progId, m->name);
        Variant result;
        {
            ContextScope scope(&ctx);
            result = m->invoke(object_.get(), args);
        }
        if (tx && ctx.vote() == ObjectContext::Vote::Abort) tx->doom();
        return result;
    }

    // A root transaction that the database gave up because of another transaction beside it
    // (a deadlock, a serialization failure) is run again whole, in a fresh transaction and
    // context, from the arguments as the caller handed them.
    const std::string name = cls_->progId + "." + m->name;
    CallArguments original(args);
    for (int attempt = 1;; ++attempt) {
        tx = std::make_shared<Transaction>();
        Attempt a = runRoot(*cls_, *m, object_.get(), args, tx, identity_, name);
        if (!tx->conflicted()) return a.finish();
        const ConflictRetry policy = conflictRetry();
        // a forward-only cursor among the arguments cannot be read again: the call fails
        std::vector<Variant> failedArgs = args;
        if (attempt > policy.retries || !original.restore(args)) {
            args = std::move(failedArgs);
            eventlog::reportError(conflictEntry(name, attempt, attempt) + "; the call fails.");
            return a.finishGivenUp(*m, args, attempt);
        }
        reportConflictRetry(name, attempt, policy);
    }
}

// Null outside a method call. The context lives on invoke's stack, so the pointer must not be kept
// after the method returns.
ObjectContext* GetObjectContext() noexcept {
    return tlsContext;
}

Transaction* currentTransaction() noexcept {
    return tlsContext ? tlsContext->transaction() : nullptr;
}

void markTransactionConflict() noexcept {
    if (Transaction* tx = currentTransaction()) tx->markConflict();
}

// Affects only code running outside a method call, since currentCaller prefers the context's
// identity. Scopes must end in reverse order on the thread that opened them.
CallerScope::CallerScope(std::string user) : previous_(std::move(tlsCaller)) {
    tlsCaller = std::move(user);
}
CallerScope::~CallerScope() {
    tlsCaller = std::move(previous_);
}

std::string currentCaller() {
    return tlsContext ? tlsContext->callerIdentity() : tlsCaller;
}

// No lock guards the handler, so set it before other threads make calls.
void setCommitFailureHandler(CommitFailureHandler handler) {
    commitHandler() = std::move(handler);
}

// ---- argument conversion ----------------------------------------------------------------------

namespace detail {

void typeMismatch(const std::string& param, VType expected, const Variant& got) {
    throw ComError(err::kDispTypeMismatch,
                   "Type mismatch: parameter " + param + " takes a " + vtypeName(expected) +
                       ", not a " + ado::kindName(got.kind()),
                   "COM");
}

// Only text is accepted; a number is refused rather than formatted as Variant::toString would do.
std::string argString(const Variant& v, const std::string& param) {
    if (v.isEmpty() || v.isNull()) return "";
    if (auto s = v.get<std::string>()) return *s;
    typeMismatch(param, VType::String, v);
}

// Empty gives 0, but Null, doubles, currency and text are refused.
int32_t argLong(const Variant& v, const std::string& param) {
    using K = Variant::Kind;
    if (v.isEmpty()) return 0;
    if (v.kind() == K::I4 || v.kind() == K::I8 || v.kind() == K::Dec || v.kind() == K::Bool) {
        try {
            // A Decimal must be whole: 5.00 normalizes to scale 0 and passes, while 5.5 is
            // refused, where toInt32 would round it to 6.
            if (v.kind() == K::Dec && v.get<ado::Decimal>()->normalized().scale() != 0)
                typeMismatch(param, VType::Long, v);
            if (v.kind() == K::Bool) return *v.get<bool>() ? -1 : 0;
            return v.toInt32();
        } catch (const ComError& e) {
            // The mismatch raised inside this try is already worded and passes on; the overflow
            // from toInt32 carries number 13 and is reworded below.
            if (e.number() == err::kDispTypeMismatch) throw;
            throw ComError(err::kDispTypeMismatch,
                           "Type mismatch: parameter " + param + " is out of the range of a long",
                           "COM");
        }
    }
    typeMismatch(param, VType::Long, v);
}

ado::Date argDate(const Variant& v, const std::string& param) {
    if (auto d = v.get<ado::Date>()) {
        try {
            // Called only to check the range. Text is not parsed here, unlike in Variant::toDate.
            d->parts();
        } catch (const std::out_of_range&) {
            throw ComError(err::kDispTypeMismatch,
                           "Type mismatch: parameter " + param + " is not a valid date", "COM");
        }
        return *d;
    }
    typeMismatch(param, VType::Date, v);
}

ado::VARIANT_BOOL argBool(const Variant& v, const std::string& param) {
    using K = Variant::Kind;
    if (v.isEmpty()) return ado::VARIANT_FALSE;
    if (auto b = v.get<bool>()) return *b ? ado::VARIANT_TRUE : ado::VARIANT_FALSE;
    if (v.kind() == K::I4 || v.kind() == K::I8) {
        int64_t i = v.toInt64();
        // Without this test 65536 would be cut to 0 and read as false. Integers in range keep
        // their value, so 1 stays 1 and does not become VARIANT_TRUE.
        if (i < INT16_MIN || i > INT16_MAX) typeMismatch(param, VType::Boolean, v);
        return static_cast<ado::VARIANT_BOOL>(i);
    }
    typeMismatch(param, VType::Boolean, v);
}

ado::RecordsetPtr argRecordset(const Variant& v, const std::string& param) {
    // Empty and Null both stand for no recordset, so the method receives a null pointer.
    if (v.isEmpty() || v.isNull()) return nullptr;
    if (auto r = v.get<ado::RecordsetPtr>()) return *r;
    typeMismatch(param, VType::Recordset, v);
}

}  // namespace detail

}  // namespace sf::com

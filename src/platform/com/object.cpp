#include "platform/com/object.h"

#include "platform/text.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace sf::com {
namespace {

// Classes are registered at start-up and looked up on every call: lookups share the lock.
std::shared_mutex& tableMutex() {
    static std::shared_mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<ClassInfo>>& table() {
    static std::map<std::string, std::unique_ptr<ClassInfo>> t;
    return t;
}

thread_local ObjectContext* tlsContext = nullptr;
thread_local std::string tlsCaller;

CommitFailureHandler& commitHandler() {
    static CommitFailureHandler h;
    return h;
}

// ---- catalog ---------------------------------------------------------------------------------

struct CatalogEntry {
    std::optional<TxAttr> tx;
    std::optional<bool> installed;
};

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
    explicit ContextScope(ObjectContext* c) : previous_(tlsContext) { tlsContext = c; }
    ~ContextScope() { tlsContext = previous_; }

  private:
    ObjectContext* previous_;
};

const ParamInfo* findErrParam(const MethodInfo& m, size_t& index) {
    for (size_t i = m.params.size(); i-- > 0;)
        if (m.params[i].type == VType::String && m.params[i].dir == Dir::InOut &&
            text::iequals(m.params[i].name, "vstrErr")) {
            index = i;
            return &m.params[i];
        }
    return nullptr;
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

const MethodInfo* InterfaceInfo::find(std::string_view method) const {
    for (const auto& m : methods)
        if (text::iequals(m.name, method)) return &m;
    return nullptr;
}

void registerClass(ClassInfo info) {
    std::lock_guard lock(tableMutex());
    std::string key = text::lower(info.progId);
    table()[key] = std::make_unique<ClassInfo>(std::move(info));
}

const ClassInfo* findClass(std::string_view progId) {
    std::shared_lock lock(tableMutex());
    auto it = table().find(text::lower(progId));
    return it == table().end() ? nullptr : it->second.get();
}

std::vector<const ClassInfo*> registeredClasses() {
    std::shared_lock lock(tableMutex());
    std::vector<const ClassInfo*> out;
    for (auto& [k, v] : table()) out.push_back(v.get());
    return out;
}

TxAttr effectiveTransaction(const ClassInfo& cls) {
    return catalogEntry(cls.progId).tx.value_or(cls.defaultTx);
}

bool isInstalled(const ClassInfo& cls) {
    return catalogEntry(cls.progId).installed.value_or(true);
}

ObjectRef ObjectRef::create(std::string_view progId, std::shared_ptr<Transaction> flow,
                            std::string identity) {
    const ClassInfo* cls = findClass(progId);
    if (!cls || !isInstalled(*cls))
        throw ComError(err::kClassNotRegistered, "Class not registered: " + std::string(progId),
                       "COM");
    ObjectRef r;
    r.cls_ = cls;
    r.object_ = cls->factory();
    r.flow_ = std::move(flow);
    r.identity_ = std::move(identity);
    return r;
}

ObjectRef CreateObject(std::string_view progId) {
    std::string who = tlsContext ? tlsContext->callerIdentity() : tlsCaller;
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
    switch (effectiveTransaction(*cls_)) {
        case TxAttr::NotSupported:
            break;
        case TxAttr::Supported:
            tx = flow_;
            break;
        case TxAttr::Required:
            tx = flow_;
            if (!tx) {
                tx = std::make_shared<Transaction>();
                root = true;
            }
            break;
        case TxAttr::RequiresNew:
            tx = std::make_shared<Transaction>();
            root = true;
            break;
    }
    if (tx && tx->finished())
        throw ComError(err::kTransactionAborted, "The transaction has already ended.", "COM+");

    ObjectContext ctx(tx, identity_);
    ctx.setMethodName(cls_->progId + "." + m->name);
    Variant result;
    {
        ContextScope scope(&ctx);
        try {
            result = m->invoke(object_.get(), args);
        } catch (...) {
            if (root) tx->rollback();
            throw;
        }
    }
    if (root) {
        if (ctx.vote() == ObjectContext::Vote::Complete) {
            // A transaction that an inner object doomed rolls back here and raises
            // CONTEXT_E_ABORTED: the root's result does not stand, whatever it voted.
            try {
                tx->commit();
            } catch (...) {
                ErrorInfo e = currentError();
                if (m->result == VType::Boolean) result = Variant(false);
                if (m->result == VType::Recordset) result = Variant();
                size_t idx = 0;
                // a method without an error text cannot be told: the error goes to the caller
                if (!findErrParam(*m, idx)) throw;
                auto& h = commitHandler();
                std::string text = h ? h(*cls_, *m, e)
                                     : std::to_string(e.number) + "-" + e.description + "-" +
                                           e.source + "-" + cls_->progId + "." + m->name;
                args[idx] = Variant(text);
            }
        } else {
            tx->rollback();
        }
    } else if (tx && ctx.vote() == ObjectContext::Vote::Abort) {
        tx->doom();
    }
    return result;
}

ObjectContext* GetObjectContext() noexcept {
    return tlsContext;
}

Transaction* currentTransaction() noexcept {
    return tlsContext ? tlsContext->transaction() : nullptr;
}

CallerScope::CallerScope(std::string user) : previous_(std::move(tlsCaller)) {
    tlsCaller = std::move(user);
}
CallerScope::~CallerScope() {
    tlsCaller = std::move(previous_);
}

std::string currentCaller() {
    return tlsContext ? tlsContext->callerIdentity() : tlsCaller;
}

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

std::string argString(const Variant& v, const std::string& param) {
    if (v.isEmpty() || v.isNull()) return "";
    if (auto s = v.get<std::string>()) return *s;
    typeMismatch(param, VType::String, v);
}

int32_t argLong(const Variant& v, const std::string& param) {
    using K = Variant::Kind;
    if (v.isEmpty()) return 0;
    if (v.kind() == K::I4 || v.kind() == K::I8 || v.kind() == K::Dec || v.kind() == K::Bool) {
        try {
            if (v.kind() == K::Dec && v.get<ado::Decimal>()->normalized().scale() != 0)
                typeMismatch(param, VType::Long, v);
            if (v.kind() == K::Bool) return *v.get<bool>() ? -1 : 0;
            return v.toInt32();
        } catch (const ComError& e) {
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
        if (i < INT16_MIN || i > INT16_MAX) typeMismatch(param, VType::Boolean, v);
        return static_cast<ado::VARIANT_BOOL>(i);
    }
    typeMismatch(param, VType::Boolean, v);
}

ado::RecordsetPtr argRecordset(const Variant& v, const std::string& param) {
    if (v.isEmpty() || v.isNull()) return nullptr;
    if (auto r = v.get<ado::RecordsetPtr>()) return *r;
    typeMismatch(param, VType::Recordset, v);
}

}  // namespace detail

}  // namespace sf::com

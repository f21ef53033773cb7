#pragma once
// The component platform: classes created by ProgID from the class table, interface tables that
// list every method with its parameters in slot order, dispatch by method name with variant
// arguments, and activation: every call through a created object runs in a fresh object
// context that joins or starts a transaction as the class's attribute says; the vote of the
// root call commits or rolls back.

#include <array>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"
#include "platform/com/error.h"
#include "platform/com/transaction.h"

namespace sf::com {

using ado::Variant;

enum class TxAttr { NotSupported, Supported, Required, RequiresNew };
const char* txAttrName(TxAttr a);

enum class VType { String, Date, Long, Boolean, Recordset };
enum class Dir { In, InOut };
const char* vtypeName(VType t);

struct ParamInfo {
    ParamInfo() = default;
    ParamInfo(std::string n, VType t, Dir d, bool empty = false)
        : name(std::move(n)), type(t), dir(d), emptyMeansAll(empty) {}

    std::string name;
    VType type = VType::String;
    Dir dir = Dir::In;
    // A text filter that the empty string switches off (all centres, every worker...): a
    // caller may leave it out, and gets the empty string.
    bool emptyMeansAll = false;
    // What a recordset parameter's records can hold (zero: unbounded), so that a front end can
    // refuse one that could not be stored before it builds it.
    struct RecordsetBound {
        size_t fields = 0;  // fields at most
        size_t text = 0;    // characters of a text value of any field
        // the fields the method reads as text (names compare without regard to case), with the
        // characters each holds
        std::vector<std::pair<std::string, size_t>> widths;
    };
    RecordsetBound recordset;
};

using Invoker = std::function<Variant(void* object, std::vector<Variant>& args)>;

struct MethodInfo {
    int slot = 0;  // position after the IUnknown and IDispatch methods, from 1
    std::string name;
    std::vector<ParamInfo> params;
    VType result = VType::Boolean;
    Invoker invoke;
};

struct InterfaceInfo {
    std::string name;  // "_SF_Docket"
    std::string iid;
    std::vector<MethodInfo> methods;                        // in slot order
    const MethodInfo* find(std::string_view method) const;  // case-insensitive, as dispatch
};

struct ClassInfo {
    std::string progId;  // "SF_Docket_Svc.SF_Docket"
    std::string clsid;
    std::string className;  // "SF_Docket"
    TxAttr defaultTx = TxAttr::Supported;
    std::shared_ptr<const InterfaceInfo> iface;
    std::function<std::shared_ptr<void>()> factory;
};

void registerClass(ClassInfo info);
const ClassInfo* findClass(std::string_view progId);  // case-insensitive, as ProgIDs are
std::vector<const ClassInfo*> registeredClasses();

// The class's transaction attribute and installation as the catalog file says
// (SF_DOCKET_CATALOG: INI sections named by ProgID, keys Transaction and Installed).
TxAttr effectiveTransaction(const ClassInfo& cls);
bool isInstalled(const ClassInfo& cls);
// The first line of a catalog that is none of its sections, keys or comments, described with
// its number; nothing when every line is.
std::optional<std::string> catalogProblem(std::istream& in);

class ObjectContext;

// A reference to a created object. Every call made through it runs in a fresh context.
class ObjectRef {
  public:
    ObjectRef() = default;
    explicit operator bool() const { return cls_ != nullptr; }
    const ClassInfo& classInfo() const { return *cls_; }

    // Calls a method by name. `args` holds every parameter in order (vstrDB and vstrErr
    // included); in/out parameters are written back. Raises ComError for an unknown method,
    // a wrong number of arguments or a value of the wrong type (naming the parameter).
    Variant invoke(std::string_view method, std::vector<Variant>& args) const;

  private:
    friend ObjectRef CreateObject(std::string_view progId);
    friend class ObjectContext;
    static ObjectRef create(std::string_view progId, std::shared_ptr<Transaction> flow,
                            std::string identity);

    const ClassInfo* cls_ = nullptr;
    TxAttr tx_ = TxAttr::Supported;  // the class's attribute as the catalog gave it at creation
    std::shared_ptr<void> object_;
    std::shared_ptr<Transaction> flow_;  // the creator's transaction, for CreateInstance
    std::string identity_;
};

// Plain creation by ProgID (as CoCreateInstance): the object does not join the creator's
// transaction. Raises ComError "Class not registered" for an unknown or uninstalled class.
ObjectRef CreateObject(std::string_view progId);

class ObjectContext {
  public:
    enum class Vote { None, Complete, Abort };

    ObjectContext(std::shared_ptr<Transaction> tx, std::string identity)
        : tx_(std::move(tx)), identity_(std::move(identity)) {}

    void SetComplete() { vote_ = Vote::Complete; }
    void SetAbort() { vote_ = Vote::Abort; }
    bool IsInTransaction() const { return tx_ != nullptr; }
    // Creates an object that runs in this context's transaction and for the same caller.
    ObjectRef CreateInstance(std::string_view progId) const;
    // The user on whose behalf the call runs.
    const std::string& callerIdentity() const { return identity_; }

    Vote vote() const { return vote_; }
    Transaction* transaction() const { return tx_.get(); }
    // "ProgID.Method" of the call this context runs, for the operators' logs; put together
    // when it is first asked for.
    const std::string& methodName() const {
        if (method_.empty() && progId_) method_ = *progId_ + "." + *methodOnly_;
        return method_;
    }
    void setMethodName(std::string name) { method_ = std::move(name); }
    // The same, from the class's ProgID and the method's name, which outlive the call.
    void setMethod(const std::string& progId, const std::string& method) {
        progId_ = &progId;
        methodOnly_ = &method;
        method_.clear();
    }

  private:
    std::shared_ptr<Transaction> tx_;
    std::string identity_;
    Vote vote_ = Vote::None;
    const std::string* progId_ = nullptr;
    const std::string* methodOnly_ = nullptr;
    mutable std::string method_;
};

// The context of the call running on this thread, or null outside any call.
ObjectContext* GetObjectContext() noexcept;

// Names the caller for the calls this thread makes from outside the component (the command
// line's --user, the host's authenticated user).
class CallerScope {
  public:
    explicit CallerScope(std::string user);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

  private:
    std::string previous_;
};
std::string currentCaller();

// Called when a root transaction that voted to commit could not commit: the method's result
// becomes failure and vstrErr receives the text this handler builds (the frame installs one
// that logs the failure).
using CommitFailureHandler =
    std::function<std::string(const ClassInfo&, const MethodInfo&, const ErrorInfo&)>;
void setCommitFailureHandler(CommitFailureHandler handler);

// ---- interface tables --------------------------------------------------------------------------

namespace detail {

template <class T>
struct ParamTraits;

[[noreturn]] void typeMismatch(const std::string& param, VType expected, const Variant& got);
std::string argString(const Variant& v, const std::string& param);
int32_t argLong(const Variant& v, const std::string& param);
ado::Date argDate(const Variant& v, const std::string& param);
ado::VARIANT_BOOL argBool(const Variant& v, const std::string& param);
ado::RecordsetPtr argRecordset(const Variant& v, const std::string& param);

template <>
struct ParamTraits<const std::string&> {
    static constexpr VType type = VType::String;
    static constexpr Dir dir = Dir::In;
    using Storage = std::string;
    static Storage from(const Variant& v, const std::string& n) { return argString(v, n); }
    static void back(Variant&, const Storage&) {}
};
template <>
struct ParamTraits<std::string&> {
    static constexpr VType type = VType::String;
    static constexpr Dir dir = Dir::InOut;
    using Storage = std::string;
    static Storage from(const Variant& v, const std::string& n) { return argString(v, n); }
    static void back(Variant& v, const Storage& s) { v = Variant(s); }
};
template <>
struct ParamTraits<int32_t> {
    static constexpr VType type = VType::Long;
    static constexpr Dir dir = Dir::In;
    using Storage = int32_t;
    static Storage from(const Variant& v, const std::string& n) { return argLong(v, n); }
    static void back(Variant&, const Storage&) {}
};
template <>
struct ParamTraits<int32_t&> {
    static constexpr VType type = VType::Long;
    static constexpr Dir dir = Dir::InOut;
    using Storage = int32_t;
    static Storage from(const Variant& v, const std::string& n) { return argLong(v, n); }
    static void back(Variant& v, const Storage& s) { v = Variant(s); }
};
template <>
struct ParamTraits<ado::Date> {
    static constexpr VType type = VType::Date;
    static constexpr Dir dir = Dir::In;
    using Storage = ado::Date;
    static Storage from(const Variant& v, const std::string& n) { return argDate(v, n); }
    static void back(Variant&, const Storage&) {}
};
template <>
struct ParamTraits<ado::VARIANT_BOOL> {
    static constexpr VType type = VType::Boolean;
    static constexpr Dir dir = Dir::In;
    using Storage = ado::VARIANT_BOOL;
    static Storage from(const Variant& v, const std::string& n) { return argBool(v, n); }
    static void back(Variant&, const Storage&) {}
};
template <>
struct ParamTraits<ado::VARIANT_BOOL&> {
    static constexpr VType type = VType::Boolean;
    static constexpr Dir dir = Dir::InOut;
    using Storage = ado::VARIANT_BOOL;
    static Storage from(const Variant& v, const std::string& n) { return argBool(v, n); }
    static void back(Variant& v, const Storage& s) { v = Variant(s != 0); }
};
template <>
struct ParamTraits<const ado::RecordsetPtr&> {
    static constexpr VType type = VType::Recordset;
    static constexpr Dir dir = Dir::In;
    using Storage = ado::RecordsetPtr;
    static Storage from(const Variant& v, const std::string& n) { return argRecordset(v, n); }
    static void back(Variant&, const Storage&) {}
};

template <class R>
struct ResultTraits;
template <>
struct ResultTraits<bool> {
    static constexpr VType type = VType::Boolean;
    static Variant to(bool b) { return Variant(b); }
};
template <>
struct ResultTraits<ado::RecordsetPtr> {
    static constexpr VType type = VType::Recordset;
    static Variant to(ado::RecordsetPtr r) { return r ? Variant(std::move(r)) : Variant(); }
};

template <class C, class R, class... A, size_t... I>
Variant callWith(C* obj, R (C::*m)(A...), std::vector<Variant>& args,
                 const std::array<const char*, sizeof...(A)>& names, std::index_sequence<I...>) {
    std::tuple<typename ParamTraits<A>::Storage...> st{ParamTraits<A>::from(args[I], names[I])...};
    R r = (obj->*m)(std::get<I>(st)...);
    (ParamTraits<A>::back(args[I], std::get<I>(st)), ...);
    return ResultTraits<R>::to(std::move(r));
}

}  // namespace detail

// Declares one method of an interface table from the member function itself, so that the
// parameter kinds and directions are read off its C++ signature; only the names are written.
template <class C, class R, class... A>
MethodInfo declare(int slot, std::string name, R (C::*m)(A...),
                   std::array<const char*, sizeof...(A)> names) {
    MethodInfo mi;
    mi.slot = slot;
    mi.name = std::move(name);
    mi.result = detail::ResultTraits<R>::type;
    size_t i = 0;
    ((mi.params.push_back({names[i], detail::ParamTraits<A>::type, detail::ParamTraits<A>::dir}),
      ++i),
     ...);
    mi.invoke = [m, names](void* obj, std::vector<Variant>& args) {
        return detail::callWith(static_cast<C*>(obj), m, args, names,
                                std::index_sequence_for<A...>{});
    };
    return mi;
}

}  // namespace sf::com

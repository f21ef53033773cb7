#pragma once
// The fixed step sequences every method follows. A query runs its language lookup and read
// right, then its statements on one connection, and votes; an update runs the language lookup,
// the transaction test and its rights check, then its work on one connection, and votes. On
// every path but success the clean-up closes what is open and votes SetAbort; every run-time
// failure is logged and becomes the error text in vstrErr.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/sql.h"
#include "frame/audit.h"
#include "frame/sf_docket.h"
#include "platform/ado/connection.h"
#include "platform/ado/statement.h"

namespace sf::frame {

// Holds one call's connection and the statement recordsets it opened; opened on first use, so
// that nothing is open before the guards have passed.
class CallConnection {
  public:
    explicit CallConnection(const std::string& account) : account_(account) {}
    ~CallConnection();
    ado::Backend backend();
    ado::Connection& connection();
    // Runs a query into a client-side recordset and detaches it from the connection.
    RecordsetPtr open(const ado::Statement& statement);
    // Runs a query into a forward-only, read-only cursor: its rows come as they are read, one
    // batch in memory at a time, for a walk that visits each row once, in order. It reads
    // through the call's connection until its last row or until it is closed.
    RecordsetPtr openForward(const ado::Statement& statement);
    // Runs a statement that returns no rows; returns the rows it changed.
    int64_t execute(const ado::Statement& statement);
    // Closes the statement recordsets and the connection (clean-up); never throws.
    void release() noexcept;

  private:
    std::string account_;
    std::unique_ptr<ado::Connection> connection_;
    std::vector<RecordsetPtr> opened_;
};

// The right a query needs: the read flag of CheckRight ("SF10") or of ProcPriceEditRight.
enum class ReadRight { Reports, ProcessPrices };

using QueryBody = std::function<RecordsetPtr(CallConnection&)>;
RecordsetPtr runQuery(SF_Docket& self, const char* method, ReadRight right,
                      const std::string& vstrDB, std::string& vstrErr, const QueryBody& body);

// The right an update needs and the text that refuses it.
enum class EditRight { Reports, Cost, WagePrice, Routing };

// What an update's work reports: done, or refused with a text already put into vstrErr.
enum class Outcome { Done, Refused };

// An update's connection, with the caller's language, the vstrErr that a refusal fills and the
// call's audit trail.
class UpdateCall : public CallConnection {
  public:
    UpdateCall(const std::string& account, std::string& err, std::string lang, const char* method)
        : CallConnection(account), err_(err), lang_(std::move(lang)), trail_(account, method) {}
    const std::string& lang() const { return lang_; }
    using CallConnection::execute;
    // Runs an UPDATE of the rows the audit trail keeps: the rows it changes are kept with it.
    void execute(const db::Update& update) { trail_.execute(*this, update); }
    // The call's arguments as its audit entry keeps them.
    AuditArguments& arguments() { return trail_.arguments(); }
    // The audit entry, when the work changed rows; run once the work is done.
    void finishTrail() { trail_.finish(*this); }
    // A refusal found during the work: the text goes into vstrErr and the call aborts.
    Outcome refuse(std::string text) {
        err_ = std::move(text);
        return Outcome::Refused;
    }
    Outcome refuse(int32_t messageId);

  private:
    std::string& err_;
    std::string lang_;
    AuditTrail trail_;
};

// `writes` is the table the update changes: its work starts once no other update of that table
// runs in the account (see db::writersLock), so that concurrent updates wait, never deadlock.
// An update that takes its row locks in key order itself (db::lockInKeyOrder) passes null: it
// runs beside the writers of other rows of its table.
using UpdateBody = std::function<Outcome(UpdateCall&)>;
bool runUpdate(SF_DocketE& self, const char* method, EditRight right, const char* writes,
               const std::string& vstrDB, std::string& vstrErr, const UpdateBody& body);

// A method whose unit is not part of this build.
[[noreturn]] void notBuilt();

}  // namespace sf::frame

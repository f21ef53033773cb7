/*
 * Runs the body of a report or an update between its guards and its transaction vote. Control
 * passes from the language lookup to the rights check, with the transaction test between them for
 * updates, and only then to the body, which works through a connection opened on first use.
 * Exceptions from these steps are logged and turned into vstrErr, so the caller sees null or
 * false. An update releases its connection before it votes; a successful query votes first and
 * closes when its scope ends.
 */
#include "frame/skeleton.h"

#include "db/dialect.h"
#include "frame/bas.h"
#include "frame/share_svc.h"
#include "platform/com/object.h"

namespace sf::frame {

CallConnection::~CallConnection() {
    release();
}

ado::Connection& CallConnection::connection() {
    if (!connection_) {
        auto c = std::make_unique<ado::Connection>();
        c->open(GetCnnString(account_), "", "", -1);
        // Stored only once open() has returned: a throw leaves connection_ null, so release() has
        // nothing to close and a later call tries afresh.
        connection_ = std::move(c);
    }
    return *connection_;
}

ado::Backend CallConnection::backend() {
    return connection().backend();
}

RecordsetPtr CallConnection::open(const ado::Statement& statement) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->cursorLocation = ado::adUseClient;
    // Listed before the open, so that release() also finds a recordset whose open or detach threw.
    opened_.push_back(rs);
    rs->open(statement, connection());
    // Once detached, the rows stay usable after release() closes the connection; openForward skips
    // this, so its rows must be read before then.
    rs->detach();
    return rs;
}

RecordsetPtr CallConnection::openForward(const ado::Statement& statement) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->cursorLocation = ado::adUseServer;
    opened_.push_back(rs);
    rs->open(statement, connection());
    return rs;
}

int64_t CallConnection::execute(const ado::Statement& statement) {
    int64_t changed = 0;
    connection().execute(statement, &changed);
    return changed;
}

void CallConnection::release() noexcept {
    // A count of 1 means opened_ is the last owner. A recordset that a query is returning has at
    // least 2 and stays open for the caller.
    for (auto& rs : opened_)
        if (rs.use_count() == 1 && rs->state() == ado::adStateOpen) rs->close();
    opened_.clear();
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
}

Outcome UpdateCall::refuse(int32_t messageId) {
    return refuse(Showmsg(messageId, lang_, ""));
}

RecordsetPtr runQuery(SF_Docket& self, const char* method, ReadRight right,
                      const std::string& vstrDB, std::string& vstrErr, const QueryBody& body) {
    com::ObjectContext* ctx = com::GetObjectContext();
    // the guards and the statement read the account's key once and share one session
    CnnStringMemo registryRead;
    ReadsFromStandby standby;
    ado::SharedReadSessions reads;
    // Declared last, so destroyed first: the connection closes while the memo, the standby mark
    // and the shared sessions still exist.
    CallConnection scope(vstrDB);
    try {
        // Raises inside the try when ctx is null, so vstrErr gets a text and SetComplete below is
        // not reached with a null pointer.
        requireContext();
        std::string lang;
        VARIANT_BOOL read = ado::VARIANT_FALSE, edit = ado::VARIANT_FALSE;
        bool asked = false;
        if (self.GetUserLang(lang, vstrDB, vstrErr)) {
            asked = right == ReadRight::Reports
                        ? self.CheckRight(read, vstrDB, vstrErr)
                        : self.ProcPriceEditRight(read, edit, vstrDB, vstrErr);
            if (asked && read == ado::VARIANT_FALSE) vstrErr = Showmsg(10030, lang, "");
        }
        if (asked && read != ado::VARIANT_FALSE) {
            RecordsetPtr result = body(scope);
            ctx->SetComplete();
            return result;
        }
    } catch (...) {
        vstrErr = LogErrInfo(std::string("SF_Docket_Svc.") + method, com::currentError());
    }
    scope.release();
    if (ctx) ctx->SetAbort();
    return nullptr;
}

namespace {

// Language, transaction test and rights check of an update; false when the call is refused
// (vstrErr then holds the refusal or what the failed step left there).
bool updateGuards(SF_DocketE& self, com::ObjectContext& ctx, EditRight right, std::string& lang,
                  const std::string& vstrDB, std::string& vstrErr) {
    // This is the module's free function, not a method of self; it runs first because Showmsg
    // needs the language.
    if (!GetUserLang(lang, vstrDB, vstrErr)) return false;
    if (!ctx.IsInTransaction()) {
        vstrErr = Showmsg(10020, lang, "");
        return false;
    }
    VARIANT_BOOL flag = ado::VARIANT_FALSE;
    switch (right) {
        case EditRight::Reports:
            if (!self.CheckRight(flag, vstrDB, vstrErr)) return false;
            if (!flag) vstrErr = Showmsg(10030, lang, "");
            break;
        case EditRight::Cost:
            if (!self.CostEditRight(flag, vstrDB, vstrErr)) return false;
            if (!flag) vstrErr = "没有物品主文档的成本维护权限，不能更新本层人工及本层费用！";
            break;
        case EditRight::WagePrice:
            if (!self.PriceEditRight(flag, vstrDB, vstrErr)) return false;
            if (!flag) vstrErr = "没有生产日报工资单价的维护权限！";
            break;
        case EditRight::Routing:
            if (!self.ProcEditRight(flag, vstrDB, vstrErr)) return false;
            if (!flag) vstrErr = Showmsg(10130, lang, "");
            break;
    }
    return flag != ado::VARIANT_FALSE;
}

}  // namespace

bool runUpdate(SF_DocketE& self, const char* method, EditRight right, const char* writes,
               const std::string& vstrDB, std::string& vstrErr, const UpdateBody& body) {
    com::ObjectContext* ctx = com::GetObjectContext();
    CnnStringMemo registryRead;
    std::unique_ptr<UpdateCall> scope;
    try {
        std::string lang;
        if (updateGuards(self, requireContext(), right, lang, vstrDB, vstrErr)) {
            scope = std::make_unique<UpdateCall>(vstrDB, vstrErr, lang, method);
            if (writes)
                if (auto lock = db::writersLock(scope->backend(), writes)) scope->execute(*lock);
            if (body(*scope) == Outcome::Done) {
                // Needs the connection, so it precedes release(); if it throws, the call votes
                // abort even though the body was done.
                scope->finishTrail();
                scope->release();
                ctx->SetComplete();
                return true;
            }
        }
    } catch (...) {
        vstrErr = LogErrInfo(std::string("SF_Docket_Svc.") + method, com::currentError());
    }
    if (scope) scope->release();
    if (ctx) ctx->SetAbort();
    return false;
}

// Thrown from within a body, this ends in the runner's catch and reaches the caller as ordinary
// error text.
void notBuilt() {
    throw com::ComError(com::err::kNotAvailable, "not available in this build", "SF_Docket_Svc");
}

}  // namespace sf::frame

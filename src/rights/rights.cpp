/*
 * Puts questions to the user component and turns its replies into flags, a language text and a
 * vote on the object context. The rights methods go through askRights, which fetches one string
 * whose characters follow the order of the asked codes; check or ProcPriceEditRight then reads it
 * by position with granted. The two GetUserLang variants differ only in the source they log under.
 * The return value tells whether the question was answered, the flag whether the right is held, so
 * a caller has to look at both.
 */
#include "rights/rights.h"

#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "platform/com/object.h"
#include "siblings/prog_ids.h"

namespace sf::rights {

using ado::Variant;
using siblings::kUserProgId;

bool askRights(const char* source, const char* codes, std::string& flags, const std::string& vstrDB,
               std::string& vstrErr) {
    // Fetched ahead of the try so that the handler can still vote. The handler tests it for null,
    // because requireContext runs inside the try and its failure is to be logged as well.
    com::ObjectContext* ctx = com::GetObjectContext();
    try {
        frame::requireContext();
        com::ObjectRef user = ctx->CreateInstance(kUserProgId);
        // Arguments 1 and 3 carry the flags and the error text back, so both are read from args
        // after the call.
        std::vector<Variant> args{Variant(codes), Variant(std::string()), Variant(vstrDB),
                                  Variant(vstrErr)};
        bool answered = user.invoke("QueryRights", args).toBool();
        vstrErr = args[3].toString();
        // A false answer is not logged here: vstrErr keeps the component's own text, and flags
        // stays as the caller passed it.
        if (!answered) {
            ctx->SetAbort();
            return false;
        }
        flags = args[1].toString();
        ctx->SetComplete();
        return true;
    } catch (...) {
        // currentError describes the exception in hand, so it has to be called inside the handler;
        // the result of the logging replaces what vstrErr held.
        vstrErr = frame::LogErrInfo(source, com::currentError());
        if (ctx) ctx->SetAbort();
        return false;
    }
}

bool askLanguage(const char* source, std::string& vstrLang, const std::string& vstrDB,
                 std::string& vstrErr) {
    com::ObjectContext* ctx = com::GetObjectContext();
    try {
        frame::requireContext();
        com::ObjectRef user = com::CreateObject(kUserProgId);
        std::vector<Variant> args{Variant(vstrLang), Variant(vstrDB), Variant(vstrErr)};
        bool answered = user.invoke("QueryUserLang", args).toBool();
        // Taken over before the answer is tested, unlike flags in askRights, so vstrLang is
        // rewritten on a false answer too.
        vstrLang = args[0].toString();
        vstrErr = args[2].toString();
        if (!answered) {
            ctx->SetAbort();
            return false;
        }
        ctx->SetComplete();
        return true;
    } catch (...) {
        vstrErr = frame::LogErrInfo(source, com::currentError());
        if (ctx) ctx->SetAbort();
        return false;
    }
}

}  // namespace sf::rights

namespace sf::frame {

using rights::askRights;
using rights::granted;

bool GetUserLang(std::string& vstrLang, const std::string& vstrDB, std::string& vstrErr) {
    return rights::askLanguage("Share_Svc.GetUserLang", vstrLang, vstrDB, vstrErr);
}

bool SF_Docket::GetUserLang(std::string& vstrLang, const std::string& vstrDB,
                            std::string& vstrErr) {
    return rights::askLanguage("SF_Docket.GetUserLang", vstrLang, vstrDB, vstrErr);
}

namespace {

// One check: ask for `codes` and set `flag` from the first right, or from both when `both`.
bool check(const char* source, const char* codes, bool both, VARIANT_BOOL& flag,
           const std::string& vstrDB, std::string& vstrErr) {
    std::string flags;
    if (!askRights(source, codes, flags, vstrDB, vstrErr)) return false;
    // With `both`, "11" gives true and "10" false; a lone "1" gives false as well, since granted
    // refuses a position past the end. Without an answer this point is not reached and `flag`
    // keeps its old value.
    bool all = granted(flags, 0) && (!both || granted(flags, 1));
    flag = all ? ado::VARIANT_TRUE : ado::VARIANT_FALSE;
    return true;
}

}  // namespace

bool SF_Docket::CheckRight(VARIANT_BOOL& vblnRead, const std::string& vstrDB,
                           std::string& vstrErr) {
    return check("SF_Docket_Svc.CheckRight", "SF10", false, vblnRead, vstrDB, vstrErr);
}

bool SF_Docket::PriceEditRight(VARIANT_BOOL& vblnEdit, const std::string& vstrDB,
                               std::string& vstrErr) {
    return check("SF_Docket_Svc.PriceEditRight", "SF0801", false, vblnEdit, vstrDB, vstrErr);
}

// The read flag from the first right; editing needs both.
bool SF_Docket::ProcPriceEditRight(VARIANT_BOOL& vblnRead, VARIANT_BOOL& vblnEdit,
                                   const std::string& vstrDB, std::string& vstrErr) {
    std::string flags;
    if (!askRights("SF_Docket_Svc.ProcPriceEditRight", "SF0201,SF0202", flags, vstrDB, vstrErr))
        return false;
    bool read = granted(flags, 0);
    vblnRead = read ? ado::VARIANT_TRUE : ado::VARIANT_FALSE;
    // Editing depends on reading: "11" gives both flags, "10" reading alone, and "01" neither.
    vblnEdit = read && granted(flags, 1) ? ado::VARIANT_TRUE : ado::VARIANT_FALSE;
    return true;
}

bool SF_DocketE::CheckRight(VARIANT_BOOL& flag, const std::string& vstrDB, std::string& vstrErr) {
    return check("SF_Docket_Svc.CheckRight", "SF10", false, flag, vstrDB, vstrErr);
}

bool SF_DocketE::CostEditRight(VARIANT_BOOL& flag, const std::string& vstrDB,
                               std::string& vstrErr) {
    return check("SF_Docket_Svc.CostEditRight", "FD0132", false, flag, vstrDB, vstrErr);
}

bool SF_DocketE::PriceEditRight(VARIANT_BOOL& flag, const std::string& vstrDB,
                                std::string& vstrErr) {
    return check("SF_Docket_Svc.PriceEditRight", "SF0801", false, flag, vstrDB, vstrErr);
}

bool SF_DocketE::ProcEditRight(VARIANT_BOOL& flag, const std::string& vstrDB,
                               std::string& vstrErr) {
    // Asks the same two codes as ProcPriceEditRight but folds them into one flag, so the caller
    // cannot tell which right is missing.
    return check("SF_Docket_Svc.ProcEditRight", "SF0201,SF0202", true, flag, vstrDB, vstrErr);
}

}  // namespace sf::frame

/*
 * Answers two questions about the logged-in caller, which right codes are held and which language
 * is set, from the account database that vstrDB names. The user comes from the object context and
 * not from an argument, so a caller can ask only about itself. Both methods end in one of three
 * ways: SetComplete and true, SetAbort and false with a text, or SetAbort and the exception passed
 * on.
 */
#include "siblings/sm_user.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "frame/share_svc.h"
#include "platform/ado/statement.h"
#include "platform/com/object.h"
#include "platform/text.h"
#include "siblings/account_query.h"
#include "siblings/prog_ids.h"

namespace sf::siblings {
namespace {

using ado::Variant;

// Votes abort, fills the text and returns false, so a method can leave with `return
// unknownCaller(...)`. An empty user gets its own text, as there is no name to show.
bool unknownCaller(com::ObjectContext& ctx, const std::string& user, const std::string& account,
                   std::string& vstrErr) {
    vstrErr = user.empty() ? "没有登录用户，无法确定用户权限！"
                           : "用户“" + user + "”不是账套“" + account + "”的用户！";
    ctx.SetAbort();
    return false;
}

}  // namespace

bool SM_User::QueryRights(const std::string& codes, std::string& flags, const std::string& vstrDB,
                          std::string& vstrErr) {
    com::ObjectContext& ctx = frame::requireContext();
    try {
        const std::string& user = ctx.callerIdentity();
        if (user.empty()) return unknownCaller(ctx, user, vstrDB, vstrErr);
        // The outer join keeps a user without rights as one row with a Null RightID, so zero rows
        // can only mean that the user is unknown. An inner join would refuse such a user instead
        // of answering with zeros.
        ado::Statement st(
            "SELECT SM_User.ID AS \"ID\", SM_UserRight.RightID AS \"RightID\" FROM SM_User LEFT "
            "OUTER JOIN SM_UserRight ON SM_UserRight.UserID = SM_User.ID WHERE SM_User.ID = ?");
        st.params = {Variant(user)};
        auto rs = queryAccount(vstrDB, st);
        if (rs->recordCount() == 0) return unknownCaller(ctx, user, vstrDB, vstrErr);
        // a user holds a few rights and a check asks for one or two: a scan beats any set
        std::vector<std::string> held;
        held.reserve(static_cast<size_t>(rs->recordCount()));
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) held.push_back(rs->value(1).toString());
        // Refusals above leave the caller's flags untouched.
        flags.clear();
        size_t start = 0;
        // One flag per entry, so n commas give n + 1 flags: with only SF10 held, "SF10,SF0801"
        // gives "10". The `<=` lets a trailing comma yield a last, empty entry; entries are not
        // trimmed.
        while (start <= codes.size()) {
            size_t comma = codes.find(',', start);
            std::string_view code = std::string_view(codes).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            bool has = std::any_of(held.begin(), held.end(),
                                   [&](const std::string& r) { return text::iequals(r, code); });
            flags += has ? '1' : '0';
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        ctx.SetComplete();
        return true;
    } catch (...) {
        ctx.SetAbort();
        throw;
    }
}

bool SM_User::QueryUserLang(std::string& lang, const std::string& vstrDB, std::string& vstrErr) {
    com::ObjectContext& ctx = frame::requireContext();
    try {
        const std::string& user = ctx.callerIdentity();
        if (user.empty()) return unknownCaller(ctx, user, vstrDB, vstrErr);
        ado::Statement st("SELECT SM_User.Lang AS \"Lang\" FROM SM_User WHERE SM_User.ID = ?");
        st.params = {Variant(user)};
        auto rs = queryAccount(vstrDB, st);
        if (rs->recordCount() == 0) return unknownCaller(ctx, user, vstrDB, vstrErr);
        rs->moveFirst();
        lang = rs->value(0).toString();
        ctx.SetComplete();
        return true;
    } catch (...) {
        ctx.SetAbort();
        throw;
    }
}

void registerUserComponent() {
    auto i = std::make_shared<com::InterfaceInfo>();
    i->name = "_SM_User";
    i->iid = "{7C2E9A41-1B6D-4F3A-8E5C-2A9D0B4E6C11}";
    i->methods = {
        com::declare(13, "QueryRights", &SM_User::QueryRights,
                     {"vstrRights", "vstrFlags", "vstrDB", "vstrErr"}),
        com::declare(17, "QueryUserLang", &SM_User::QueryUserLang,
                     {"vstrLang", "vstrDB", "vstrErr"}),
    };
    com::registerClass({kUserProgId, "{7C2E9A41-1B6D-4F3A-8E5C-2A9D0B4E6C01}", "SM_User",
                        com::TxAttr::Supported, std::move(i),
                        [] { return std::make_shared<SM_User>(); }});
}

}  // namespace sf::siblings

/*
 * Manages the users of an account: their rights, password hashes, sign-in checks and the time
 * before which their tokens count as ended. Functions that touch the database build a Db for the
 * call, which first confirms the account in the registry and then holds one connection until the
 * function returns. Input that breaks a rule raises UsageError before anything is committed.
 * Writes of several statements run between begin() and commit(), so a throw between them undoes
 * them all. Sign-in goes from authenticate() through checkPassword() to find(), and turns a
 * UsageError into an empty answer.
 */
#include "siblings/user_admin.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/error.h"
#include "platform/registry/registry.h"
#include "platform/text.h"
#include "siblings/passwords.h"

namespace sf::siblings::users {
namespace {

using ado::Variant;

// Characters (code points) of UTF-8 text, as the database counts a VARCHAR's length.
size_t characters(std::string_view s) {
    // Counts the bytes that start a character and skips UTF-8 continuation bytes (binary
    // 10xxxxxx): "é" is the two bytes C3 A9 and counts as 1.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and so
        // every non-ASCII letter would pass for a control character.
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Raises UsageError at the first rule broken, with `what` opening the message. An empty value
// passes every check when `mayBeEmpty` is set. `max` counts characters, not bytes, and only the
// plain space counts as a blank at either end.
void checkText(std::string_view what, std::string_view value, size_t max, bool mayBeEmpty) {
    std::string w(what);
    if (value.empty() && !mayBeEmpty) throw UsageError(w + " may not be empty");
    if (characters(value) > max)
        throw UsageError(w + " may have at most " + std::to_string(max) + " characters");
    if (hasControl(value)) throw UsageError(w + " may not hold control characters");
    if (!value.empty() && (value.front() == ' ' || value.back() == ' '))
        throw UsageError(w + " may not start or end with a blank");
}

void checkCode(const std::string& code) {
    checkText("a user code", code, 20, false);
}

// One connection to one account, with the statements that several operations share. Values reach
// the SQL as parameters, bound to the "?" marks in the order of the list.
class Db {
  public:
    explicit Db(const std::string& account) : account_(account) {
        // Comes before the connection is opened, so that an unknown account raises UsageError with
        // a readable text; authenticate() and standing() rely on that type to tell it from a
        // database failure.
        requireAccount(account);
        c_.open(frame::GetCnnString(account));
    }
    // The writes that follow take effect together at commit(); a Db that ends before then
    // rolls them back.
    void begin() { c_.beginTrans(); }
    void commit() { c_.commitTrans(); }
    void exec(const char* sql, std::vector<Variant> params) {
        ado::Statement st(sql);
        st.params = std::move(params);
        c_.execute(st);
    }
    ado::RecordsetPtr query(const char* sql, std::vector<Variant> params) {
        ado::Statement st(sql);
        st.params = std::move(params);
        auto rs = std::make_shared<ado::Recordset>();
        rs->open(st, c_);
        // The rows are cut loose from the connection, so they can still be read while further
        // statements run on it.
        rs->detach();
        return rs;
    }
    // Raises UsageError when `code` is no user of the account.
    void requireUser(const std::string& code) {
        auto rs = query("SELECT SM_User.ID AS \"ID\" FROM SM_User WHERE SM_User.ID = ?", {code});
        if (rs->recordCount() == 0)
            throw UsageError("there is no user \"" + code + "\" in account \"" + account_ + "\"");
    }
    // Whether the account's database has the table of ended tokens, SF_TokenEnd (made by
    // schema version 3): one of an earlier version has not, until it is upgraded. Once found,
    // it is not looked for again.
    bool hasTokenEnd() {
        // Shared by every Db of the process, hence the mutex. The key is lower-cased because the
        // registry finds an account in any letter case, and all spellings should share one entry.
        static std::mutex lock;
        static std::unordered_set<std::string> found;
        const std::string key = text::lower(account_);
        {
            // Held only for the look at the set, not during the query below. Two threads may
            // therefore both ask the database, which does no harm: inserting the same key twice
            // leaves one entry.
            std::lock_guard g(lock);
            if (found.count(key)) return true;
        }
        // SQLite keeps a table's name as it was written, while PostgreSQL folds unquoted names to
        // lower case, so the two branches look for different spellings.
        auto rs = query(c_.backend() == ado::Backend::Sqlite
                            ? "SELECT 1 AS \"Found\" FROM sqlite_master WHERE type = 'table' AND "
                              "name = 'SF_TokenEnd'"
                            : "SELECT 1 AS \"Found\" FROM information_schema.tables WHERE "
                              "table_schema = current_schema() AND table_name = 'sf_tokenend'",
                        {});
        // A missing table is not remembered, so the first call after an upgrade finds it without a
        // restart.
        if (rs->recordCount() == 0) return false;
        std::lock_guard g(lock);
        found.insert(key);
        return true;
    }
    std::vector<std::string> rightsOf(const std::string& code) {
        auto rs = query(
            "SELECT SM_UserRight.RightID AS \"RightID\" FROM SM_UserRight WHERE "
            "SM_UserRight.UserID = ? ORDER BY SM_UserRight.RightID",
            {code});
        std::vector<std::string> out;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            std::string r = rs->value(size_t{0}).toString();
            // Upper case, as parseRights() spells its codes, so that the search in changeRights()
            // compares like with like.
            for (char& ch : r) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            out.push_back(r);
        }
        return out;
    }

  private:
    std::string account_;
    ado::Connection c_;
};

}  // namespace

// Splits at commas, trims blanks, and gives upper-case codes in the order first named: "sf10,
// SF0201,SF10" gives SF10 and SF0201. An empty list raises UsageError just as a trailing comma
// does, since each leaves an empty entry.
std::vector<std::string> parseRights(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string_view item = list.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        std::string code(item);
        if (code.empty()) throw UsageError("the list of right codes has an empty entry");
        // The ends are trimmed by now, so a blank found here lies inside the code, as when a comma
        // was forgotten between two codes.
        if (code.find(' ') != std::string::npos || hasControl(code))
            throw UsageError("the right code \"" + code +
                             "\" holds a blank or a control character");
        if (characters(code) > 20)
            throw UsageError("the right code \"" + code + "\" is longer than 20 characters");
        for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Repeats must go: changeRights() reads the held codes once, before its loop, so a code
        // named twice would be inserted twice by a grant.
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

namespace {

// The account's name as its registry key is spelt (the registry finds keys in any letter case).
std::string storedAccountName(const std::string& account) {
    using namespace sf::registry;
    // Falls back to the name as given when the key cannot be opened or its name cannot be read, so
    // this never fails a sign-in that has already succeeded.
    HKEY key = nullptr;
    if (RegOpenKeyEx(hkeyLocalMachine(), std::string(frame::kAccountKeyRoot) + account, 0,
                     KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return account;
    std::string name;
    const bool ok = RegQueryKeyName(key, &name) == ERROR_SUCCESS && !name.empty();
    RegCloseKey(key);
    return ok ? name : account;
}

}  // namespace

void requireAccount(const std::string& account) {
    using namespace sf::registry;
    if (account.empty()) throw UsageError("the account name may not be empty");
    // A backslash separates registry keys, so a name holding one would address a key further down
    // instead of an account.
    if (account.find('\\') != std::string::npos)
        throw UsageError("an account name may not contain a backslash");
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(hkeyLocalMachine(), std::string(frame::kAccountKeyRoot) + account, 0,
                           KEY_QUERY_VALUE, &key);
    // Opening the key is the whole test; no value is read, and the handle is closed at once.
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    // Told apart from a missing account, because here the remedy lies in the file's permissions
    // and not in the name.
    if (rc == ERROR_ACCESS_DENIED)
        throw UsageError("the registry file " + registryFilePath() + registry::defaultFileNote() +
                         " cannot be used: it cannot be read, or group or others may read it "
                         "(chmod 600)");
    throw UsageError("there is no account \"" + account + "\" in the registry file " +
                     registryFilePath() + registry::defaultFileNote());
}

void add(const std::string& account, const std::string& code,
         const std::optional<std::string>& name, const std::string& lang,
         const std::vector<std::string>& rights) {
    checkCode(code);
    // Without a name the code is shown instead; a name given as empty text is kept empty.
    std::string shown = name.value_or(code);
    checkText("a user name", shown, 40, true);
    checkText("a language code", lang, 10, true);
    Db db(account);
    // Opened before the look for an existing user, so that the check, the user's row and its
    // rights belong to one transaction. The throw below leaves it uncommitted, and it is rolled
    // back as `db` ends.
    db.begin();
    auto rs = db.query("SELECT SM_User.ID AS \"ID\" FROM SM_User WHERE SM_User.ID = ?", {code});
    if (rs->recordCount() != 0)
        throw UsageError("the user \"" + code + "\" exists already in account \"" + account + "\"");
    db.exec("INSERT INTO SM_User (ID, Name, Lang) VALUES (?, ?, ?)", {code, shown, lang});
    // The codes are stored exactly as passed; folding their case and dropping repeats is the work
    // of parseRights().
    for (const auto& r : rights)
        db.exec("INSERT INTO SM_UserRight (UserID, RightID) VALUES (?, ?)", {code, r});
    db.commit();
}

namespace {

// Runs `statement` (bound to the user and one code) for each code whose holding is not yet what
// the change asks for: a grant inserts the codes not held, a revoke deletes the held ones.
int changeRights(const std::string& account, const std::string& code,
                 const std::vector<std::string>& rights, bool grant, const char* statement) {
    checkCode(code);
    Db db(account);
    db.begin();
    db.requireUser(code);
    std::vector<std::string> held = db.rightsOf(code);
    int changed = 0;
    for (const auto& r : rights) {
        bool holds = std::find(held.begin(), held.end(), r) != held.end();
        // Skips a code already in the wanted state: held on a grant, not held on a revoke. With
        // SF10 held, granting SF10 and SF0201 inserts only SF0201 and returns 1; revoking the same
        // two deletes only SF10 and also returns 1.
        if (holds == grant) continue;
        db.exec(statement, {code, r});
        ++changed;
    }
    db.commit();
    return changed;
}

}  // namespace

int grant(const std::string& account, const std::string& code,
          const std::vector<std::string>& rights) {
    return changeRights(account, code, rights, true,
                        "INSERT INTO SM_UserRight (UserID, RightID) VALUES (?, ?)");
}

int revoke(const std::string& account, const std::string& code,
           const std::vector<std::string>& rights) {
    return changeRights(account, code, rights, false,
                        "DELETE FROM SM_UserRight WHERE UserID = ? AND RightID = ?");
}

void setPassword(const std::string& account, const std::string& code, std::string_view password) {
    checkCode(code);
    if (password.empty()) throw UsageError("the password may not be empty");
    Db db(account);
    // An UPDATE that matches no row is no error in SQL, so without this check an unknown code
    // would seem to succeed.
    db.requireUser(code);
    db.exec("UPDATE SM_User SET PasswordHash = ? WHERE ID = ?", {hashPassword(password), code});
}

bool checkPassword(const std::string& account, const std::string& code, std::string_view password) {
    if (code.empty() || password.empty()) return false;
    Db db(account);
    auto rs = db.query(
        "SELECT SM_User.PasswordHash AS \"PasswordHash\" FROM SM_User WHERE SM_User.ID = ?",
        {code});
    // Stays empty for an unknown user, and so takes the same path below as a user without a stored
    // password.
    std::string hash;
    if (rs->recordCount() != 0) {
        rs->moveFirst();
        hash = rs->value(size_t{0}).toString();
    }
    if (hash.empty()) {
        // as slow as a real check, so that the time taken does not tell which users exist
        static const std::string dummy = hashPassword("no user has this password");
        verifyPassword(password, dummy);
        return false;
    }
    return verifyPassword(password, hash);
}

std::optional<Identity> authenticate(const std::string& account, const std::string& code,
                                     std::string_view password) {
    try {
        if (!checkPassword(account, code, password)) return std::nullopt;
        // Read again for the code as the database spells it; should the user have been deleted
        // since the password check, the code as given is used.
        std::optional<User> u = find(account, code);
        return Identity{storedAccountName(account), u ? u->code : code};
    } catch (const UsageError&) {
        // no such account, or a name that cannot be one
        static const std::string dummy = hashPassword("no account has this password");
        verifyPassword(password, dummy);
        return std::nullopt;
    } catch (const com::ComError&) {
        // an account whose database cannot be reached: no sooner answered than a wrong password,
        // so that the time taken does not tell that the account exists
        static const std::string dummy = hashPassword("no account has this password");
        verifyPassword(password, dummy);
        // Passed on, so that the caller can tell an unreachable database from a wrong password,
        // which gives nullopt.
        throw;
    }
}

std::optional<Standing> standing(const std::string& account, const std::string& code) {
    try {
        Db db(account);
        // Decides both which statement is run and whether a second column exists to be read;
        // naming the table in the SQL where it is missing would fail the query.
        const bool marks = db.hasTokenEnd();
        auto rs = db.query(
            marks ? "SELECT SM_User.PasswordHash AS \"PasswordHash\", SF_TokenEnd.EndedBefore AS "
                    "\"EndedBefore\" FROM SM_User LEFT JOIN SF_TokenEnd ON SF_TokenEnd.UserID = "
                    "SM_User.ID WHERE SM_User.ID = ?"
                  : "SELECT SM_User.PasswordHash AS \"PasswordHash\" FROM SM_User WHERE "
                    "SM_User.ID = ?",
            {code});
        // The LEFT JOIN keeps a user who has no row in SF_TokenEnd, so no rows here means that
        // there is no such user.
        if (rs->recordCount() == 0) return std::nullopt;
        rs->moveFirst();
        Standing st;
        st.passwordHash = rs->value(size_t{0}).toString();
        // `marks` must be tested first, as the shorter statement returns one column only.
        if (marks && !rs->value(size_t{1}).isNull())
            st.tokensEndedBefore = rs->value(size_t{1}).toInt64();
        st.hasRights = !db.rightsOf(code).empty();
        return st;
    } catch (const UsageError&) {
        // An account that does not exist answers like an unknown user; database errors still reach
        // the caller.
        return std::nullopt;
    }
}

// Returns false, with nothing stored, when the database has no table for the mark. Otherwise the
// mark only moves forward: with 500 stored, a call with 300 leaves 500 and a call with 700 stores
// 700.
bool endTokensBefore(const std::string& account, const std::string& code, int64_t before) {
    Db db(account);
    if (!db.hasTokenEnd()) return false;
    db.exec(
        "INSERT INTO SF_TokenEnd (UserID, EndedBefore) VALUES (?, ?) ON CONFLICT (UserID) DO "
        "UPDATE SET EndedBefore = CASE WHEN excluded.EndedBefore > SF_TokenEnd.EndedBefore OR "
        "SF_TokenEnd.EndedBefore IS NULL THEN excluded.EndedBefore ELSE SF_TokenEnd.EndedBefore "
        "END",
        {code, Variant(before)});
    return true;
}

// Gives nullopt for an unknown user, but lets the UsageError for an unknown account through,
// unlike standing().
std::optional<User> find(const std::string& account, const std::string& code) {
    Db db(account);
    auto rs = db.query(
        "SELECT SM_User.ID AS \"ID\", SM_User.Name AS \"Name\", SM_User.Lang AS \"Lang\", "
        "SM_User.PasswordHash AS \"PasswordHash\" FROM SM_User WHERE SM_User.ID = ?",
        {code});
    if (rs->recordCount() == 0) return std::nullopt;
    rs->moveFirst();
    User u;
    u.code = rs->value(size_t{0}).toString();
    u.name = rs->value(size_t{1}).toString();
    u.lang = rs->value(size_t{2}).toString();
    // Only whether a hash is stored is handed out here, not the hash itself.
    u.hasPassword = !rs->value(size_t{3}).toString().empty();
    u.rights = db.rightsOf(code);
    return u;
}

}  // namespace sf::siblings::users

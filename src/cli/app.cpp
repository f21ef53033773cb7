/*
 * Turns one command line into one action and one exit status. run registers the classes and builds
 * a CLI11 parser whose options write straight into one Options struct. While parsing, the callback
 * of the chosen command just stores a closure in action; parseAndRun calls it after the command
 * line and the settings have passed. The handlers print their answer on standard output and return
 * 0, while what they refuse or fail at is thrown and caught in run, which writes one line on
 * standard error and returns 2. The closures refer to Options and action by reference, so both
 * must live until the action has returned.
 */
#include "cli/app.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/accounts.h"
#include "frame/audit.h"
#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "platform/com/object.h"
#include "platform/registry/registry.h"
#include "platform/settings/settings.h"
#include "siblings/siblings.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"
#include "wire/openapi.h"
#include "wire/output.h"

namespace sf::cli {
namespace {

namespace users = siblings::users;
using wire::Format;
using wire::Json;

// Writes by length instead of as a C string, so text holding a NUL byte comes out whole.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// One line on standard error, whatever the message holds.
void fail(std::string text) {
    // Each line break character becomes a space of its own, so "a\r\nb" is shown with two spaces
    // between a and b.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    // The message is an argument and not the format, since it may hold percent signs from user
    // input.
    std::fprintf(stderr, "sf_docket: %s\n", text.c_str());
}

// The path "-" stands for standard input, read to its end. An empty file gives an empty string,
// which call takes as no arguments; a file that cannot be opened is a UsageError.
std::string readFile(const std::string& path) {
    std::ostringstream s;
    if (path == "-") {
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read " + path);
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can have for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name not tested here falls to Table. The format check in addCallCommand admits just csv, json,
// xlsx and table, so a misspelt format is refused by the parser and does not turn into a table
// here.
Format formatOf(const std::string& name) {
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::JSON;
    if (name == "xlsx") return Format::Xlsx;
    return Format::Table;
}

// Empty items are dropped, so "A,,B," gives A and B, and an empty list gives an empty vector.
// Blanks are kept: "A, B" gives "A" and " B".
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// A password from standard input: its first line, without echo when it is a terminal.
std::string readSecret(const std::string& prompt) {
    // With piped input there is no prompt and no change of terminal mode; the line is simply read.
    const bool tty = ::isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (tty) {
        // The prompt goes to standard error, which keeps standard output for the command's result.
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        // Works on a copy so that saved keeps the terminal's state for the restore below. Clearing
        // ECHO alone leaves line editing on, so backspace still works. TCSAFLUSH also discards
        // what was typed before the prompt.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed, so the cursor is still on the prompt's line.
        std::fprintf(stderr, "\n");
    }
    // Input with CRLF line ends leaves a carriage return after getline, which would otherwise
    // become part of the password. At end of input the line is empty and an empty password is
    // returned.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// ---- account ----------------------------------------------------------------------------------

struct AccountOptions {
    // Shared by create, move and upgrade, of which one runs per command line. An empty string
    // stands for an option that was not given.
    std::string name, dir, server, login, passwordFile;
    bool demo = false;
};

// The database kind follows from which of --dir and --server holds a value. All option checks come
// before the first call that creates something.
int accountCreate(const AccountOptions& o) {
    // The two flags are equal when both options are given or neither is, and both cases are
    // refused. With --dir alone they are true and false, and the command goes on.
    const bool sqlite = !o.dir.empty();
    const bool postgres = !o.server.empty();
    if (sqlite == postgres)
        throw UsageError(
            "give either --dir DIR (SQLite) or --server postgres://HOST[:PORT] (PostgreSQL)");
    // Refused instead of ignored, so that nobody believes an SQLite account has been given a
    // login.
    if (sqlite && (!o.login.empty() || !o.passwordFile.empty()))
        throw UsageError("--login and --password-file belong to --server");
    accounts::Created c;
    if (sqlite) {
        c = accounts::createSqlite(o.name, o.dir, o.demo);
    } else {
        if (o.login.empty() || o.passwordFile.empty())
            throw UsageError("--server needs --login USER and --password-file FILE");
        // This copy of the password is wiped on both ways out, in the catch block and after a
        // success. sodium_memzero is used because a plain memset on memory that is not read again
        // may be optimised away.
        std::string password = accounts::readPasswordFile(o.passwordFile);
        try {
            c = accounts::createPostgres(o.name, o.server, o.login, password, o.demo);
        } catch (...) {
            sodium_memzero(password.data(), password.size());
            throw;
        }
        sodium_memzero(password.data(), password.size());
    }
    // Reached after creation has returned without throwing, so the message stands for a finished
    // account.
    print("account " + o.name + " created: " + c.where + "\n");
    print("registry key HKEY_LOCAL_MACHINE\\" + std::string(frame::kAccountKeyRoot) + o.name +
          " in " + registry::registryFilePath() + "\n");
    if (c.demo) {
        const demo::Summary& d = *c.demo;
        print("demo data: " + std::to_string(d.workshops) + " workshops, " +
              std::to_string(d.centres) + " work centres, " + std::to_string(d.items) + " items, " +
              std::to_string(d.routings) + " routings with " + std::to_string(d.processes) +
              " processes, " + std::to_string(d.orders) + " production orders with " +
              std::to_string(d.orderLines) + " lines, " + std::to_string(d.workBills) +
              " work bills (" + std::to_string(d.openWorkBills) + " open), " +
              std::to_string(d.reports) + " daily work reports, " + std::to_string(d.departments) +
              " departments, " + std::to_string(d.employees) + " employees, " +
              std::to_string(d.users) + " users\n");
    }
    return 0;
}

// Tests the values and not just their presence: the parser requires these options, but an empty
// value such as --login "" still has to be stopped before the password file is read.
int accountMove(const AccountOptions& o) {
    if (o.server.empty() || o.login.empty() || o.passwordFile.empty())
        throw UsageError(
            "account move needs --server postgres://HOST[:PORT], --login USER and "
            "--password-file FILE");
    std::string password = accounts::readPasswordFile(o.passwordFile);
    accounts::Moved m;
    // The same wiping on success and failure as in accountCreate; the exception itself is passed
    // on unchanged to run.
    try {
        m = accounts::moveToPostgres(o.name, o.server, o.login, password);
    } catch (...) {
        sodium_memzero(password.data(), password.size());
        throw;
    }
    sodium_memzero(password.data(), password.size());
    // The report is built whole and printed once: a line with the totals, one line per table, then
    // the registry key.
    std::string out = "account " + o.name + " moved to " + m.where + ": " +
                      std::to_string(m.tables.size()) + " tables, " + std::to_string(m.rows) +
                      " rows\n";
    for (const auto& [table, rows] : m.tables)
        out += "  " + table + ": " + std::to_string(rows) + " rows\n";
    out += "registry key HKEY_LOCAL_MACHINE\\" + std::string(frame::kAccountKeyRoot) + o.name +
           " in " + registry::registryFilePath() + " now names the server\n";
    print(out);
    return 0;
}

// ---- user -------------------------------------------------------------------------------------

struct UserOptions {
    // nameGiven tells a missing --name from an empty one, which the string alone cannot do. It is
    // set by the callback of "user add".
    std::string code, account, name, lang, rights;
    bool nameGiven = false;
};

// The rights are parsed before the user is added, so a list that parseRights throws on leaves the
// account without a half-made user. An absent --name is passed as nullopt, an empty one as an
// empty string.
int userAdd(const UserOptions& o) {
    std::vector<std::string> rights;
    if (!o.rights.empty()) rights = users::parseRights(o.rights);
    users::add(o.account, o.code, o.nameGiven ? std::optional(o.name) : std::nullopt, o.lang,
               rights);
    print("user " + o.code + " added to account " + o.account + "\n");
    return 0;
}

// Serves both grant and revoke, as they differ in the call and the wording. The message sets the
// returned count beside the number of parsed codes: a return of 2 for three codes prints "granted
// 2 of 3 right code(s)".
int userGrant(const UserOptions& o, bool grant) {
    std::vector<std::string> rights = users::parseRights(o.rights);
    int n =
        grant ? users::grant(o.account, o.code, rights) : users::revoke(o.account, o.code, rights);
    print(std::string(grant ? "granted " : "revoked ") + std::to_string(n) + " of " +
          std::to_string(rights.size()) + " right code(s) " + (grant ? "to " : "from ") + o.code +
          "\n");
    return 0;
}

int userPasswd(const UserOptions& o) {
    // Checked before the prompt, so that nobody types a password for an account that is then
    // refused.
    users::requireAccount(o.account);
    std::string password = readSecret("Password for " + o.code + ": ");
    // The typed password is wiped whether or not it could be stored.
    try {
        users::setPassword(o.account, o.code, password);
    } catch (...) {
        sodium_memzero(password.data(), password.size());
        throw;
    }
    sodium_memzero(password.data(), password.size());
    print("password of " + o.code + " set\n");
    return 0;
}

int userShow(const UserOptions& o) {
    std::optional<users::User> u = users::find(o.account, o.code);
    if (!u)
        throw UsageError("there is no user \"" + o.code + "\" in account \"" + o.account + "\"");
    std::string rights;
    // The separator is chosen before the append, while rights is still empty for the first code,
    // so SF10 and SF0801 give "SF10,SF0801" with no leading comma.
    for (const auto& r : u->rights) rights += (rights.empty() ? "" : ",") + r;
    print("code: " + u->code + "\nname: " + u->name + "\nlanguage: " + u->lang +
          "\nrights: " + rights + "\npassword: " + (u->hasPassword ? "set" : "not set") + "\n");
    return 0;
}

// ---- call -------------------------------------------------------------------------------------

struct CallOptions {
    // outputGiven records the presence of --output apart from its value, so an empty file name
    // still reaches the output check and does not fall back to standard output.
    std::string progId, method, user, account, args, argsFile, format = "table", fields, output;
    bool outputGiven = false;
    int limit = 0;
};

// Settles class, method, user and output first, then builds the arguments, runs the method and
// writes the answer. Whatever is refused in the earlier steps has not touched the account. The
// status is 0 once the method has run and its output is written, whatever the method returned.
int call(const CallOptions& o) {
    const com::ClassInfo* cls = com::findClass(o.progId);
    if (!cls) throw UsageError("there is no class " + o.progId + " (sf_docket methods lists them)");
    const com::MethodInfo* m = cls->iface->find(o.method);
    if (!m)
        throw UsageError(cls->progId + " has no method " + o.method + " (sf_docket methods " +
                         cls->progId + " lists them)");
    // The parser demands --user but an empty value can still get through, and the call needs a
    // user to act for.
    if (o.user.empty()) throw UsageError("--user may not be empty");
    // where the output goes is settled before the method runs, so that an update never runs
    // for an answer that could not be kept
    if (o.format == "xlsx" && !o.outputGiven)
        throw UsageError("--format xlsx writes a workbook: give --output FILE for it");
    if (o.outputGiven) wire::checkOutputPath(o.output);

    // The parser refuses --args together with --args-file, so at most one of them has a value
    // here.
    const std::string text = o.argsFile.empty() ? o.args : readFile(o.argsFile);
    // Blank text counts as an empty object, so a method can be called without --args; it would not
    // parse as JSON.
    Json given = text.find_first_not_of(" \t\r\n") == std::string::npos ? Json::object()
                                                                        : wire::parseJson(text);
    // --account is a short form that is put into the arguments under the parameter's own name, so
    // from here on the call is the same as with vstrDB written in the JSON.
    if (!o.account.empty()) {
        // The search by key and the assignment by name below need an object; an array, for one, is
        // refused.
        if (!given.is_object())
            throw UsageError("the arguments are a JSON object by parameter name");
        const com::ParamInfo* db = nullptr;
        for (const auto& p : m->params)
            if (lower(p.name) == "vstrdb") db = &p;
        if (!db) throw UsageError(m->name + " takes no account (it has no vstrDB)");
        // Keys are compared without regard to case. Otherwise "VSTRDB" in the JSON and the name
        // added below would both stand in the object for one parameter.
        for (auto it = given.begin(); it != given.end(); ++it)
            if (lower(it.key()) == "vstrdb")
                throw UsageError("give the account either with --account or as vstrDB, not both");
        given[db->name] = o.account;
    }
    // The loop below reads args[i] for params[i], so the arguments must come back one per
    // parameter and in the same order.
    std::vector<ado::Variant> args = wire::argumentsFromJson(*m, given);
    // A call for an account the registry does not hold still runs, and the method answers as
    // it does; the person at the command line is also told which registry file was read.
    for (size_t i = 0; i < m->params.size(); ++i) {
        if (lower(m->params[i].name) != "vstrdb") continue;
        // Just a UsageError becomes a warning here; anything else thrown ends the call before the
        // method runs.
        try {
            users::requireAccount(args[i].toString());
        } catch (const UsageError& e) {
            fail(e.what());
        }
    }

    ado::Variant result;
    {
        // The caller is set before the object is created and stays set until after it is released,
        // since locals are destroyed in reverse order. The result and the arguments live outside
        // this block because the output needs them afterwards.
        com::CallerScope caller(o.user);
        com::ObjectRef obj = com::CreateObject(cls->progId);
        result = obj.invoke(m->name, args);
    }
    // The cast cannot wrap, as the parser limits --limit to 0 and above.
    wire::View view{splitList(o.fields), static_cast<size_t>(o.limit)};
    if (o.outputGiven) {
        // a file is written whole beside its place and then put there
        wire::writeOutputFile(o.output,
                              wire::formatCall(*m, result, args, formatOf(o.format), view));
        return 0;
    }
    // written as it is made: a large result is never held twice
    wire::CallWriter writer(*m, std::move(result), args, formatOf(o.format), view);
    // The string is reused for every piece. next also fills it when it returns false for the last
    // piece, so print must come before the loop condition is tested. The size passed is 64 * 1024
    // = 65536.
    std::string piece;
    for (bool more = true; more;) {
        piece.clear();
        more = writer.next(piece, 64 * 1024);
        print(piece);
    }
    return 0;
}

// ---- audit ------------------------------------------------------------------------------------

struct AuditOptions {
    // report is optional so that a report number of 0 can be told from no filter at all.
    std::string account, reader, since, until, user, method, format = "table";
    std::optional<int64_t> report;
};

// The flag's name is passed in for the message alone, so that the refusal says which of the two
// bounds was wrong.
ado::Date auditBound(const std::string& flag, const std::string& text) {
    std::optional<ado::Date> d = wire::parseDateArgument(text);
    if (!d)
        throw UsageError(flag + " takes a date \"YYYY-MM-DD\" or \"YYYY-MM-DDTHH:MM:SS\", not \"" +
                         text + "\"");
    return *d;
}

int audit(const AuditOptions& o) {
    users::requireAccount(o.account);
    frame::AuditFilter f;
    // An empty bound is not parsed and leaves the filter's field at its default.
    if (!o.since.empty()) f.since = auditBound("--since", o.since);
    if (!o.until.empty()) f.until = auditBound("--until", o.until);
    f.user = o.user;
    f.method = o.method;
    f.report = o.report;
    ado::RecordsetPtr rs;
    {
        // The trail is read as the user given with --as, whose rights decide what is shown. The
        // scope ends before printing; the recordset is held outside it.
        com::CallerScope caller(o.reader);
        rs = frame::readAudit(o.account, f);
    }
    if (o.format == "json")
        print(wire::dumpJson(wire::recordsetToJson(*rs), 2) + "\n");
    else
        print(o.format == "csv" ? wire::formatCsv(*rs) : wire::formatTable(*rs));
    return 0;
}

// ---- methods ----------------------------------------------------------------------------------

int methods(const std::string& progId, const std::string& format) {
    // Without a PROGID all registered classes are listed, otherwise the one named. Both outputs
    // below work on this list.
    std::vector<const com::ClassInfo*> classes;
    if (progId.empty()) {
        classes = com::registeredClasses();
    } else {
        const com::ClassInfo* c = com::findClass(progId);
        if (!c) throw UsageError("there is no class " + progId);
        classes.push_back(c);
    }
    if (format == "json") {
        print(wire::dumpJson(wire::interfaceTablesToJson(classes), 2) + "\n");
        return 0;
    }
    std::string out;
    for (const auto* c : classes) {
        // Puts an empty line between classes but not before the first.
        if (!out.empty()) out += "\n";
        out += c->progId + "  (class " + c->className + ", interface " + c->iface->name +
               ", transaction " + com::txAttrName(com::effectiveTransaction(*c)) +
               (com::isInstalled(*c) ? "" : ", not installed") + ")\n";
        for (const auto& m : c->iface->methods) {
            std::string params;
            for (const auto& p : m.params) {
                if (!params.empty()) params += ", ";
                params += p.name + " " + com::vtypeName(p.type);
                if (p.dir == com::Dir::InOut) params += " in/out";
                if (p.emptyMeansAll) params += " (empty or left out: all)";
            }
            // Slot 7 becomes "   7  ", which keeps the names in a column. The longest int takes 11
            // characters, so with two blanks and the NUL at most 14 of the 16 bytes are used.
            char slot[16];
            std::snprintf(slot, sizeof slot, "%4d  ", m.slot);
            out += slot + m.name + "(" + params + ") -> " + com::vtypeName(m.result) + "\n";
        }
    }
    print(out);
    return 0;
}

// ---- the command line ---------------------------------------------------------------------

// What the commands are given, filled in as the command line is parsed.
struct Options {
    // One instance lives in run. The parser writes into these fields and the stored actions read
    // them later, so it must not be moved or copied in between.
    AccountOptions account;
    UserOptions user;
    CallOptions call;
    AuditOptions audit;
    std::string methodsProgId, methodsFormat = "table";
};

// The command that was chosen, set by its parser's callback.
using Action = std::function<int()>;

// ao and action refer to locals of run, so the closures stored here remain valid after this
// function returns. A local of this function would not, unless captured by value.
void addAccountCommands(CLI::App& app, AccountOptions& ao, Action& action) {
    CLI::App* account =
        app.add_subcommand("account", "Create the database of an account, move or upgrade it");
    // Makes a bare "account" a parse error, as it has no action of its own.
    account->require_subcommand(1);
    CLI::App* create = account->add_subcommand(
        "create",
        "Create account NAME: its database with the schema and its key in the registry "
        "file (created with mode 0600 when missing; other keys are kept)");
    create->add_option("NAME", ao.name, "Account name (the vstrDB of every call)")->required();
    create->add_option("--dir", ao.dir, "SQLite: the directory of NAME.db");
    create->add_option("--server", ao.server, "PostgreSQL: postgres://HOST[:PORT]");
    create->add_option("--login", ao.login, "PostgreSQL: the login (UserID)");
    create->add_option("--password-file", ao.passwordFile,
                       "PostgreSQL: a file whose first line is the password (PWD)");
    create->add_flag("--demo", ao.demo, "Fill the account with a demo shop floor");
    // Two steps on purpose: the outer lambda runs during parsing and just records the choice, the
    // inner one does the work once parseAndRun has checked the rest.
    create->callback([&] { action = [&] { return accountCreate(ao); }; });
    CLI::App* move = account->add_subcommand(
        "move",
        "Move the SQLite account NAME to a new database NAME on a PostgreSQL server: the "
        "schema and every row, checked (row counts and decimal sums) before its registry key "
        "is pointed at the server; the SQLite file is left as it was, and a failed move "
        "leaves no database behind");
    move->add_option("NAME", ao.name, "Account name")->required();
    move->add_option("--server", ao.server, "postgres://HOST[:PORT]")->required();
    move->add_option("--login", ao.login, "The login (UserID)")->required();
    move->add_option("--password-file", ao.passwordFile,
                     "A file whose first line is the password (PWD)")
        ->required();
    move->callback([&] { action = [&] { return accountMove(ao); }; });
    CLI::App* upgrade = account->add_subcommand(
        "upgrade",
        "Upgrade the database of account NAME, made by an earlier version, to this "
        "version's schema, in place and all or nothing; an SQLite file is first copied "
        "beside it (NAME.db.schemaN, N its version before). A database that cannot be "
        "upgraded is left as it was");
    upgrade->add_option("NAME", ao.name, "Account name")->required();
    upgrade->callback([&] {
        action = [&] {
            print(accounts::upgrade(ao.name));
            return 0;
        };
    });
}

void addUserCommands(CLI::App& app, UserOptions& uo, Action& action) {
    CLI::App* user = app.add_subcommand("user", "Manage the ERP users of an account");
    user->require_subcommand(1);
    // Adds what all user commands share. It is used within this function alone, so capturing by
    // reference is enough.
    auto common = [&](CLI::App* sub) {
        sub->add_option("CODE", uo.code, "User code (SM_User.ID)")->required();
        sub->add_option("--account", uo.account, "Account name")->required();
    };
    CLI::App* add = user->add_subcommand("add", "Add a user");
    common(add);
    add->add_option("--name", uo.name, "Name shown for the user (default: the code)");
    add->add_option("--lang", uo.lang, "Language code (\"T\" for traditional Chinese)");
    add->add_option("--rights", uo.rights, "Right codes, comma-separated (SF10,SF0801,...)");
    // add is captured by value because this callback runs during parsing, when the local pointer
    // is gone. The parser knows whether --name was given, even if its value is empty.
    add->callback([&, add] {
        uo.nameGiven = add->count("--name") > 0;
        action = [&] { return userAdd(uo); };
    });
    CLI::App* grant = user->add_subcommand("grant", "Grant right codes to a user");
    common(grant);
    grant->add_option("--rights", uo.rights, "Right codes, comma-separated")->required();
    // grant and revoke fill the same fields; the flag passed to userGrant is what tells them
    // apart.
    grant->callback([&] { action = [&] { return userGrant(uo, true); }; });
    CLI::App* revoke = user->add_subcommand("revoke", "Revoke right codes from a user");
    common(revoke);
    revoke->add_option("--rights", uo.rights, "Right codes, comma-separated")->required();
    revoke->callback([&] { action = [&] { return userGrant(uo, false); }; });
    CLI::App* passwd = user->add_subcommand(
        "passwd",
        "Set a user's password, read from standard input (first line); only a salted slow "
        "hash is stored");
    common(passwd);
    passwd->callback([&] { action = [&] { return userPasswd(uo); }; });
    CLI::App* show = user->add_subcommand("show", "Show a user's name, language and rights");
    common(show);
    show->callback([&] { action = [&] { return userShow(uo); }; });
}

void addAuditCommand(CLI::App& app, AuditOptions& auo, Action& action) {
    CLI::App* auditCmd = app.add_subcommand(
        "audit",
        "Show the audit trail of the update methods: who changed which rows, when, from what "
        "to what (one line per changed column), of the methods whose right --as holds");
    auditCmd->add_option("--account", auo.account, "Account name")->required();
    auditCmd->add_option("--as", auo.reader, "The ERP user who reads (their rights decide)")
        ->required();
    auditCmd->add_option("--since", auo.since, "Entries at or after DATE[THH:MM:SS]");
    auditCmd->add_option("--until", auo.until, "Entries at or before DATE[THH:MM:SS]");
    auditCmd->add_option("--user", auo.user, "Entries of calls by this user only");
    auditCmd->add_option("--method", auo.method, "Entries of this method only");
    auditCmd->add_option("--report", auo.report, "Changes of this daily work report only");
    // audit treats every format other than json and csv as a table, so this check is what stops a
    // misspelt name.
    auditCmd->add_option("--format", auo.format, "table (default), csv or json")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    auditCmd->callback([&] { action = [&] { return audit(auo); }; });
}

void addCallCommand(CLI::App& app, CallOptions& co, Action& action) {
    CLI::App* callCmd = app.add_subcommand(
        "call",
        "Create the class PROGID and call METHOD by name through dispatch, acting for the "
        "ERP user --user");
    callCmd->add_option("PROGID", co.progId, "ProgID, e.g. SF_Docket_Svc.SF_Docket")->required();
    callCmd->add_option("METHOD", co.method, "Method name, e.g. WkDailyQueryRst")->required();
    callCmd->add_option("--user", co.user, "The ERP user the call acts for")->required();
    callCmd->add_option("--account", co.account,
                        "Account name, passed as vstrDB (or give vstrDB in --args)");
    auto* argsOpt = callCmd->add_option(
        "--args", co.args,
        "Arguments as a JSON object by parameter name: dates \"YYYY-MM-DD\" or "
        "\"YYYY-MM-DDTHH:MM:SS\", strings, true/false, whole numbers; a Recordset is null "
        "or {\"fields\": [{\"name\", \"type\", \"size\"}], \"rows\": [[...]], "
        "\"position\": 1}");
    auto* fileOpt = callCmd->add_option("--args-file", co.argsFile,
                                        "Read the arguments from FILE (- is "
                                        "standard input)");
    // Giving both is a parse error; call relies on this, as it would otherwise drop --args without
    // a word.
    argsOpt->excludes(fileOpt);
    callCmd
        ->add_option("--format", co.format,
                     "table (default), csv, json or xlsx (a workbook; needs --output)")
        ->check(CLI::IsMember({"table", "csv", "json", "xlsx"}));
    callCmd->add_option("--output", co.output,
                        "Write the output to FILE instead of standard output (replaced "
                        "whole, or left as it was when the write fails)");
    callCmd->add_option("--fields", co.fields,
                        "Table, CSV and XLSX: the result fields to show, comma-separated");
    // The upper bound fits an int, and the lower one keeps negative numbers away from the
    // conversion to size_t in call.
    callCmd->add_option("--limit", co.limit, "Table, CSV and XLSX: show at most N rows")
        ->check(CLI::Range(0, 1000000000));
    // callCmd is captured by value, since the local variable no longer exists when the parser runs
    // this callback.
    callCmd->callback([&, callCmd] {
        co.outputGiven = callCmd->count("--output") > 0;
        action = [&] { return call(co); };
    });
}

void addInterfaceCommands(CLI::App& app, std::string& mProgId, std::string& mFormat,
                          Action& action) {
    CLI::App* methodsCmd = app.add_subcommand(
        "methods",
        "List the interface tables: methods in slot order with their parameters, types and "
        "directions");
    methodsCmd->add_option("PROGID", mProgId, "Only this class");
    methodsCmd->add_option("--format", mFormat, "table (default) or json")
        ->check(CLI::IsMember({"table", "json"}));
    methodsCmd->callback([&] { action = [&] { return methods(mProgId, mFormat); }; });

    CLI::App* openapiCmd = app.add_subcommand(
        "openapi",
        "Print the OpenAPI 3.1 document of the HTTP host (as GET /v1/openapi.json serves it)");
    openapiCmd->callback([&] {
        // Captures nothing, as the document takes no options. The class list is read when the
        // action runs, after registration.
        action = [] {
            print(wire::dumpJson(wire::openApiDocument(com::registeredClasses()), 2) + "\n");
            return 0;
        };
    });
}

// `serve` is run by the program before this command line is parsed (main); it stands among
// the commands so that --help and the manual page list it.
void addServeEntry(CLI::App& app) {
    // Extra words are allowed because serve's own options are not declared here. No callback is
    // set either, so if this entry were parsed, action would stay empty and parseAndRun would
    // answer "nothing to do".
    app.add_subcommand("serve",
                       "Serve the calls over HTTP to users who log in with their ERP password "
                       "(sf_docket serve --help)")
        ->allow_extras();
}

// The number of single-character edits that turn one word into the other.
size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the usual edit distance table is enough. Before round i, row[j] is the distance
    // from the first i-1 bytes of a to the first j of b; it starts as j insertions from nothing.
    // For "ab" and "b" the row goes from 0,1 to 1,1 to 2,1, and the answer is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] is about to be overwritten, but the next column needs its old value as the
            // diagonal.
            const size_t above = row[j];
            // The cheapest of dropping a byte of a, adding a byte of b, and replacing one by the
            // other, which costs nothing when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A word where a command is due that names none: the refusal, with the nearest command when one
// is near. The words are followed down through the commands that have commands of their own.
std::optional<std::string> unknownCommand(CLI::App& app, int argc, char** argv) {
    // Walks the words from the top, going one level down for each command found. It judges command
    // names alone; a command line that merely stops too early is left to the parser.
    CLI::App* at = &app;
    std::string path;  // the commands followed so far
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // From the first option on, a word could be an option's value, so the parser decides about
        // the rest.
        if (word.empty() || word[0] == '-') return std::nullopt;
        // The filter that accepts everything matters: without one, CLI11 returns just the
        // subcommands already parsed, and nothing has been parsed yet.
        const auto subs = at->get_subcommands([](const CLI::App*) { return true; });
        // A command without commands of its own takes the remaining words as its arguments, such
        // as the PROGID of call.
        if (subs.empty()) return std::nullopt;
        CLI::App* next = nullptr;
        const CLI::App* nearest = nullptr;
        size_t best = SIZE_MAX;
        for (CLI::App* sub : subs) {
            if (sub->get_name() == word) next = sub;
            const size_t d = editDistance(word, sub->get_name());
            // The strict comparison keeps the earlier command when two are equally near.
            if (d < best) best = d, nearest = sub;
        }
        if (next == nullptr) {
            // The refusal repeats the path followed so far: "account crate" is answered with "did
            // you mean "account create"?" and a pointer to "sf_docket account --help".
            const std::string given = path.empty() ? word : path + " " + word;
            std::string text = "there is no command \"" + given + "\"";
            // Up to two edits count as near, or a third of the word's length if that is more:
            // three for nine letters. The beginning of the nearest name also counts, so "meth"
            // suggests methods although it is three edits away.
            const bool near = nearest && (best <= std::max<size_t>(2, word.size() / 3) ||
                                          nearest->get_name().rfind(word, 0) == 0);
            if (near) {
                const std::string named =
                    path.empty() ? nearest->get_name() : path + " " + nearest->get_name();
                text += "; did you mean \"" + named + "\"?";
            }
            return text + " (see sf_docket " + (path.empty() ? "" : path + " ") + "--help)";
        }
        at = next;
        path += path.empty() ? word : " " + word;
    }
    return std::nullopt;
}

// Parses the command line and runs the command it names, once the settings hold.
int parseAndRun(CLI::App& app, int argc, char** argv, const Action& action) {
    // Comes before the parser so that an unknown command gets the refusal with a suggestion
    // instead of the parser's own message.
    if (auto refused = unknownCommand(app, argc, argv)) {
        fail(*refused);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError with exit code 0. app.exit prints the
        // text, and it must not be shown as a failure.
        if (e.get_exit_code() == 0) return app.exit(e);
        fail(std::string(e.what()) + " (see --help)");
        return 2;
    }
    if (!action) {
        fail("nothing to do (see --help)");
        return 2;
    }
    // Checked after parsing so that --help works even with invalid settings, and before the action
    // so that no command starts with them.
    if (auto invalid = settings::check()) {
        fail(*invalid);
        return 2;
    }
    return action();
}

}  // namespace

int run(int argc, char** argv) {
    try {
        // Inside the try block, so a failure while starting up is also reported as one line. The
        // commands look classes up by name, so registration has to come before the action runs.
        frame::initialize();
        siblings::registerSiblings();

        CLI::App app{
            "sf_docket: the shop-floor component of the ERP from the command line: create "
            "accounts and users, call any method of any class by name, list the interface "
            "tables, serve them over HTTP.\nExit status: 0 when the command did its work (for "
            "call: the method ran, whatever it returned), 2 for a refusal or failure, with one "
            "line on standard error.",
            "sf_docket"};
        app.require_subcommand(1);
        app.footer(settings::helpText());
        // Declared before the commands are added, because the parser and the closures keep
        // references to both until parseAndRun returns.
        Options o;
        Action action;
        addAccountCommands(app, o.account, action);
        addUserCommands(app, o.user, action);
        addCallCommand(app, o.call, action);
        addAuditCommand(app, o.audit, action);
        addInterfaceCommands(app, o.methodsProgId, o.methodsFormat, action);
        addServeEntry(app);
        return parseAndRun(app, argc, argv, action);
    } catch (const UsageError& e) {
        fail(e.what());
    } catch (const com::ComError& e) {
        // A ComError is shown by its description, unlike the other exceptions, which are shown by
        // what().
        fail(e.description());
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        // The last resort for things thrown that are no std::exception; without it the program
        // would end without the promised line and status.
        fail("an unexpected failure");
    }
    // Reached from the catch blocks alone, since the try block returns the status of parseAndRun.
    return 2;
}

}  // namespace sf::cli

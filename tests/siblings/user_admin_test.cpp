// User administration writes whole or not at all: a user with its rights, and every grant or
// revoke of several codes. A trigger on SM_UserRight refuses one code, so that the statement
// for it fails after the ones before it have run.

#include "siblings/user_admin.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

namespace users = siblings::users;

class UserAdmin : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        if (GetParam() == Backend::Sqlite) {
            account->exec(
                "CREATE TRIGGER refuse_code BEFORE INSERT ON SM_UserRight "
                "WHEN NEW.RightID = 'REFUSED' BEGIN SELECT RAISE(ABORT, 'code refused'); END");
            account->exec(
                "CREATE TRIGGER refuse_removal BEFORE DELETE ON SM_UserRight "
                "WHEN OLD.RightID = 'KEPT' BEGIN SELECT RAISE(ABORT, 'removal refused'); END");
        } else {
            account->exec(
                "CREATE FUNCTION refuse_code() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF TG_OP = 'INSERT' AND NEW.RightID = 'REFUSED' THEN "
                "RAISE EXCEPTION 'code refused'; END IF; "
                "IF TG_OP = 'DELETE' AND OLD.RightID = 'KEPT' THEN "
                "RAISE EXCEPTION 'removal refused'; END IF; "
                "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$");
            account->exec(
                "CREATE TRIGGER refuse_code BEFORE INSERT OR DELETE ON SM_UserRight "
                "FOR EACH ROW EXECUTE FUNCTION refuse_code()");
        }
    }
    std::vector<std::string> rightsOf(const std::string& code) {
        return rowsOf(account->query("SELECT RightID AS \"RightID\" FROM SM_UserRight WHERE "
                                     "UserID = ? ORDER BY RightID",
                                     {str(code)}),
                      {"RightID"});
    }
    int64_t usersNamed(const std::string& code) {
        return account->scalar("SELECT COUNT(*) FROM SM_User WHERE ID = ?", {str(code)}).toInt64();
    }
};

TEST_P(UserAdmin, AUserIsAddedWithAllItsRightsOrNotAtAll) {
    users::add(db(), "carol", std::nullopt, "", {"SF10", "SF0801"});
    EXPECT_EQ(usersNamed("carol"), 1);
    EXPECT_EQ(rightsOf("carol"), (std::vector<std::string>{"SF0801", "SF10"}));

    EXPECT_THROW(users::add(db(), "dave", std::string("Dave"), "T", {"SF10", "REFUSED"}),
                 com::ComError);
    EXPECT_EQ(usersNamed("dave"), 0);
    EXPECT_TRUE(rightsOf("dave").empty());

    // the connection went back to the pool clean: the next one writes and commits
    users::add(db(), "dave", std::string("Dave"), "T", {"SF10"});
    EXPECT_EQ(rightsOf("dave"), std::vector<std::string>{"SF10"});
}

TEST_P(UserAdmin, AGrantOrRevokeOfSeveralCodesTakesEffectWhole) {
    EXPECT_THROW(users::grant(db(), "reader", {"SF0801", "REFUSED"}), com::ComError);
    EXPECT_EQ(rightsOf("reader"), std::vector<std::string>{"SF10"});
    EXPECT_EQ(users::grant(db(), "reader", {"SF0801", "KEPT"}), 2);

    EXPECT_THROW(users::revoke(db(), "reader", {"SF0801", "KEPT"}), com::ComError);
    EXPECT_EQ(rightsOf("reader"), (std::vector<std::string>{"KEPT", "SF0801", "SF10"}));
    EXPECT_EQ(users::revoke(db(), "reader", {"SF0801", "SF10"}), 2);
    EXPECT_EQ(rightsOf("reader"), std::vector<std::string>{"KEPT"});
}

TEST_P(UserAdmin, ALoginNamesTheUserAsStoredAndTellsNoAccountFromNoUser) {
    users::setPassword(db(), "reader", "pw");
    using Id = users::Identity;
    EXPECT_EQ(users::authenticate(db(), "reader", "pw"), Id({db(), "reader"}));
    // codes compare without regard to case; the token names the user as the account stores it
    EXPECT_EQ(users::authenticate(db(), "READER", "pw"), Id({db(), "reader"}));
    // the account too comes back as the registry spells it
    std::string shouted = db();
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(shouted, db());
    EXPECT_EQ(users::authenticate(shouted, "reader", "pw"), Id({db(), "reader"}));
    EXPECT_EQ(users::authenticate(db(), "reader", "Pw"), std::nullopt);
    EXPECT_EQ(users::authenticate(db(), "clerk", ""), std::nullopt);  // clerk has no password
    EXPECT_EQ(users::authenticate("no_such_account", "reader", "pw"), std::nullopt);
    EXPECT_EQ(users::authenticate("a\\b", "reader", "pw"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backends, UserAdmin, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test

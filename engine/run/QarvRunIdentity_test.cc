/*
 * Table tests of accountFor() over engine uid, script uid, run-as-root flag and file owner. They
 * use the system's "nobody" and "daemon" accounts so every expected uid exists. A further test
 * checks that a script uid with no account throws. A last table tests
 * QarvEngineScriptLoader::distrust() over file owner and mode bits.
 */
#include "QarvRunIdentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "QarvBackupScript.h"
#include "QarvEngineScriptLoader.h"

namespace {

TEST(QarvRunIdentityTest, ChoosesTheAccountTheRunSwitchesTo) {
  // value() throws when the system lacks the account, failing the test instead of comparing
  // against garbage.
  const uid_t nobody = UserAccount::findByName("nobody").value().uid;
  const uid_t daemonUser = UserAccount::findByName("daemon").value().uid;
  struct Case {
    const char* name;
    uid_t engineUid;
    uid_t scriptUid;
    bool runAsRoot;
    uid_t fileOwner;
    std::optional<uid_t> expected;  // empty: the engine keeps its identity
  };
  // Trace of the fourth case: engine 0, run-as-root, owner "nobody". The run-as-root branch sees a
  // non-root owner and returns that owner's account. The script's uid 0 is never read.
  for (const Case& c : std::vector<Case>{
           {"root runs a user's script as that user", 0, daemonUser, false, daemonUser, daemonUser},
           {"root's file that runs as root", 0, daemonUser, true, 0, std::nullopt},
           {"a user's file that says run as root runs as its owner", 0, daemonUser, true, daemonUser, daemonUser},
           {"a user's file naming root runs as its owner", 0, 0, true, nobody, nobody},
           {"a script naming root without running as root", 0, 0, false, 0, nobody},
           {"uid -2 means nobody", 0, static_cast<uid_t>(-2), false, 0, nobody},
           {"an engine that is not root keeps its identity", 1000, daemonUser, true, daemonUser, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    QarvBackupScript script("s");
    script.setUid(c.scriptUid);
    script.setRunAsRoot(c.runAsRoot);
    std::optional<UserAccount> account = QarvRunIdentity::accountFor(script, c.engineUid, c.fileOwner);
    // An ASSERT failure returns from the test, so the remaining cases are skipped.
    ASSERT_EQ(account.has_value(), c.expected.has_value());
    if (account) {
      EXPECT_EQ(account->uid, *c.expected);
    }
  }
}

TEST(QarvRunIdentityTest, UserWithoutAccountIsRefused) {
  QarvBackupScript script("s");
  // A uid expected to have no account, so the lookup throws.
  script.setUid(3999999);
  EXPECT_THROW(QarvRunIdentity::accountFor(script, 0, 0), std::runtime_error);
}

TEST(QarvEngineScriptLoaderTest, TrustsOnlyFilesOfRootOrTheScriptsUser) {
  struct Case {
    uid_t owner;
    mode_t mode;
    uid_t scriptUid;
    bool trusted;
  };
  // Trust is expected only for a regular file owned by root or the script's user, without group or
  // other write bits. For example, 0620 and 0602 are refused, even when owned by root, and so is a
  // directory.
  for (const Case& c : std::vector<Case>{{0, S_IFREG | 0600, 501, true},
                                         {501, S_IFREG | 0644, 501, true},
                                         {502, S_IFREG | 0600, 501, false},
                                         {501, S_IFREG | 0620, 501, false},
                                         {0, S_IFREG | 0602, 501, false},
                                         {0, S_IFDIR | 0700, 501, false}}) {
    struct stat file {};
    file.st_uid = c.owner;
    file.st_mode = c.mode;
    // distrust() returns a value only for a file it refuses. On failure, the mode is printed in
    // octal to match the table.
    EXPECT_EQ(!QarvEngineScriptLoader::distrust(file, c.scriptUid).has_value(), c.trusted)
        << "owner " << c.owner << " mode " << std::oct << c.mode;
  }
}

}  // namespace

/*
 * Runs a table of seat situations through QarvScheduledRunWait::reason, steering the console user
 * through a file named by STOVANE_CONSOLE_USER_FILE. A missing file means no seat, an empty file
 * means a seat with nobody logged in, and a uid in the file means that user is active. Each case
 * checks only whether the run waits and, when it does, that the message names the owner.
 */
#include "QarvScheduledRunWait.h"

#include <gtest/gtest.h>

#include "QarvBackupScript.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

constexpr uid_t kUser = 65534;
constexpr uid_t kOther = 1;
constexpr uid_t kSystemDaemon = 0;

TEST(QarvScheduledRunWaitTest, WaitsOnlyForAnOwnerAwayFromTheSeat) {
  TestTempDir dir;
  ScopedEnv env;
  env.set("STOVANE_CONSOLE_USER_FILE", dir.file("console"));
  struct Case {
    const char* name;
    std::optional<std::string> console;  // the seat's active uid; empty: no seat at all
    uid_t owner;
    uid_t daemonUid;
    bool whenLoggedOut;
    bool waits;
  };
  for (const Case& c :
       std::vector<Case>{{"owner at the seat", std::to_string(kUser), kUser, kSystemDaemon, false, false},
                         {"someone else at the seat", std::to_string(kOther), kUser, kSystemDaemon, false, true},
                         {"nobody at the seat", "", kUser, kSystemDaemon, false, true},
                         {"may run while logged out", "", kUser, kSystemDaemon, true, false},
                         {"root's script", std::to_string(kOther), 0, kSystemDaemon, false, false},
                         {"the user's own daemon", std::to_string(kOther), kUser, kUser, false, false},
                         {"a computer without a seat", std::nullopt, kUser, kSystemDaemon, false, false}}) {
    SCOPED_TRACE(c.name);
    // The file is removed first so the previous case's file does not carry over into a no-seat
    // case.
    unlink(dir.file("console").c_str());
    if (c.console) writeTextFile(dir.file("console"), *c.console);
    QarvBackupScript script("s");
    script.mutableSchedulingOptions().scheduleWhenUserIsNotLoggedIn = c.whenLoggedOut;
    std::optional<std::string> why = QarvScheduledRunWait::reason(script, c.owner, c.daemonUid);
    EXPECT_EQ(why.has_value(), c.waits);
    if (why) {
      // kUser is the owner in every waiting case, so its description must appear.
      EXPECT_NE(why->find("nobody (uid 65534)"), std::string::npos) << *why;
    }
  }
}

}  // namespace

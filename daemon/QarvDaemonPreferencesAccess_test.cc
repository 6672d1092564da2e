// What a user other than root sees of the preferences and what their changes may touch.

#include "QarvDaemonPreferencesAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

// The uid whose entry the tests view and change; the tests also give it the folder it registers.
constexpr uid_t kNobody = 65534;

// Root's entry holds a mail password and 65534's entry holds a last result, beside a top-level
// key, so the tests can see what crosses from one user to another.
PlistDict sharedPreferences() {
  return {{"users",
           PlistDict{{"0", PlistDict{{"mailSettings", PlistDict{{"Password", "root-secret"}}}}},
                     {"65534", PlistDict{{"reminderEnabled", true},
                                         {"lastResults", PlistDict{{"/s", PlistDict{{"error", 0}}}}}}}}},
          {"autoWakupPrefs", PlistDict{{"cancelcommand", PlistArray{"/bin/true"}}}}};
}

// Fixed pid and a gid equal to the uid; of these, viewFor looks only at the uid.
PeerCredentials sender(uid_t uid) { return {1234, uid, static_cast<gid_t>(uid)}; }

TEST(QarvDaemonPreferencesAccess, UsersSeeOnlyTheirOwnEntryAndRootSeesAll) {
  const PlistDict all = sharedPreferences();
  EXPECT_EQ(QarvDaemonPreferencesAccess::viewFor(all, sender(0)), all);
  const PlistDict seen = QarvDaemonPreferencesAccess::viewFor(all, sender(kNobody));
  EXPECT_EQ(seen, (PlistDict{{"users", PlistDict{{"65534", all.at("users").dict().at("65534")}}}}));
  // A uid without an entry gets an empty users dictionary rather than nothing.
  EXPECT_EQ(QarvDaemonPreferencesAccess::viewFor(all, sender(4321)), (PlistDict{{"users", PlistDict{}}}));
}

TEST(QarvDaemonPreferencesAccess, ChangesMergeIntoTheSendersEntryOnly) {
  // Giving the folder to another user with chown needs root, so the test is skipped without it.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TestTempDir dir;
  const std::string own = dir.file("mine");
  mkdir(own.c_str(), 0755);
  chown(own.c_str(), kNobody, kNobody);
  const std::string roots = dir.file("roots.stovane");
  // This file belongs to the user running the test, which is root here, so 65534 may not register
  // it.
  writeTextFile(roots, "");

  PlistDict all = sharedPreferences();
  const PlistDict before = all;
  // What a user might send: a forged entry for root, new top-level keys, a forged last result,
  // registrations of their own folder, of root's file and of a relative path.
  PlistValue incoming = PlistDict{
      {"users",
       PlistDict{{"0", PlistDict{{"mailSettings", PlistDict{{"Password", "stolen"}}}}},
                 {"65534", PlistDict{{"reminderEnabled", false},
                                     {"mailReportEnabled", true},
                                     {"lastResults", PlistDict{}},
                                     {"registeredScriptPaths", PlistArray{own, roots, "relative/x"}}}}}},
      {"autoWakupPrefs", PlistDict{{"cancelcommand", PlistArray{"/bin/rm", "-rf", "/"}}}}};
  ASSERT_TRUE(QarvDaemonPreferencesAccess::mergeUserEntry(all, incoming, kNobody));

  // The forged root entry and the forged top-level command are both ignored.
  EXPECT_EQ(all.at("users").dict().at("0"), before.at("users").dict().at("0"));
  EXPECT_EQ(all.at("autoWakupPrefs"), before.at("autoWakupPrefs"));
  const PlistValue& mine = all.at("users").dict().at("65534");
  EXPECT_FALSE(mine.find("reminderEnabled")->boolean());
  EXPECT_TRUE(mine.find("mailReportEnabled")->boolean());
  // lastResults keeps the stored value even though the change sent an empty one.
  EXPECT_EQ(*mine.find("lastResults"), *before.at("users").dict().at("65534").find("lastResults"));
  // Of the three paths only the folder owned by 65534 is kept: the root-owned file and the
  // relative path are dropped.
  EXPECT_EQ(*mine.find("registeredScriptPaths"), PlistValue(PlistArray{own}));

  // A request without the sender's own entry changes nothing.
  EXPECT_FALSE(QarvDaemonPreferencesAccess::mergeUserEntry(all, PlistDict{{"users", PlistDict{}}}, 4321));
  // A refused merge also adds no empty entry for the sender.
  EXPECT_EQ(all.at("users").dict().count("4321"), 0u);
}

}  // namespace

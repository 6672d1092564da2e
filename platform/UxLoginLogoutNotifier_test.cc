#include "UxLoginLogoutNotifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "Clock.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

struct Announcement {
  std::string name;
  std::int64_t uid;
  bool operator==(const Announcement&) const = default;
};

// A console read from a seat file the test rewrites (no utmp).
class LoginLogoutTest : public testing::Test {
 protected:
  LoginLogoutTest() { env_.unset("STOVANE_CONSOLE_USER_FILE"); }

  ConsoleUser console(const std::string& seat, const std::string& activeUid) {
    writeTextFile(dir_.file(seat), activeUid.empty() ? "" : "ACTIVE_UID=" + activeUid + "\n");
    return ConsoleUser(dir_.file(seat), dir_.file("no-utmp"));
  }
  void observe(UxLoginLogoutNotifier& notifier, std::vector<Announcement>& seen) {
    notifier.addObserver([&seen](const std::string& name, const PlistDict& info) {
      seen.push_back({name, info.at(kUxLoginLogoutNotifierUIDKey).integer()});
    });
  }

  ScopedEnv env_;
  TestTempDir dir_;
  RunLoop loop_;
};

TEST_F(LoginLogoutTest, ChangesOfTheConsoleUserAreAnnouncedAsLogoutThenLogin) {
  UxLoginLogoutNotifier notifier(loop_, console("seat0", "1001"));
  EXPECT_EQ(notifier.currentUID(), 1001u);
  EXPECT_EQ(UxLoginLogoutNotifier::sharedInstance(), &notifier);
  std::vector<Announcement> seen;
  observe(notifier, seen);

  writeTextFile(dir_.file("seat0"), "ACTIVE_UID=1002\n");
  notifier.processCallback();
  writeTextFile(dir_.file("seat0"), "ACTIVE_UID=1002\n");
  notifier.processCallback();  // the same user: nothing to announce
  writeTextFile(dir_.file("seat0"), "");
  notifier.processCallback();

  const std::vector<Announcement> expected = {{kUxLogoutNotification, 1001},
                                              {kUxLoginNotification, 1002},
                                              {kUxLogoutNotification, 1002}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(notifier.currentUID());
  EXPECT_FALSE(notifier.currentGID());
}

// Observers that came after the start hear once more of a regular user already there; a system
// account is not announced again.
TEST_F(LoginLogoutTest, DelayedFirstAnnouncementOnlyForRegularAccounts) {
  UxLoginLogoutNotifier regular(loop_, console("regular", "1001"));
  UxLoginLogoutNotifier system(loop_, console("system", "0"));
  EXPECT_EQ(UxLoginLogoutNotifier::sharedInstance(), &regular) << "the first one made is the process's";
  std::vector<Announcement> regularSeen, systemSeen;
  observe(regular, regularSeen);
  observe(system, systemSeen);

  const auto delay = Clock::shared().scaled(UxLoginLogoutNotifier::kFirstNotificationDelay);
  loop_.runUntil([&] { return !regularSeen.empty(); }, std::chrono::duration_cast<std::chrono::milliseconds>(delay * 2));
  // Both were armed for the same moment; give the system account's timer its turn.
  loop_.runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(regularSeen, (std::vector<Announcement>{{kUxLoginNotification, 1001}}));
  EXPECT_TRUE(systemSeen.empty());
}

}  // namespace

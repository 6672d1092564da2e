/*
 * Tests PrivilegeDrop inside a forked child, so the irreversible drop never touches the test
 * process. As root, the child starts with group 0 among several groups, drops to kNobody, and
 * reports its kernel identity and whether switching back to root was refused. The second test
 * needs no root: it checks that verify rejects a uid that is not the caller's and names the uids
 * in its message.
 */
#include "PrivilegeDrop.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <system_error>

#include "ForkedChild.h"

namespace {

constexpr uid_t kNobody = 65534;

// What the kernel says about the calling process, as one line the parent can compare.
std::string observedIdentity() {
  uid_t ru, eu, su;
  gid_t rg, eg, sg;
  getresuid(&ru, &eu, &su);
  getresgid(&rg, &eg, &sg);
  std::ostringstream out;
  out << "uid " << ru << " " << eu << " " << su << " gid " << rg << " " << eg << " " << sg << " groups";
  gid_t groups[256];
  // At most 256 groups are read. If there are more, getgroups returns -1 and no groups are
  // printed.
  int n = getgroups(256, groups);
  for (int i = 0; i < n; ++i) out << " " << groups[i];
  return out.str();
}

}  // namespace

TEST(PrivilegeDropTest, DropsEveryIdAndGroupZeroForGood) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  UserAccount nobody = UserAccount::byUid(kNobody);
  ForkedChild child([&](ForkedChild& self) {
    // Start from a root that holds group 0 among several supplementary groups.
    gid_t rootGroups[] = {0, 4, 27};
    // The child returns 2 without reporting when it cannot set up the starting groups.
    if (setgroups(3, rootGroups) != 0) return 2;
    PrivilegeDrop::switchTo(nobody);
    self.report(observedIdentity());
    try {
      // Switching back to uid 0 must throw std::system_error, because no id of the process is 0
      // anymore.
      PrivilegeDrop::switchTo(UserAccount::byUid(0));
      self.report("root again");
    } catch (const std::system_error&) {
      self.report("refused");
    }
    return 0;
  });
  std::string seen = child.nextLine(std::chrono::seconds(10)).value_or("no report");
  std::string backToRoot = child.nextLine(std::chrono::seconds(10)).value_or("no report");
  EXPECT_EQ(child.wait(), 0) << seen;

  std::string expected = "uid 65534 65534 65534 gid " + std::to_string(nobody.gid) + " " + std::to_string(nobody.gid) +
                         " " + std::to_string(nobody.gid) + " groups";
  // rfind at position 0 is a prefix test: all three uids are 65534 and all three gids are the
  // account's gid.
  EXPECT_EQ(seen.rfind(expected, 0), 0u) << seen;
  // The spaces around each id keep longer ids, such as 65534, from matching group 0 or group 4.
  EXPECT_EQ(seen.find(" 0 "), std::string::npos) << seen;
  EXPECT_EQ(seen.find(" 4 "), std::string::npos) << seen;
  EXPECT_EQ(backToRoot, "refused");
}

TEST(PrivilegeDropTest, VerifyNamesTheIdThatDiffers) {
  UserAccount someoneElse;
  // Adding 1 to the caller's own uid guarantees a mismatch, so verify must fail at the uid check,
  // before any group checks.
  someoneElse.uid = geteuid() + 1;
  someoneElse.gid = getegid();
  someoneElse.name = "other";
  try {
    PrivilegeDrop::verify(someoneElse, false);
    FAIL() << "verify accepted ids that are not the target's";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("uids are"), std::string::npos) << e.what();
  }
}

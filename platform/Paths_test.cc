/*
 * Checks the locations Paths derives from the mode and the environment, and the modes
 * createFolders gives. Each test sets its variables through ScopedEnv, pointing STOVANE_ROOT or
 * the XDG folders into a temporary directory. Only the fallback test works in /tmp directly, and
 * it needs root so forked children can act as another user.
 */
#include "Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "ForkedChild.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

// Permission bits including setuid, setgid and sticky; 0 for a missing path, which matches no
// expected mode.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(PathsTest, SystemModeUnderStovaneRootKeepsTheSystemLayoutInsideIt) {
  TestTempDir root;
  ScopedEnv env;
  // The trailing slash checks that absoluteEnv strips it, so no path gets a double slash.
  env.set("STOVANE_ROOT", root.path() + "/");
  Paths paths(Paths::Mode::System);
  const std::string& r = root.path();
  EXPECT_EQ(paths.preferencesFile(), r + "/var/lib/stovane/preferences.plist");
  EXPECT_EQ(paths.securityFile(), r + "/var/lib/stovane/security.plist");
  EXPECT_EQ(paths.daemonSocket(), r + "/run/stovane/Quarnel StovaneDaemon");
  EXPECT_EQ(paths.engineSocket(), r + "/run/stovane/com.quarnel.Stovane.engine.\"Engine\"");
  EXPECT_EQ(paths.notificationBusFolder(), r + "/run/stovane/notifications");
  EXPECT_EQ(paths.agentSignal(), r + "/run/stovane/.startAgent");
  EXPECT_EQ(paths.logFolder(), r + "/var/log/stovane");
  EXPECT_EQ(paths.tempFolder(), r + "/tmp");

  // A folder left with a loose mode by an older install is tightened.
  std::filesystem::create_directories(paths.stateFolder());
  chmod(paths.stateFolder().c_str(), 0755);
  paths.createFolders();
  EXPECT_EQ(modeOf(paths.stateFolder()), 0700u);
  EXPECT_EQ(modeOf(paths.runtimeFolder()), 0755u);
  // System mode makes the bus sticky and world-writable, since observers of every user put their
  // sockets there.
  EXPECT_EQ(modeOf(paths.notificationBusFolder()), 01777u);
  EXPECT_EQ(modeOf(paths.logFolder()), 0700u);
  // Under STOVANE_ROOT the temp folder is made too, with 01777 like /tmp.
  EXPECT_EQ(modeOf(paths.tempFolder()), 01777u);
}

TEST(PathsTest, UserModeFollowsTheXdgFolders) {
  TestTempDir dir;
  ScopedEnv env;
  env.unset("STOVANE_ROOT").set("XDG_STATE_HOME", dir.file("state")).set("XDG_RUNTIME_DIR", dir.file("run"));
  env.set("TMPDIR", dir.file("tmp"));
  Paths paths(Paths::Mode::User);
  EXPECT_EQ(paths.preferencesFile(), dir.file("state/stovane/preferences.plist"));
  EXPECT_EQ(paths.daemonSocket(), dir.file("run/stovane/Quarnel StovaneDaemon"));
  EXPECT_EQ(paths.logFolder(), dir.file("state/stovane/log"));
  EXPECT_EQ(paths.tempFolder(), dir.file("tmp"));
  paths.createFolders();
  // User mode makes every folder 0700, the bus included, because only this user's observers use
  // it.
  for (const std::string& folder : {paths.stateFolder(), paths.runtimeFolder(), paths.notificationBusFolder(),
                                    paths.logFolder()})
    EXPECT_EQ(modeOf(folder), 0700u) << folder;

  // Relative XDG values are ignored, as the XDG rules ask; the home folder takes over.
  env.set("XDG_STATE_HOME", "relative/state").set("HOME", dir.file("home"));
  // HOME takes over because the relative XDG_STATE_HOME is ignored; XDG_RUNTIME_DIR is still set,
  // so no fallback check runs.
  EXPECT_EQ(Paths(Paths::Mode::User).stateFolder(), dir.file("home/.local/state/stovane"));
}

TEST(PathsTest, UserModeUnderStovaneRootIgnoresTheXdgFolders) {
  TestTempDir root;
  ScopedEnv env;
  // Absolute XDG values are set here to show that STOVANE_ROOT overrides them as well.
  env.set("STOVANE_ROOT", root.path()).set("XDG_STATE_HOME", "/elsewhere").set("XDG_RUNTIME_DIR", "/elsewhere");
  Paths paths(Paths::Mode::User);
  std::string uid = std::to_string(geteuid());
  EXPECT_EQ(paths.stateFolder(), root.path() + "/home/" + uid + "/.local/state/stovane");
  EXPECT_EQ(paths.runtimeFolder(), root.path() + "/run/user/" + uid + "/stovane");
}

TEST(PathsTest, RuntimeFallbackIsUsedOnlyWhenPrivateToTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  const std::string fallback = "/tmp/stovane-" + std::to_string(nobody);
  std::filesystem::remove_all(fallback);
  ScopedEnv env;
  // HOME is set, so the constructor takes the state path from it instead of looking the account
  // up, and it never creates that folder.
  env.unset("STOVANE_ROOT").unset("XDG_RUNTIME_DIR").set("HOME", "/nonexistent");

  // Exit codes: 0 when the fallback is used, 1 when the constructor throws std::system_error, 3
  // when some other runtime folder was chosen.
  auto pathsAsNobody = [&] {
    ForkedChild child([&](ForkedChild&) {
      ForkedChild::becomeUser(nobody, nobody);
      try {
        return Paths(Paths::Mode::User).runtimeFolder() == fallback ? 0 : 3;
      } catch (const std::system_error&) {
        return 1;
      }
    });
    return child.wait();
  };
  // The first run makes the folder itself, owned by that user, with mode 0700.
  EXPECT_EQ(pathsAsNobody(), 0);  // made afresh
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  chmod(fallback.c_str(), 0755);
  // 0755 leaves group and other bits set, so the 077 test in checkPrivateRuntimeFallback refuses
  // it.
  EXPECT_EQ(pathsAsNobody(), 1);  // others could enter it
  chmod(fallback.c_str(), 0700);
  ASSERT_EQ(chown(fallback.c_str(), 0, 0), 0);
  EXPECT_EQ(pathsAsNobody(), 1);  // someone else made it first
  std::filesystem::remove_all(fallback);
  // mkdir fails with EEXIST on the link, and lstat then sees a link rather than a folder, so it is
  // refused.
  ASSERT_EQ(symlink("/tmp", fallback.c_str()), 0);
  EXPECT_EQ(pathsAsNobody(), 1);  // a link to somewhere else
  std::filesystem::remove(fallback);
}

TEST(PathsTest, ModeAndPortNamesAreChecked) {
  ScopedEnv env;
  env.set("STOVANE_MODE", "user");
  EXPECT_EQ(Paths::modeFromEnvironment(), Paths::Mode::User);
  env.set("STOVANE_MODE", "system");
  EXPECT_EQ(Paths::modeFromEnvironment(), Paths::Mode::System);
  env.set("STOVANE_MODE", "root");
  EXPECT_THROW(Paths::modeFromEnvironment(), std::invalid_argument);

  TestTempDir root;
  env.set("STOVANE_ROOT", root.path());
  Paths paths(Paths::Mode::System);
  // The last name is built with an explicit length of 3 so the embedded NUL really is inside the
  // string.
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("a\0b", 3)})
    EXPECT_THROW(paths.portSocket(bad), std::invalid_argument) << bad;
  EXPECT_EQ(paths.portSocket("Zelkserver"), root.path() + "/run/stovane/Zelkserver");
}

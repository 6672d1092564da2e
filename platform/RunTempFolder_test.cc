/*
 * Roots a system-mode Paths in a throwaway folder through the STOVANE_ROOT environment variable.
 * It then checks that run folders get distinct names under the temp folder with mode 0700 and the
 * caller's uid, that removal deletes links without touching their targets, and that root can make
 * a folder for another uid.
 */
#include "RunTempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

// root and env are declared before paths, so they are already built when the paths initializer
// sets the variable and reads it.
struct RootedPaths {
  TestTempDir root;
  ScopedEnv env;
  Paths paths = [this] {
    env.set("STOVANE_ROOT", root.path());
    Paths p(Paths::Mode::System);
    p.createFolders();
    return p;
  }();
};

}  // namespace

TEST(RunTempFolderTest, EachRunGetsItsOwnPrivateFolder) {
  RootedPaths rooted;
  RunTempFolder first(rooted.paths);
  RunTempFolder second(rooted.paths);
  EXPECT_NE(first.path(), second.path());
  // rfind with position 0 tests whether the path begins with the temp folder followed by a slash.
  EXPECT_EQ(first.path().rfind(rooted.paths.tempFolder() + "/", 0), 0u);
  struct stat st {};
  ASSERT_EQ(lstat(first.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The 07777 mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST(RunTempFolderTest, RemovalTakesNestedItemsButNeverFollowsLinks) {
  RootedPaths rooted;
  TestTempDir outside;
  writeTextFile(outside.file("keep"), "precious");
  std::string made;
  {
    RunTempFolder folder(rooted.paths);
    made = folder.path();
    std::filesystem::create_directories(folder.file("a/b/c"));
    writeTextFile(folder.file("a/b/c/file"), "x");
    // The links point outside the run folder; removal must delete the links themselves while
    // "keep" survives.
    std::filesystem::create_directory_symlink(outside.path(), folder.file("a/link-to-folder"));
    std::filesystem::create_symlink(outside.file("keep"), folder.file("link-to-file"));
  }
  // symlink_status checks the folder itself without following any link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made)));
  EXPECT_EQ(readTextFile(outside.file("keep")), "precious");
}

TEST(RunTempFolderTest, RootCanMakeTheFolderForTheRunsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  RootedPaths rooted;
  // A uid and gid other than root's, so the chown step actually runs.
  RunTempFolder folder(rooted.paths, 65534, 65534);
  struct stat st {};
  ASSERT_EQ(lstat(folder.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::string made = folder.path();
  folder.remove();
  EXPECT_NE(access(made.c_str(), F_OK), 0);
}

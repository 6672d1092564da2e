// Which files a user's registered paths stand for: scripts in registered folders and registered
// files, never hidden entries, non-scripts, symbolic links or files of another user.

#include "QarvRegisteredScriptList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QarvBackupScript.h"
#include "TestSupport.h"

namespace {

using Entry = QarvRegisteredScriptList::Entry;
constexpr uid_t kNobody = 65534;

void saveScript(const std::string& path, uid_t owner) {
  QarvBackupScript script("S");
  script.saveAs(path);
  // lchown changes the path itself without following a link.
  ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

TEST(QarvRegisteredScriptList, FoldersStandForTheirOwnedScriptsOnly) {
  // Giving files away with chown needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  TestTempDir dir;
  const std::string folder = dir.file("scripts");
  mkdir(folder.c_str(), 0755);
  // The folder must belong to the registrant too, or expand drops it as a whole.
  chown(folder.c_str(), kNobody, static_cast<gid_t>(-1));
  // The files are saved out of name order, b before a, to show that expand sorts a folder's
  // entries.
  saveScript(folder + "/b.stovane", kNobody);
  saveScript(folder + "/a.stovane", kNobody);
  saveScript(folder + "/.hidden.stovane", kNobody);
  saveScript(folder + "/planted.stovane", 0);  // root's file in the user's folder
  writeTextFile(folder + "/notes.txt", "not a script");
  chown((folder + "/notes.txt").c_str(), kNobody, static_cast<gid_t>(-1));
  ASSERT_EQ(symlink((folder + "/a.stovane").c_str(), (folder + "/link.stovane").c_str()), 0);
  saveScript(dir.file("single.stovane"), kNobody);
  saveScript(dir.file("roots.stovane"), 0);

  std::vector<std::string> logged;
  auto log = [&](const std::string& line) { logged.push_back(line); };
  // The list also names a.stovane a second time, a root-owned file and a missing path.
  auto scripts = QarvRegisteredScriptList::expand(
      {folder, dir.file("single.stovane"), folder + "/a.stovane", dir.file("roots.stovane"), dir.file("gone")}, kNobody,
      log);
  // The hidden file, planted.stovane, notes.txt and link.stovane are filtered out; the repeated
  // a.stovane appears once, at its folder position.
  EXPECT_EQ(scripts, (std::vector<Entry>{{kNobody, folder + "/a.stovane"},
                                         {kNobody, folder + "/b.stovane"},
                                         {kNobody, dir.file("single.stovane")}}));
  // notes.txt is not logged, because it is found through a folder rather than named.
  EXPECT_GE(logged.size(), 3u) << "planted, root's and missing files are reported";

  // Root's registrations keep each file's own owner.
  auto roots = QarvRegisteredScriptList::expand({dir.file("roots.stovane"), dir.file("single.stovane")}, 0);
  EXPECT_EQ(roots, (std::vector<Entry>{{0, dir.file("roots.stovane")}, {kNobody, dir.file("single.stovane")}}));
}

}  // namespace

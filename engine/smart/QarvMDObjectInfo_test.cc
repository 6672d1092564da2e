// Smart folders over real folders: which files a query finds in two scopes, how results that share
// a name are placed, what is left out (the destination, folders, over-long paths, files another
// user may not read), and that a query or scope that cannot be used fails instead of listing nothing.

#include "QarvMDObjectInfo.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "QarvErrorNumber.h"
#include "QarvMutableMDObjectInfo.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using storage_test::setTimes;
using storage_test::setXattr;
using storage_test::writeFile;

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Writes `path` (folders made) and dates it `age` seconds back.
void makeFile(const std::string& path, const std::string& content, double age) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, content);
  const timespec when{static_cast<time_t>(now() - age), 0};
  setTimes(path, when, when);
}

struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> paths;  // in the order of `names`
  bool gotItems = false;
};

Listing list(QarvMDObjectInfo& folder) {
  std::vector<QarvFSObjectRef> items;
  Listing out;
  folder.getDirectoryContent(items, true, &out.gotItems);
  for (const QarvFSObjectRef& item : items) {
    out.names.push_back(item->getName());
    auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(item.get());
    out.paths.push_back(local ? local->getFileSystemRepresentation().value_or("") : "");
  }
  return out;
}

QarvErrorNumber listingError(QarvMDObjectInfo& folder) {
  try {
    list(folder);
  } catch (const QarvCopyObjectException& error) {
    return error.getQarvErrorCode();
  }
  return 0;
}

constexpr double kDay = 86400;

class SmartFolderTest : public testing::Test {
 protected:
  std::string a() const { return dir_.file("A"); }
  std::string b() const { return dir_.file("B"); }

  QarvMDObjectInfo folder(const std::string& query, QarvMDObjectInfoConflictOptions rule = QarvMDObjectInfoRename) {
    return QarvMDObjectInfo(query, {a(), b()}, rule, settings_);
  }

  TestTempDir dir_;
  QarvMDSearchSettings settings_;
};

// Each query of the table against one fixture spread over two scopes; the names are the flat listing.
TEST_F(SmartFolderTest, QueriesFindTheirFilesInBothScopes) {
  makeFile(a() + "/report.txt", "0123456789", 1 * kDay);
  setXattr(a() + "/report.txt", "user.xdg.tags", "Work, Red");
  makeFile(a() + "/sub/photo.JPG", std::string(2000, 'p'), 10 * kDay);
  makeFile(a() + "/sub/deep/notes.md", "n", 2 * 3600);
  setXattr(a() + "/sub/deep/notes.md", "user.xdg.comment", "weeklyMeeting notes");
  makeFile(a() + "/x*y.log", "", 50 * kDay);
  makeFile(a() + "/xzy.log", "", 50 * kDay);
  fs::create_directories(a() + "/Reports");
  makeFile(b() + "/movie.mp4", std::string(5000, 'm'), 40 * kDay);
  makeFile(b() + "/R\xC3\xA9sum\xC3\xA9.pdf", "pdf", 3 * kDay);
  makeFile(b() + "/archive.tar.gz", "gz", 100 * kDay);

  struct Case {
    const char* query;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(kMDItemFSName == "*.txt")", {"report.txt"}},
      {R"(kMDItemFSName == "*.jpg")", {}},
      {R"(kMDItemFSName == "*.jpg"c)", {"photo.JPG"}},
      {R"(kMDItemDisplayName == "resume*"cd)", {"R\xC3\xA9sum\xC3\xA9.pdf"}},
      {R"(kMDItemFSName == "*report*"c)", {"report.txt"}},  // the folder "Reports" is left out
      {R"(kMDItemFSName == "x\*y*")", {"x*y.log"}},
      {R"(kMDItemFinderComment == "meet"cw)", {"notes.md"}},
      {R"(kMDItemFinderComment == "eting"cw)", {}},
      {R"(kMDItemFSSize > 1000 && kMDItemFSSize <= 5000)", {"movie.mp4", "photo.JPG"}},
      {R"(kMDItemContentModificationDate >= $time.today(-7))", {"R\xC3\xA9sum\xC3\xA9.pdf", "notes.md", "report.txt"}},
      {R"(kMDItemContentModificationDate < $time.now(-2592000))", {"archive.tar.gz", "movie.mp4", "x*y.log", "xzy.log"}},
      {R"(kMDItemContentModificationDate >= $time.this_week(-4) && kMDItemFSName != "*.md")",
       {"R\xC3\xA9sum\xC3\xA9.pdf", "photo.JPG", "report.txt"}},
      {R"(kMDItemUserTags == "red"c)", {"report.txt"}},
      {R"(kMDItemUserTags != "red"c && kMDItemFSName == "*.txt")", {}},
      {R"(kMDItemContentTypeTree == "public.image" || kMDItemKind == "Movie")", {"movie.mp4", "photo.JPG"}},
      {R"(kMDItemContentType == "com.adobe.pdf")", {"R\xC3\xA9sum\xC3\xA9.pdf"}},
      {R"(kMDItemKind == "Archive")", {"archive.tar.gz"}},
      {R"(kMDItemPath == "*/sub/*" && !(kMDItemKind == "Image"))", {"notes.md"}},
      {R"((kMDItemFSName == "*.log" || kMDItemFSName == "*.gz") && kMDItemFSName != "x*")", {"archive.tar.gz"}},
  };
  for (const Case& c : cases) {
    QarvMDObjectInfo smart = folder(c.query);
    EXPECT_EQ(list(smart).names, c.expected) << c.query;
  }
}

// Rule 1 renames the later results after the first met, the most recently modified one, which keeps
// the plain name; rule 0 keeps that one only. The predicate form meets the oldest first.
TEST_F(SmartFolderTest, SameNamesAreRenamedOrLeftOutInDateOrder) {
  makeFile(a() + "/a.tar.gz", "newest", 1 * kDay);
  makeFile(b() + "/a.tar.gz", "middle", 2 * kDay);
  makeFile(b() + "/deeper/a.tar.gz", "oldest", 3 * kDay);
  const char* query = R"(kMDItemFSName == "a.tar.gz")";

  QarvMDObjectInfo renaming = folder(query, QarvMDObjectInfoRename);
  Listing renamed = list(renaming);
  EXPECT_EQ(renamed.names, (std::vector<std::string>{"a (2).tar.gz", "a (3).tar.gz", "a.tar.gz"}));
  EXPECT_EQ(renamed.paths, (std::vector<std::string>{b() + "/a.tar.gz", b() + "/deeper/a.tar.gz", a() + "/a.tar.gz"}));

  QarvMDObjectInfo keeping = folder(query, QarvMDObjectInfoKeepFirst);
  EXPECT_EQ(list(keeping).paths, std::vector<std::string>{a() + "/a.tar.gz"});

  QarvMutableMDObjectInfo oldestFirst({query}, {a(), b()}, QarvMDObjectInfoKeepFirst, settings_);
  EXPECT_EQ(list(oldestFirst).paths, std::vector<std::string>{b() + "/deeper/a.tar.gz"});
}

TEST_F(SmartFolderTest, ClashingNamesTakeTheNextCounter) {
  makeFile(a() + "/item", "", 0);
  QarvMDObjectInfo smart = folder("kMDItemFSName == \"*\"");
  struct Case {
    std::string name, renamed;
  } cases[] = {{"a.tar.gz", "a (2).tar.gz"}, {"a (2).tar.gz", "a (3).tar.gz"}, {"a (7).tar.gz", "a (8).tar.gz"},
               {"a (0).txt", "a (0) (2).txt"}, {"noextension", "noextension (2)"}, {"b (x).txt", "b (x) (2).txt"}};
  for (const Case& c : cases) {
    QarvMDResultFSObjectInfo::Ref item = QarvMDResultFSObjectInfo::create(a() + "/item");
    item->rename(c.name);
    QarvMDResultFSObjectInfo::Ref answer = smart.fileInfoForFileInfoWithExistingFileInfoWithSameName(item, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getName(), c.renamed) << c.name;
  }
}

// The destination and what lies in it are left out by whole path components: a sibling whose name
// merely begins with the destination's name is still searched.
TEST_F(SmartFolderTest, DestinationIsLeftOutButNotItsNamesakes) {
  makeFile(a() + "/Backup/old.txt", "", 0);
  makeFile(a() + "/Backup2/kept.txt", "", 0);
  makeFile(a() + "/Backup.txt", "", 0);
  fs::create_directories(b());
  settings_.destinationPath = [this] { return std::optional<std::string>(a() + "/Backup"); };
  QarvMDObjectInfo smart = folder(R"(kMDItemFSName == "*.txt")");
  EXPECT_EQ(list(smart).names, (std::vector<std::string>{"Backup.txt", "kept.txt"}));
}

// A path longer than 1024 bytes is left out with a warning and the others are still listed; a
// found folder is left out but still counts as a result.
TEST_F(SmartFolderTest, OverlongPathsAndFoldersAreLeftOut) {
  std::string deep = a();
  while (deep.size() <= 1024) deep += "/" + std::string(200, 'd');
  makeFile(deep + "/far.txt", "", 0);
  makeFile(a() + "/near.txt", "", 0);
  fs::create_directories(b());
  QarvMDObjectInfo texts = folder(R"(kMDItemFSName == "*.txt")");
  EXPECT_EQ(list(texts).names, std::vector<std::string>{"near.txt"});

  QarvMDObjectInfo folders = folder(R"(kMDItemFSName == "ddd*")");
  Listing onlyFolders = list(folders);
  EXPECT_TRUE(onlyFolders.gotItems);
  EXPECT_TRUE(onlyFolders.names.empty());
  QarvMDObjectInfo nothing = folder(R"(kMDItemFSName == "nothing")");
  EXPECT_FALSE(list(nothing).gotItems);
}

// A query that cannot be compiled, no predicate at all, and a scope that is not there end the
// listing with 2003 rather than an empty listing a backup would mirror.
TEST_F(SmartFolderTest, UnusableQueriesAndScopesFailWith2003) {
  makeFile(a() + "/file.txt", "", 0);
  fs::create_directories(b());
  for (const char* query : {"", R"(kMDItemFSName == "a)", R"(kMDItemColour == "red")", R"(kMDItemFSSize > "big")",
                            R"((kMDItemFSName == "a")", R"(kMDItemFSName == "a"x)", R"(kMDItemFSName = "a")",
                            R"(kMDItemFSName == "a" &&)", R"(kMDItemFSName == "a" kMDItemFSSize > 1)",
                            R"(kMDItemContentModificationDate > $time.yesterday)"}) {
    QarvMDObjectInfo smart = folder(query);
    EXPECT_EQ(listingError(smart), QarvErrorQueryFailed) << query;
  }
  QarvMutableMDObjectInfo none({}, {a()}, QarvMDObjectInfoRename, settings_);
  EXPECT_EQ(listingError(none), QarvErrorQueryFailed);
  QarvMutableMDObjectInfo oneBad({R"(kMDItemFSName == "*")", "kMDItemFSSize >"}, {a()}, QarvMDObjectInfoRename,
                                 settings_);
  EXPECT_EQ(listingError(oneBad), QarvErrorQueryFailed);
  QarvMDObjectInfo missingScope(R"(kMDItemFSName == "*")", {a(), dir_.file("gone")}, QarvMDObjectInfoRename, settings_);
  EXPECT_EQ(listingError(missingScope), QarvErrorQueryFailed);
}

// Without a scope the owner's home is searched; links inside it are listed as links, never followed.
TEST_F(SmartFolderTest, NoScopeSearchesTheHomeFolderWithoutFollowingLinks) {
  makeFile(a() + "/home.txt", "", 0);
  makeFile(b() + "/elsewhere.txt", "", 0);
  fs::create_symlink(b(), a() + "/toB");
  settings_.homeFolder = a();
  QarvMDObjectInfo smart(R"(kMDItemFSName == "*")", {}, QarvMDObjectInfoRename, settings_);
  EXPECT_EQ(list(smart).names, (std::vector<std::string>{"home.txt", "toB"}));
}

// A pseudo file system mounted inside a scope is not searched; the rest of the scope is.
TEST_F(SmartFolderTest, PseudoFileSystemsAreNotSearched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  makeFile(a() + "/real.txt", "", 0);
  fs::create_directories(a() + "/proc");
  fs::create_directories(b());
  if (::mount("proc", (a() + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    GTEST_SKIP() << "cannot mount proc here: " << std::strerror(errno);
  QarvMDObjectInfo smart = folder(R"(kMDItemFSName == "*")");
  Listing found = list(smart);
  ::umount2((a() + "/proc").c_str(), MNT_DETACH);
  EXPECT_EQ(found.names, std::vector<std::string>{"real.txt"});
}

// Searching for another account (a run as root for a user's script): only what that account may
// read is found, whatever root could read.
TEST_F(SmartFolderTest, ResultsAreWhatTheOwnerMayRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  makeFile(a() + "/theirs.txt", "", 0);
  ASSERT_EQ(chown((a() + "/theirs.txt").c_str(), nobody->uid, nobody->gid), 0);
  ASSERT_EQ(chmod((a() + "/theirs.txt").c_str(), 0600), 0);
  makeFile(a() + "/public.txt", "", 0);
  makeFile(a() + "/secret.txt", "", 0);
  ASSERT_EQ(chmod((a() + "/secret.txt").c_str(), 0600), 0);
  makeFile(a() + "/closed/inside.txt", "", 0);
  ASSERT_EQ(chmod((a() + "/closed").c_str(), 0700), 0);
  fs::create_directories(b());

  settings_.accessOwner = nobody;
  QarvMDObjectInfo smart = folder(R"(kMDItemFSName == "*.txt")");
  EXPECT_EQ(list(smart).names, (std::vector<std::string>{"public.txt", "theirs.txt"}));
  settings_.accessOwner.reset();
  QarvMDObjectInfo asRoot = folder(R"(kMDItemFSName == "*.txt")");
  EXPECT_EQ(list(asRoot).names.size(), 4u);
}

}  // namespace

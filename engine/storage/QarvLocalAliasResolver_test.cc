/*
 * Tests the resolver against a temporary root. The root holds files, a folder and links of every
 * kind, with an outside folder and a sibling "rootx" beside it. It then checks that listed local
 * items resolve their links the same way. Each case names the error expected or, on success, the
 * path below the root.
 */
#include "QarvLocalAliasResolver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "QarvLocalFSObjectInfo.h"
#include "QarvStorageSettings.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A root folder with a file, a folder and links of every kind, beside a folder outside it.
class AliasResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("root/dir"));
    fs::create_directories(dir.file("outside"));
    writeTextFile(dir.file("root/file"), "inside");
    writeTextFile(dir.file("root/dir/deep"), "deep");
    writeTextFile(dir.file("outside/secret"), "secret");
    for (const auto& [name, target] : std::vector<std::pair<std::string, std::string>>{
             {"rel", "file"},
             {"abs", root() + "/file"},
             {"absDotted", root() + "//dir/../file"},
             {"chain", "rel"},
             {"dir/back", "../file"},
             {"dirLink", "dir"},
             {"viaDirLink", "dirLink/deep"},
             {"self", "."},
             {"up", "../outside/secret"},
             {"absOut", dir.file("outside/secret")},
             {"rootPrefix", root() + "x/secret"},
             {"outLink", dir.file("outside")},
             {"viaOutLink", "outLink/secret"},
             {"dangling", "nothing"},
             {"loopA", "loopB"},
             {"loopB", "loopA"},
         })
      fs::create_symlink(target, dir.file("root/" + name));
    // A sibling whose name starts with the root's, so rootPrefix checks that sharing the root's
    // leading letters is not enough.
    fs::create_directories(dir.file("rootx"));
    writeTextFile(dir.file("rootx/secret"), "beside");
  }
  // Settings are reset after each test, so none carries into the next.
  void TearDown() override { QarvStorageSettings::shared() = QarvStorageSettings(); }

  // The canonical path, so absolute link targets match the kernel's name of the root.
  std::string root() const { return fs::canonical(dir.file("root")).string(); }

  TestTempDir dir;
};

TEST_F(AliasResolverTest, ResolvesOnlyToItemsBeneathTheRoot) {
  struct Case {
    const char* link;
    int err;
    const char* target;
  };
  // "self" leads to the root itself, hence "". "file" is no link and answers itself. "up" and
  // "viaOutLink" are stopped by openat2, while "absOut", "outLink" and "rootPrefix" are stopped by
  // the path check. "loopA" runs out of steps.
  const Case cases[] = {
      {"rel", 0, "file"},           {"abs", 0, "file"},         {"absDotted", 0, "file"},
      {"chain", 0, "file"},         {"dir/back", 0, "file"},    {"viaDirLink", 0, "dir/deep"},
      {"self", 0, ""},              {"file", 0, "file"},        {"up", EXDEV, ""},
      {"absOut", EXDEV, ""},        {"rootPrefix", EXDEV, ""},  {"outLink", EXDEV, ""},
      {"viaOutLink", EXDEV, ""},    {"dangling", ENOENT, ""},   {"loopA", ELOOP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::string target;
    const int err = QarvLocalAliasResolver::resolve(root(), c.link, target);
    EXPECT_EQ(err, c.err) << std::strerror(err);
    if (err == 0) {
      EXPECT_EQ(target, c.target);
    }
  }
}

// A listed link that resolves beneath the walk's root becomes the item it leads to, and its
// content is read through the root; one that leads out is refused with an error naming it.
TEST_F(AliasResolverTest, ListedLinksResolveBeneathTheRootOrAreRefused) {
  QarvLocalFSObjectInfo::Ref top = QarvLocalFSObjectInfo::createWithPath(dir.file("root"));
  std::vector<QarvFSObjectRef> listed;
  top->getDirectoryContent(listed, true, nullptr);
  auto entry = [&](const std::string& name) {
    for (QarvFSObjectRef& item : listed)
      if (item->getName() == name) return item;
    return QarvFSObjectRef();
  };

  QarvFSObjectRef folder = entry("dirLink")->resolveAlisases();
  ASSERT_TRUE(folder->isDirectory());
  // The resolved folder keeps the link's name while its content is the folder's.
  EXPECT_EQ(folder->getName(), "dirLink");
  std::vector<QarvFSObjectRef> inside;
  folder->getDirectoryContent(inside, true, nullptr);
  // dir holds the file deep and the link back; deep, whose four bytes of text give its size, is
  // listed second.
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[1]->getName(), "deep");
  EXPECT_EQ(inside[1]->size(), 4u);

  try {
    entry("absOut")->resolveAlisases();
    ADD_FAILURE() << "a link out of the root was resolved";
  } catch (const QarvCopyObjectException& refused) {
    EXPECT_EQ(refused.getQarvErrorCode(), QarvErrorAliasLeadsOutside);
    // The failing URL names the link, not its target.
    EXPECT_NE(refused.copyError().failingURLString().value_or("").find("/root/absOut"), std::string::npos);
  }
  QarvFSObjectRef dangling = entry("dangling")->resolveAlisases();
  EXPECT_TRUE(dangling->isSymbolicLink()) << "a link that leads nowhere stays a link";
}

}  // namespace

// SFTP storage objects against a real sshd whose files the test can see: a tree of awkward names
// goes up byte for byte with modes and dates, compares equal afterwards, a same-size edit is seen,
// a replaced file leaves no temporary behind, and a download brings it all back. Names with quotes
// are quoted right; a name with a line end fails its item before anything is sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "QarvCopyObjectException.h"
#include "QarvErrorNumber.h"
#include "QarvFSSFTPObjectInfo.h"
#include "QarvLocalFSObjectInfo.h"
#include "ScopedEnv.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

const time_t kPast = 1700000000;  // 2023-11-14

// Times are set last because writing the content would move the modification time; chmod does not.
void makeFile(const std::string& path, const std::string& content, mode_t mode, time_t modified = kPast) {
  writeTextFile(path, content);
  chmod(path.c_str(), mode);
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// For a link only kind and target text are kept, with mode and time left at 0.
struct Item {
  std::string kind;  // "file", "folder", "link"
  std::string content;
  mode_t mode = 0;
  time_t modified = 0;
};

// Everything below `root` that a copy should carry, by relative path; temporary items included.
std::map<std::string, Item> snapshot(const std::string& root) {
  std::map<std::string, Item> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    Item item;
    item.mode = st.st_mode & 07777;
    item.modified = st.st_mtim.tv_sec;
    if (S_ISLNK(st.st_mode)) {
      item = {"link", fs::read_symlink(entry.path()).string(), 0, 0};
    } else if (S_ISDIR(st.st_mode)) {
      item.kind = "folder";
      item.modified = 0;  // folder dates move as their contents are written
    } else {
      item.kind = "file";
      item.content = readTextFile(entry.path());
    }
    items[fs::relative(entry.path(), root).string()] = item;
  }
  return items;
}

// Lets EXPECT_EQ compare two snapshots; the << operator below prints any differing item with its
// mode in octal.
bool operator==(const Item& a, const Item& b) {
  return a.kind == b.kind && a.content == b.content && a.mode == b.mode && a.modified == b.modified;
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << item.kind << " mode " << std::oct << item.mode << std::dec << " time " << item.modified << " \""
             << item.content << "\"";
}

// Copies a local tree into a remote folder the way the engine's actions do: folders by
// createSubFolder, everything else by addFileFrom.
void upload(QarvFSObjectInfo* local, QarvFSObjectInfo* remote) {
  std::vector<QarvFSObjectRef> children;
  local->getDirectoryContent(children, true, nullptr);
  for (const QarvFSObjectRef& child : children) {
    if (child->isDirectory() && !child->isSymbolicLink()) {
      QarvFSObjectRef folder;
      remote->createSubFolder(child->getName(), &folder, nullptr);
      upload(child.get(), folder.get());
      folder->copyAttributesFrom(child.get(), nullptr);
    } else {
      remote->addFileFrom(child.get(), child->getName(), nullptr, nullptr);
    }
  }
}

// Every child is made by copyTo first; a folder is then filled by recursion and gets its
// attributes last.
void download(QarvFSObjectInfo* remote, QarvFSObjectInfo* local) {
  std::vector<QarvFSObjectRef> children;
  remote->getDirectoryContent(children, true, nullptr);
  for (const QarvFSObjectRef& child : children) {
    QarvFSObjectRef made;
    child->copyTo(local, child->getName(), &made, nullptr);
    if (child->isDirectory()) {
      download(child.get(), made.get());
      child->copyAttributesTo(made.get(), nullptr);
    }
  }
}

// The source sits in the server's scratch space and the destination in its home, so the test reads
// both sides on disk.
class SftpObjectTest : public ::testing::Test {
 protected:
  // The trust and key are set before any remote object is made, with no agent, so every login goes
  // through the key file.
  void SetUp() override {
    if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
    server_.emplace();
    mkdir(home_.file(".ssh").c_str(), 0700);
    writeTextFile(home_.file(".ssh/known_hosts"), server_->knownHostsLine() + "\n");
    writeTextFile(home_.file(".ssh/id_ed25519"), readTextFile(server_->userKeyFile()));
    chmod(home_.file(".ssh/id_ed25519").c_str(), 0600);
    env_.set("HOME", home_.path()).set("STOVANE_ROOT", root_.path()).unset("SSH_AUTH_SOCK");
    source_ = server_->scratch("source");
    mkdir(source_.c_str(), 0755);
    destination_ = server_->home() + "/dest";
    mkdir(destination_.c_str(), 0755);
  }

  QarvFSObjectRef remoteRoot(const std::string& path = "/~/dest") {
    // Login "root", and neither of the two optional arguments is given.
    return QarvFSSFTPObjectInfo::create(Url::parse(server_->url(path)), std::string("root"), std::nullopt, std::nullopt);
  }
  // Lists the folder anew on each call and returns an empty reference when no child has that name.
  QarvFSObjectRef child(QarvFSObjectInfo* folder, const std::string& name) {
    std::vector<QarvFSObjectRef> children;
    folder->getDirectoryContent(children, true, nullptr);
    for (auto& c : children)
      if (c->getName() == name) return c;
    return {};
  }

  TestTempDir home_, root_;
  ScopedEnv env_;
  std::optional<SshServerUnderTest> server_;
  std::string source_, destination_;
};

}  // namespace

TEST_F(SftpObjectTest, AwkwardTreeGoesUpAndComesBackWhole) {
  // Each name gets its own content, so a mix-up between two names shows as a content mismatch.
  const std::vector<std::string> names = {" edge ", "a-b  ", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93", "100%", "#hash",
                                          "it's", "x\"", "y\\\"z"};
  for (const std::string& name : names) makeFile(source_ + "/" + name, "content of " + name, 0640);
  makeFile(source_ + "/empty", "", 0600);
  fs::create_directories(source_ + "/a/b c/d");
  // The deep file is dated kPast + 7, so a copy that loses seconds shows up.
  makeFile(source_ + "/a/b c/d/deep", "deep down", 0755, kPast + 7);
  // The link's target does not exist; the copy must keep the target text as it is.
  symlink("../a/b c/target text", (source_ + "/a/link").c_str());
  // The folder's mode is set after its contents are written, and the copy must carry 0750.
  chmod((source_ + "/a").c_str(), 0750);

  QarvFSObjectRef local = QarvLocalFSObjectInfo::createWithPath(source_);
  QarvFSObjectRef remote = remoteRoot();
  upload(local.get(), remote.get());
  // Comparing snapshots checks kinds, contents, modes and file dates over the whole tree, and that
  // no temporary item is left.
  EXPECT_EQ(snapshot(destination_), snapshot(source_));

  // Listed back, every item compares equal with its source.
  for (const std::string& name : names) {
    QarvFSObjectRef listed = child(remote.get(), name);
    ASSERT_TRUE(listed) << name;
    EXPECT_EQ(listed->size(), ("content of " + name).size());
    QarvFSObjectRef original = child(local.get(), name);
    EXPECT_EQ(listed->compareWith(original.get()), QarvCompareEqual) << name;
    EXPECT_EQ(original->compareWith(listed.get()), QarvCompareEqual) << name;
  }
  QarvFSObjectRef link = child(child(remote.get(), "a").get(), "link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isSymbolicLink());
  EXPECT_EQ(link->compareWith(child(child(local.get(), "a").get(), "link").get()), QarvCompareEqual);

  // A round trip: the downloaded tree must match the original source.
  const std::string restored = server_->scratch("restored");
  mkdir(restored.c_str(), 0755);
  QarvFSObjectRef restoreRoot = QarvLocalFSObjectInfo::createWithPath(restored);
  download(remote.get(), restoreRoot.get());
  EXPECT_EQ(snapshot(restored), snapshot(source_));
}

TEST_F(SftpObjectTest, SameSizeEditIsSeenAndReplacesWithoutLeftovers) {
  // An old file is listed by day, a recent one to the minute in the server's own time.
  const time_t recent = time(nullptr) - 3 * 3600;
  // "version 1" and "version 2" are both 9 bytes, so only the date 600 s later tells them apart.
  // Each pass lists the folder anew.
  for (auto [name, when] : {std::pair<std::string, time_t>{"old", kPast}, {"recent", recent}}) {
    makeFile(source_ + "/" + name, "version 1", 0644, when);
    QarvFSObjectRef local = QarvLocalFSObjectInfo::createWithPath(source_);
    QarvFSObjectRef remote = remoteRoot();
    upload(local.get(), remote.get());
    EXPECT_EQ(child(remote.get(), name)->compareWith(child(local.get(), name).get()), QarvCompareEqual) << name;

    makeFile(source_ + "/" + name, "version 2", 0644, when + 600);
    local = QarvLocalFSObjectInfo::createWithPath(source_);
    QarvFSObjectRef edited = child(local.get(), name);
    // The local file, given as the argument, must be reported newer than the copy on the server.
    EXPECT_EQ(child(remote.get(), name)->compareWith(edited.get()), QarvCompareRightNewer) << name;
    remote->addFileFrom(edited.get(), name, nullptr, nullptr);
    // Snapshot equality also shows that the replacement left no temporary item.
    EXPECT_EQ(snapshot(destination_), snapshot(source_)) << name;
    EXPECT_EQ(child(remote.get(), name)->compareWith(edited.get()), QarvCompareEqual) << name;
  }
}

// Before a copy the engine asks whether an item appeared since its folder was listed: an absent
// name, a file, a folder and a name with a quote made behind the tree's back are each told right.
TEST_F(SftpObjectTest, RefreshTellsWhatAppearedSinceTheListing) {
  // The three items are made after the root object is created, so they are not in any listing it
  // already has.
  QarvFSObjectRef remote = remoteRoot();
  makeFile(destination_ + "/late file", "late", 0600);
  mkdir((destination_ + "/late folder").c_str(), 0755);
  makeFile(destination_ + "/late \"quoted\"", "q", 0600);
  for (auto [name, present, size] : {std::tuple<std::string, bool, std::uint64_t>{"absent", false, 0},
                                     {"late file", true, 4},
                                     {"late folder", true, 0},
                                     {"late \"quoted\"", true, 1}}) {
    // Asks for an item by name, even one that does not exist, and refreshInfo then asks the
    // server. Expected sizes: "late" is 4 bytes, "q" is 1, and the folder and absent item are 0.
    QarvFSObjectRef item = remote->copyVirtualSubItemWithName(name);
    ASSERT_TRUE(item) << name;
    item->refreshInfo();
    EXPECT_EQ(item->exists(), present) << name;
    EXPECT_EQ(item->size(), size) << name;
  }
}

TEST_F(SftpObjectTest, QuotedNamesAndLineEnds) {
  makeFile(destination_ + "/x", "keep me", 0644);
  makeFile(destination_ + "/x\"", "stale", 0644);
  makeFile(destination_ + "/canary", "alive", 0644);
  QarvFSObjectRef remote = remoteRoot();
  // Removing the name that ends in a quote must not touch "x".
  child(remote.get(), "x\"")->remove(nullptr);
  EXPECT_FALSE(fs::exists(destination_ + "/x\""));
  EXPECT_EQ(readTextFile(destination_ + "/x"), "keep me");

  // A file whose name has a line end followed by text that reads like a second command.
  makeFile(source_ + "/v\r\nrm \"canary\"", "evil", 0644);
  QarvFSObjectRef local = QarvLocalFSObjectInfo::createWithPath(source_);
  QarvFSObjectRef evil = child(local.get(), "v\r\nrm \"canary\"");
  ASSERT_TRUE(evil);
  // Sending that name must throw a non-fatal QarvErrorFileNotCopied, so only this item fails.
  try {
    remote->addFileFrom(evil.get(), evil->getName(), nullptr, nullptr);
    ADD_FAILURE() << "a name with a line end was sent";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorFileNotCopied);
    EXPECT_FALSE(e.isFatal());
  }
  // "canary" must still be there with its content, "x" keeps the folder non-empty, and no entry
  // named with ".stovane-" may be left.
  EXPECT_EQ(readTextFile(destination_ + "/canary"), "alive");
  EXPECT_EQ(fs::directory_iterator(destination_) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(destination_))
    EXPECT_EQ(entry.path().filename().string().find(".stovane-"), std::string::npos) << entry.path();
}

TEST_F(SftpObjectTest, UnknownHostKeyIsFatalBeforeAnyLogin) {
  // With known_hosts emptied, creating the remote root must throw a fatal
  // QarvErrorLocationNotReachable that names the fingerprint, and sshd must log no authentication.
  writeTextFile(home_.file(".ssh/known_hosts"), "");
  try {
    remoteRoot();
    ADD_FAILURE() << "an unknown host was trusted";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorLocationNotReachable);
    EXPECT_TRUE(e.isFatal());
    const std::string text = e.copyError().detailedDescription();
    EXPECT_NE(text.find(server_->hostKeyFingerprint()), std::string::npos) << text;
  }
  EXPECT_TRUE(server_->authenticationLines().empty()) << server_->logText();
}

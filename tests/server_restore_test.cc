// Restores from backups kept on real servers, the Python FTP server and the test sshd. A file with
// Finder information and a resource fork goes up with its AppleDouble companion ("._" + name),
// a plain file, a folder and a symbolic link without one; restored into an empty local folder,
// the files come back byte for byte with both attributes and no companion is left, also for a file
// restored alone. The restore's comparison files the companions' fix-up to run after every other
// action, and refuses a destination that is not local (10000); a companion that cannot be folded
// back is reported.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "DaemonUnderTest.h"
#include "FtpServerUnderTest.h"
#include "PreflightTestRun.h"
#include "QarvAppleDouble.h"
#include "QarvErrorNumber.h"
#include "QarvFSSFTPObjectInfo.h"
#include "QarvFTPTreeFactory.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvObjectAction.h"
#include "QarvRestorePreflight.h"
#include "ScopedEnv.h"
#include "SshServerUnderTest.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kFinderInfo = std::string("TEXTttxt\x01\x00", 10) + std::string(22, '\0');
const std::string kResourceFork = std::string("fork bytes\0\x7f\xff end", 18);

std::optional<std::string> xattr(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// The names beginning with "._" anywhere below `folder`.
std::vector<std::string> companionsBelow(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().starts_with("._")) found.push_back(entry.path());
  return found;
}

enum class Server { Ftp, Sftp };

class ServerRestoreTest : public testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (GetParam() == Server::Sftp) {
      if (!SshServerUnderTest::usable()) GTEST_SKIP() << "needs root and sshd";
      ssh_.emplace();
      // The user's own files: the key that logs in and the server's known key.
      fs::create_directories(home_.file(".ssh"));
      writeTextFile(home_.file(".ssh/known_hosts"), ssh_->knownHostsLine() + "\n");
      writeTextFile(home_.file(".ssh/id_ed25519"), readTextFile(ssh_->userKeyFile()));
      chmod(home_.file(".ssh/id_ed25519").c_str(), 0600);
      fs::create_directories(ssh_->home() + "/backup");
    } else {
      ftp_.emplace();
    }
    env_.set("HOME", home_.path()).set("STOVANE_ROOT", root_.path()).unset("SSH_AUTH_SOCK");
  }

  // The backup's folder on the server, as the test sees it.
  std::string onServer(const std::string& relative = "") const {
    return (ftp_ ? ftp_->root() : ssh_->home() + "/backup") + "/" + relative;
  }
  // The backup's folder on the server, with the user who logs in.
  std::string url() const {
    return ftp_ ? "ftp://" + std::string(FtpServerUnderTest::kUser) + "@127.0.0.1:" + std::to_string(ftp_->port()) + "/"
                : ssh_->url("/~/backup");
  }

  // The object of the backup's folder, reached as a run reaches a script's destination.
  QarvFSObjectRef serverRoot() const {
    QarvNetworkFileSystemObject server(Url::parse(url()));
    if (!ftp_) return QarvFSSFTPObjectInfo::create(server);
    server.setPassword(FtpServerUnderTest::kPassword);
    return QarvFTPTreeFactory::createRoot(server, {});
  }

  // source/: "forked" with Finder information and a resource fork, "plain", "folder/inner" and
  // "link" -> "plain".
  std::string makeTree() {
    const std::string source = work_.file("source");
    fs::create_directories(source + "/folder");
    writeTextFile(source + "/forked", "data fork of forked");
    writeTextFile(source + "/plain", "plain text");
    writeTextFile(source + "/folder/inner", "inside the folder");
    // Modes neither the default of a new file nor that of a temporary one.
    EXPECT_EQ(chmod((source + "/plain").c_str(), 0640), 0);
    EXPECT_EQ(chmod((source + "/folder/inner").c_str(), 0604), 0);
    EXPECT_EQ(symlink("plain", (source + "/link").c_str()), 0);
    EXPECT_EQ(setxattr((source + "/forked").c_str(), "user.com.apple.FinderInfo", kFinderInfo.data(),
                       kFinderInfo.size(), 0),
              0);
    EXPECT_EQ(setxattr((source + "/forked").c_str(), "user.com.apple.ResourceFork", kResourceFork.data(),
                       kResourceFork.size(), 0),
              0);
    return source;
  }

  // What was restored into `folder` matches makeTree(), and no companion is left.
  void expectRestored(const std::string& folder) {
    EXPECT_EQ(readTextFile(folder + "/forked"), "data fork of forked");
    EXPECT_EQ(readTextFile(folder + "/plain"), "plain text");
    EXPECT_EQ(readTextFile(folder + "/folder/inner"), "inside the folder");
    EXPECT_EQ(fs::status(folder + "/plain").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(folder + "/folder/inner").permissions(), fs::perms(0604));
    ASSERT_TRUE(fs::is_symlink(folder + "/link"));
    EXPECT_EQ(fs::read_symlink(folder + "/link"), "plain");
    EXPECT_EQ(xattr(folder + "/forked", "user.com.apple.FinderInfo"), kFinderInfo);
    EXPECT_EQ(xattr(folder + "/forked", "user.com.apple.ResourceFork"), kResourceFork);
    EXPECT_EQ(xattr(folder + "/plain", "user.com.apple.FinderInfo"), std::nullopt);
    EXPECT_EQ(companionsBelow(folder), std::vector<std::string>{});
  }

  TestTempDir work_, home_, root_;
  ScopedEnv env_;
  std::optional<FtpServerUnderTest> ftp_;
  std::optional<SshServerUnderTest> ssh_;
};

std::string serverName(const testing::TestParamInfo<Server>& info) {
  return info.param == Server::Ftp ? "Ftp" : "Sftp";
}

}  // namespace

// The storage objects as the engine's actions use them: the tree goes up (a companion for the
// forked file only), then a restore comparison from the server plans the fix-up last, and its
// plan, carried out, brings everything back.
TEST_P(ServerRestoreTest, TheRestoreComparisonFilesTheFixupLastAndTheCopyComesBackWhole) {
  const std::string source = makeTree();
  QarvFSObjectRef local = QarvLocalFSObjectInfo::createWithPath(source);
  QarvFSObjectRef remote = serverRoot();
  std::vector<QarvFSObjectRef> items;
  local->getDirectoryContent(items, true, nullptr);
  for (const QarvFSObjectRef& item : items) {
    if (item->isDirectory()) {
      QarvFSObjectRef folder;
      remote->createSubFolder(item->getName(), &folder, nullptr);
      folder->addFileFrom(QarvLocalFSObjectInfo::createWithPath(source + "/folder/inner").get(), "inner", nullptr,
                          nullptr);
    } else {
      remote->addFileFrom(item.get(), item->getName(), nullptr, nullptr);
    }
  }
  ASSERT_TRUE(fs::is_regular_file(onServer("._forked")));
  for (const char* without : {"._plain", "._link", "._folder", "folder/._inner"})
    EXPECT_FALSE(fs::exists(onServer(without))) << without;
  std::string whyNot;
  const auto content = QarvAppleDouble::decode(readTextFile(onServer("._forked")), whyNot);
  ASSERT_TRUE(content) << whyNot;
  EXPECT_EQ(content->resourceFork, kResourceFork);

  // From the server into a local folder: the fix-up is the last action served.
  const std::string restored = work_.file("restored");
  fs::create_directories(restored);
  QarvFSObjectRef destination = QarvLocalFSObjectInfo::createWithPath(restored);
  PreflightTestRun run;
  QarvFSObjectRef backup = serverRoot();
  {
    QarvRestorePreflight preflight(backup.get(), destination.get(), run.context, false);
    preflight.run();
    preflight.stopThreads();
  }
  const std::vector<QarvObjectAction*> plan = run.queue.snapshot();
  ASSERT_GE(plan.size(), 5u);
  EXPECT_EQ(plan.back()->getTypeId(), QarvActionTypeFixupResourceForks);
  EXPECT_EQ(plan.back()->getInfoRight(), destination.get());
  EXPECT_EQ(std::count_if(plan.begin(), plan.end(),
                          [](QarvObjectAction* a) { return a->getTypeId() == QarvActionTypeFixupResourceForks; }),
            1);
  run.copyInto(destination);
  expectRestored(restored);

  // Into a folder on a server: refused before anything is planned.
  PreflightTestRun refused;
  QarvFSObjectRef otherServerFolder = serverRoot();
  try {
    QarvRestorePreflight preflight(backup.get(), otherServerFolder.get(), refused.context, false);
    ADD_FAILURE() << "a restore onto a server was accepted";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorOperationFailed);
  }
  EXPECT_TRUE(refused.queue.isEmpty());
}

// The whole way: "stovane new" and "stovane run" put the tree on the server through the daemon,
// "stovane restore" brings it back through the restore server into an empty folder.
TEST_P(ServerRestoreTest, StovaneRestoreBringsABackupOnTheServerBackWithItsFinderInformationAndResourceFork) {
  if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
  const std::string source = makeTree();
  DaemonUnderTest daemon("system", {"HOME=" + home_.path()});
  ASSERT_TRUE(daemon.waitUntilReady(milliseconds(10000)));
  std::map<std::string, std::string> env = {{"HOME", home_.path()}};
  for (const auto& [name, value] : daemon.environmentVariables()) env[name] = value;
  auto stovane = [&](std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), builtProgram("stovane"));
    return runCommand(args, env, input);
  };

  const std::string script = work_.file("remote.stovane");
  std::vector<std::string> args = {"new", "backup", "Remote", "--source", source, "--dest", url(), "-o", script};
  if (ftp_) args.push_back("--password-stdin");
  const CommandResult made = stovane(args, ftp_ ? std::string(FtpServerUnderTest::kPassword) + "\n" : "");
  ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
  const CommandResult backedUp = stovane({"run", script});
  ASSERT_EQ(backedUp.exitStatus, 0) << backedUp.out << backedUp.err << readTextFile(daemon.logFile());
  ASSERT_TRUE(fs::is_regular_file(onServer("source/._forked")));
  EXPECT_FALSE(fs::exists(onServer("source/._plain")));

  const std::string empty = work_.file("empty");
  fs::create_directories(empty);
  const CommandResult restored = stovane({"restore", script, "source", "--from", "latest", "--to", empty});
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err << readTextFile(daemon.logFile());
  expectRestored(empty + "/source");
  // The backup keeps its companion: the fix-up works on the restored copy only.
  EXPECT_TRUE(fs::is_regular_file(onServer("source/._forked")));

  // A file restored alone brings its Finder information and resource fork too.
  const std::string single = work_.file("single");
  fs::create_directories(single);
  const CommandResult alone = stovane({"restore", script, "source/forked", "--from", "latest", "--to", single});
  ASSERT_EQ(alone.exitStatus, 0) << alone.out << alone.err;
  EXPECT_EQ(readTextFile(single + "/forked"), "data fork of forked");
  EXPECT_EQ(xattr(single + "/forked", "user.com.apple.ResourceFork"), kResourceFork);
  EXPECT_EQ(companionsBelow(single), std::vector<std::string>{});

  // A companion that is not one is left as it came and reported; the others are still folded back.
  writeTextFile(onServer("source/bad"), "bad");
  writeTextFile(onServer("source/._bad"), "not an AppleDouble file");
  const std::string second = work_.file("second");
  fs::create_directories(second);
  const CommandResult reported = stovane({"restore", script, "source", "--from", "latest", "--to", second});
  EXPECT_EQ(reported.exitStatus, 3) << reported.out << reported.err;
  EXPECT_NE(reported.out.find("1 item failed"), std::string::npos) << reported.out;
  EXPECT_EQ(readTextFile(second + "/source/._bad"), "not an AppleDouble file");
  EXPECT_EQ(xattr(second + "/source/forked", "user.com.apple.FinderInfo"), kFinderInfo);
  EXPECT_FALSE(fs::exists(second + "/source/._forked"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRestoreTest, testing::Values(Server::Ftp, Server::Sftp), serverName);

// Server passwords kept sealed, with the system daemon as root and the Python FTP server: "stovane
// new" has the daemon seal the password, so the script file holds no clear text; a backup and a
// restore through the daemon log in with it, and it shows in no output, no file of the install and
// no command line or environment of the engine. Only a run or restore server the daemon started has
// it opened, and only for the user it was sealed for. A script an older version wrote with the
// password in clear text still runs, and the daemon's save after that run seals it.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "DaemonUnderTest.h"
#include "FtpServerUnderTest.h"
#include "MessagePortClient.h"
#include "QarvBackupScript.h"
#include "QarvDaemonMessage.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScript.h"
#include "QarvStoredSecret.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
constexpr uid_t kNobody = 65534;
const std::string kPassword = FtpServerUnderTest::kPassword;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first file named `name` below `folder`, or "".
std::string findBelow(const std::string& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.path().filename() == name && entry.is_regular_file()) return entry.path();
  return {};
}

// Watches /proc while it lives for engine processes whose command line names `scriptPath`, and
// keeps what their command lines and environments held.
class EngineWatch {
 public:
  explicit EngineWatch(std::string scriptPath)
      : scriptPath_(std::move(scriptPath)), thread_([this] { watch(); }) {}
  ~EngineWatch() { stop(); }

  // The command lines and environments seen, one text per engine process.
  const std::map<pid_t, std::string>& stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    return seen_;
  }

 private:
  void watch() {
    const std::string engine = builtProgram("StovaneEngine");
    while (!done_) {
      DIR* proc = opendir("/proc");
      while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || seen_.count(pid)) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        const std::string cmdline = fileText(folder + "/cmdline");
        if (cmdline.find(engine) != 0 || cmdline.find(scriptPath_) == std::string::npos) continue;
        seen_[pid] = cmdline + "\n" + fileText(folder + "/environ");
      }
      if (proc) closedir(proc);
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  std::string scriptPath_;
  std::map<pid_t, std::string> seen_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ScriptPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
    chmod(work_.path().c_str(), 0755);
    daemon_.emplace("system");
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    for (const auto& [name, value] : daemon_->environmentVariables()) env_[name] = value;
    env_["PATH"] = "/usr/bin:/bin";
    ftp_.emplace();
    fs::create_directories(work_.file("src"));
    writeTextFile(work_.file("src/note.txt"), "kept on the server");
    chmod(work_.file("src").c_str(), 0755);
    chmod(work_.file("src/note.txt").c_str(), 0644);
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << readTextFile(daemon_->logFile());
  }

  // "stovane ARGS" as `uid` (root by default), in the work folder.
  CommandResult stovane(const std::vector<std::string>& args, const std::string& input = {}, uid_t uid = 0) {
    std::vector<std::string> argv;
    if (uid != 0)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
              "--clear-groups"};
    argv.insert(argv.end(), {"/usr/bin/env", "-C", work_.path(), builtProgram("stovane")});
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, env_, input);
  }

  std::string serverURL() const {
    return "ftp://" + std::string(FtpServerUnderTest::kUser) + "@127.0.0.1:" + std::to_string(ftp_->port()) + "/";
  }

  // A backup script of work/src to the server, its password typed on standard input.
  std::string newScript(const std::string& name) {
    const std::string file = work_.file(name + ".stovane");
    const CommandResult made = stovane({"new", "backup", name, "--source", work_.file("src"), "--dest", serverURL(),
                                        "--password-stdin", "-o", file},
                                       kPassword + "\n");
    EXPECT_EQ(made.exitStatus, 0) << made.out << made.err;
    EXPECT_EQ((made.out + made.err).find(kPassword), std::string::npos);
    return file;
  }

  // Every file of the daemon's install (state, logs, run logs) that holds the password.
  std::vector<std::string> installFilesHoldingThePassword() const {
    std::vector<std::string> holding;
    for (const auto& entry : fs::recursive_directory_iterator(daemon_->root()))
      if (entry.is_regular_file() && fileText(entry.path()).find(kPassword) != std::string::npos)
        holding.push_back(entry.path());
    return holding;
  }

  TestTempDir work_;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
  std::optional<FtpServerUnderTest> ftp_;
};

TEST_F(ScriptPasswordTest, SealedPasswordLogsInForBackupAndRestoreAndShowsNowhere) {
  const std::string file = newScript("Sealed");
  const std::string stored = fileText(file);
  EXPECT_EQ(stored.find(kPassword), std::string::npos) << stored;
  EXPECT_NE(stored.find(QarvStoredSecret::kSealedKey), std::string::npos) << stored;

  const CommandResult shown = stovane({"show", file});
  EXPECT_NE(shown.out.find("password stored"), std::string::npos) << shown.out;
  EXPECT_EQ((shown.out + shown.err).find(kPassword), std::string::npos);

  EngineWatch watch(file);
  const CommandResult run = stovane({"run", file});
  const std::map<pid_t, std::string>& engines = watch.stop();
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find(kPassword), std::string::npos);
  ASSERT_FALSE(engines.empty()) << "the run's engine was never seen";
  for (const auto& [pid, text] : engines) EXPECT_EQ(text.find(kPassword), std::string::npos) << "engine " << pid;
  const std::string uploaded = findBelow(ftp_->root(), "note.txt");
  ASSERT_FALSE(uploaded.empty()) << "nothing reached the server";
  EXPECT_EQ(readTextFile(uploaded), "kept on the server");

  const std::string target = work_.file("restored");
  fs::create_directories(target);
  const CommandResult restored = stovane({"restore", file, "src/note.txt", "--from", "latest", "--to", target});
  ASSERT_EQ(restored.exitStatus, 0) << restored.out << restored.err;
  EXPECT_EQ((restored.out + restored.err).find(kPassword), std::string::npos);
  const std::string back = findBelow(target, "note.txt");
  ASSERT_FALSE(back.empty()) << restored.out;
  EXPECT_EQ(readTextFile(back), "kept on the server");

  EXPECT_EQ(installFilesHoldingThePassword(), std::vector<std::string>{});
}

TEST_F(ScriptPasswordTest, OnlyARunOfTheUserItWasSealedForGetsItOpened) {
  const std::string file = newScript("Root's");
  std::unique_ptr<QarvScript> script = QarvScript::load(file);
  auto& server = dynamic_cast<QarvNetworkFileSystemObject&>(const_cast<QarvFileSystemObject&>(*script->destination()));
  ASSERT_EQ(server.storedSecrets().size(), 1u);
  const PlistData sealed = server.storedSecrets().front()->sealed().value_or(PlistData{});
  ASSERT_FALSE(sealed.empty());
  EXPECT_FALSE(server.password());

  // A process the daemon did not start, even root, gets nothing.
  MessagePortClient client(daemon_->runtimeFolder(), kQarvDaemonPortName);
  const auto asked = client.sendRequest(kQarvMsgOpenScriptSecret,
                                        PlistValue(PlistDict{{"ScriptPath", file}, {"Sealed", sealed}}), true,
                                        milliseconds(5000));
  EXPECT_FALSE(asked && asked->isString());

  // Root's sealed password copied into a script of another user does not open for that user's run:
  // the run cannot log in.
  const std::string copy = work_.file("theirs.stovane");
  script->setUid(kNobody);
  script->setRunAsRoot(false);
  script->saveAs(copy);
  ASSERT_EQ(fileText(copy).find(kPassword), std::string::npos);
  ASSERT_EQ(chown(copy.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
  const CommandResult run = stovane({"run", copy}, {}, kNobody);
  EXPECT_NE(run.exitStatus, 0) << run.out << run.err;
  EXPECT_NE(readTextFile(daemon_->logFile()).find("does not open for uid " + std::to_string(kNobody)),
            std::string::npos);
  EXPECT_EQ(findBelow(ftp_->root(), "note.txt"), "");
}

TEST_F(ScriptPasswordTest, ScriptWithAClearPasswordFromAnOlderVersionStillRuns) {
  QarvBackupScript script("Older");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(work_.file("src")));
  auto destination = std::make_unique<QarvNetworkFileSystemObject>(Url::parse(serverURL()));
  destination->setPassword(kPassword);
  script.setDestination(std::move(destination));
  const std::string file = work_.file("older.stovane");
  script.saveAs(file);
  ASSERT_NE(fileText(file).find(kPassword), std::string::npos) << "the fixture is not an older script";

  const CommandResult run = stovane({"run", file});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  const std::string uploaded = findBelow(ftp_->root(), "note.txt");
  ASSERT_NE(uploaded, "");

  // The daemon's save after the run (pointing the script at its log) seals the password.
  std::string stored;
  for (int attempt = 0; attempt < 200; ++attempt) {
    stored = fileText(file);
    if (stored.find(kPassword) == std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(stored.find(kPassword), std::string::npos) << stored;
  EXPECT_NE(stored.find(QarvStoredSecret::kSealedKey), std::string::npos) << stored;
  EXPECT_NE(stored.find("lastExecutionURL"), std::string::npos) << stored;
  // And the sealed password still logs in.
  fs::remove(uploaded);
  const CommandResult again = stovane({"run", file});
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_NE(findBelow(ftp_->root(), "note.txt"), "");
}

}  // namespace

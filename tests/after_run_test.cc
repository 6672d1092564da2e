// The work the daemon does after each run, through a real daemon and real engine runs of scripts
// owned by an unprivileged user: the script points at its newest log and stays its owner's, old
// logs of that script alone are removed (never a link or a bundle recorded for someone else), the
// owner's agent gets one error per failed run unless the daemon is told not to, and the run
// appears in the owner's calendar beside their own events.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "PlistFile.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "QarvScriptExecution.h"
#include "TestSupport.h"
#include "Url.h"
#include "UserAccount.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

bool waitFor(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

class AfterRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs scripts of another user";
    chmod(work_.path().c_str(), 0755);
    daemon_.emplace("system");
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    logs_ = daemon_->root() + "/var/log/stovane";
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << readTextFile(daemon_->logFile());
  }

  // A backup script of nobody's, made by nobody, in a folder of theirs: <name>/src (one file, and
  // `unreadable` files only root may read) into <name>/dst.
  std::string makeScript(const std::string& name, int unreadable = 0) {
    const std::string folder = work_.file(name);
    fs::create_directories(folder + "/src");
    fs::create_directories(folder + "/dst");
    writeTextFile(folder + "/src/a.txt", "a");
    for (int i = 0; i < unreadable; ++i) {
      const std::string secret = folder + "/src/secret" + std::to_string(i);
      writeTextFile(secret, "secret");
      chmod(secret.c_str(), 0600);
    }
    for (const std::string& path : {folder, folder + "/src", folder + "/dst"}) chown(path.c_str(), kNobody, kNobody);
    const std::string file = folder + "/" + name + ".stovane";
    EXPECT_EQ(asNobody({"new", "backup", name, "--source", folder + "/src", "--dest", folder + "/dst", "-o", file}), 0);
    EXPECT_EQ(ownerOf(file), kNobody);
    return file;
  }

  int asNobody(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.argv = {builtProgram("stovane")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = daemon_->environment();
    options.environment.push_back("PATH=/usr/bin:/bin");
    options.user = UserAccount::byUid(kNobody);
    options.out = ChildProcess::Stream::null();
    options.err = ChildProcess::Stream::null();
    const ChildProcess::ExitStatus status = ChildProcess::start(options).wait();
    return status.exited() ? status.exitCode : -1;
  }

  // Runs `script` to its end and waits for its after-run work.
  void run(const std::string& script) {
    const int before = afterRunDone(script);
    ASSERT_TRUE(isTrue(send(kQarvMsgLaunchScriptWithoutTaskManager, PlistValue(script))));
    ASSERT_TRUE(waitFor([&] { return afterRunDone(script) > before; }, milliseconds(60000)));
  }

  int afterRunDone(const std::string& script) const {
    const auto lines = daemon_->logLines();
    const std::string done = "after-run work of " + script + " done";
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.ends_with(done);
    }));
  }

  std::optional<PlistValue> send(std::int32_t message, const std::optional<PlistValue>& argument = std::nullopt) {
    return request(daemon_->runtimeFolder(), message, argument);
  }

  void setPreferences(PlistDict preferences) { send(kQarvMsgSetPreferences, PlistValue(std::move(preferences))); }

  // nobody's pending errors, as numbers.
  std::vector<std::int64_t> queuedErrors() {
    std::vector<std::int64_t> codes;
    const auto preferences = send(kQarvMsgPreferences);
    const PlistValue* user = preferences ? preferences->find("users") : nullptr;
    user = user ? user->find(std::to_string(kNobody)) : nullptr;
    const PlistValue* errors = user ? user->find("Errors") : nullptr;
    if (errors && errors->isArray())
      for (const PlistValue& error : errors->array()) codes.push_back(error.find("code")->integer());
    return codes;
  }

  // The bundles in the daemon's log folder recorded for `script`.
  std::vector<std::string> logsOf(const std::string& script) const {
    std::vector<std::string> bundles;
    for (const auto& entry : fs::directory_iterator(logs_)) {
      if (entry.is_symlink() || entry.path().extension() != ".qrvlogs") continue;
      try {
        if (QarvScriptExecution::load(entry.path(), false)->scriptFilePath() == script) bundles.push_back(entry.path());
      } catch (const std::exception&) {
      }
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
  }

  TestTempDir work_;
  std::optional<DaemonUnderTest> daemon_;
  std::string logs_;
};

TEST_F(AfterRunTest, TheScriptPointsAtItsNewestLogAndStaysItsOwners) {
  const std::string script = makeScript("Pointed");
  run(script);
  const auto bundles = logsOf(script);
  ASSERT_EQ(bundles.size(), 1u);
  const auto loaded = QarvScript::load(script);
  ASSERT_TRUE(loaded->lastExecutionURL().has_value());
  EXPECT_EQ(*loaded->lastExecutionURL(), Url::fromPath(bundles[0] + "/Description").toString());
  EXPECT_EQ(ownerOf(script), kNobody) << "saved by its owner, not by root";
  const auto record = QarvScriptExecution::load(bundles[0], false);
  EXPECT_TRUE(record->endDate().has_value()) << "the record was finished and saved";
  EXPECT_EQ(record->scriptOwner(), kNobody);
}

}  // namespace

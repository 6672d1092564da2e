// The script's preparation and post-execution applications and its after-run request, in real
// backups: the main controller drives the backup controller over real folders with the engine's
// statistics, messenger and filters; the agent's answers to alert 30017 come from the test, and
// the requests meant for the daemon are recorded.

#include "QarvScriptController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "ActionTestHelpers.h"
#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMainController.h"
#include "RunTestFactory.h"
#include "TestSupport.h"
#include "Url.h"

namespace fs = std::filesystem;
using action_test::ScriptedAlerts;

namespace {

// The requests that would have gone to the daemon, in order.
class RecordedDaemon : public QarvRunDaemonRequests {
 public:
  void sleepComputer() override { record("sleep"); }
  void shutdownComputer() override { record("shutdown"); }
  void launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL) override {
    record("launch " + scriptURL);
  }

  std::vector<std::string> requests;
  bool unreachable = false;

 private:
  void record(const std::string& request) {
    requests.push_back(request);
    if (unreachable) throw std::runtime_error("the daemon does not answer");
  }
};

// The agent and the daemon of one run, made before the factory that is handed them.
struct ApplicationsRunPeers {
  // Answers 30017 in place of the agent.
  ScriptedAlerts agent;
  RecordedDaemon daemon;
};

// The engine's parts with the test in place of the agent and a recorded daemon.
class ApplicationsRunFactory : public ApplicationsRunPeers, public RunTestFactory {
 public:
  ApplicationsRunFactory(QarvScript& script, const std::string& folder)
      : RunTestFactory(script, folder, &agent, &daemon) {}
};

class ScriptApplicationsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source());
    fs::create_directories(destination());
    fs::create_directories(ports());
    fs::create_directories(application(""));
    writeTextFile(source() / "letter.txt", "dear");
    writeTextFile(application("prep.sh"), "#!/bin/sh\n");
    writeTextFile(application("post.sh"), "#!/bin/sh\n");
    script_ = std::make_unique<QarvBackupScript>("Applications");
    script_->addSource(std::make_unique<QarvLocalFileSystemObject>(source()));
    script_->setDestination(std::make_unique<QarvLocalFileSystemObject>(destination()));
    script_->setUid(getuid());
    script_->setRunAsRoot(getuid() == 0);
    script_->saveAs(dir_.file("Applications.stovane"));
  }

  fs::path source() const { return fs::path(dir_.path()) / "src"; }
  fs::path destination() const { return fs::path(dir_.path()) / "dst"; }
  fs::path ports() const { return fs::path(dir_.path()) / "ports"; }
  fs::path application(const std::string& name) const { return fs::path(dir_.path()) / "apps" / name; }
  static std::string urlOf(const fs::path& path) { return Url::fromPath(path.string()).toString(); }

  void before(const std::string& name) {
    QarvPrepOptions& options = script_->mutablePrepOptions();
    options.executePrepApplication = true;
    options.prepApplication = std::make_unique<QarvLocalFileSystemObject>(application(name));
  }
  void after(const std::string& name, std::int64_t postAction = QarvPostExecutionOptions::kNoAction) {
    QarvPostExecutionOptions& options = script_->mutablePostExecutionOptions();
    options.executeApplication = !name.empty();
    if (!name.empty()) options.postApplication = std::make_unique<QarvLocalFileSystemObject>(application(name));
    options.postAction = postAction;
  }

  // Whether the destination holds the backed-up letter anywhere below it.
  bool letterCopied() const {
    for (const auto& entry : fs::recursive_directory_iterator(destination()))
      if (entry.path().filename() == "letter.txt") return true;
    return false;
  }

  // Runs the script to its end; the agent answers `answers[itemURL]` (missing: not answered),
  // after calling `whileOpening` with the run's controller. In a preview, `continuePreview`
  // decides what the user does at the table of planned actions.
  int run(ApplicationsRunFactory& factory, const std::map<std::string, QarvAlertResult>& answers,
          bool preview = false, bool continuePreview = false,
          const std::function<void(QarvMainController&)>& whileOpening = {}) {
    QarvMainController* running = nullptr;
    factory.agent.answer = [&](QarvErrorNumber number, const PlistDict& info) -> QarvAlertResult {
      if (number != QarvAlertOpenItem) return QarvAlertResultTimedOut;
      if (whileOpening) whileOpening(*running);
      // What the application would find: the preparation runs before anything is copied.
      destinationEmptyWhenAsked.push_back(fs::is_empty(destination()));
      auto found = answers.find(info.at("itemURL").string());
      return found == answers.end() ? QarvAlertResultTimedOut : found->second;
    };
    QarvMainController controller(*script_, preview, 0, factory, nullptr);
    running = &controller;
    std::thread user;
    if (preview) {
      user = std::thread([&] {
        while (!controller.isPaused()) std::this_thread::yield();
        continuePreview ? controller.resume() : controller.stop();
      });
    }
    controller.run();
    if (user.joinable()) user.join();
    return factory.result;
  }

  // The items the agent was asked to open, in order.
  static std::vector<std::string> opened(const ApplicationsRunFactory& factory) {
    std::vector<std::string> urls;
    for (const PlistDict& info : factory.agent.raisedInfo(QarvAlertOpenItem)) urls.push_back(info.at("itemURL").string());
    return urls;
  }

  TestTempDir dir_;
  std::unique_ptr<QarvBackupScript> script_;
  std::vector<bool> destinationEmptyWhenAsked;
};

TEST_F(ScriptApplicationsTest, PreparationRunsFirstAndItsFailureEndsTheRunBeforeAnythingIsCopied) {
  struct Case {
    const char* name;
    const char* application;
    std::optional<QarvAlertResult> answer;
    int result;
  };
  for (const Case& c : {Case{"done", "prep.sh", 0, 0}, Case{"fails", "prep.sh", 5, 4000},
                        Case{"unanswered", "prep.sh", std::nullopt, 4000}, Case{"missing", "gone.sh", 0, 4000}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(destination());
    fs::create_directories(destination());
    destinationEmptyWhenAsked.clear();
    before(c.application);
    after("post.sh");
    ApplicationsRunFactory factory(*script_, ports().string());
    std::map<std::string, QarvAlertResult> answers{{urlOf(application("post.sh")), 0}};
    if (c.answer) answers[urlOf(application(c.application))] = *c.answer;

    EXPECT_EQ(run(factory, answers), c.result);
    if (c.result == 0) {
      EXPECT_EQ(opened(factory), (std::vector<std::string>{urlOf(application("prep.sh")), urlOf(application("post.sh"))}));
      EXPECT_EQ(destinationEmptyWhenAsked, (std::vector<bool>{true, false}));
      EXPECT_TRUE(letterCopied());
    } else {
      // A missing application is never handed to the agent.
      const std::vector<std::string> asked =
          std::string(c.application) == "gone.sh" ? std::vector<std::string>{} : std::vector<std::string>{urlOf(application("prep.sh"))};
      EXPECT_EQ(opened(factory), asked);
      EXPECT_TRUE(fs::is_empty(destination())) << "the destination is untouched";
      ASSERT_TRUE(factory.error);
      const std::int32_t osError = asked.empty() ? -43 : c.answer.value_or(QarvAlertResultTimedOut);
      EXPECT_EQ(factory.error->getOSErrorCode(), osError);
      EXPECT_EQ(factory.error->getInfoDict()->at("ApplicationPath").string(), urlOf(application(c.application)));
    }
  }
}

TEST_F(ScriptApplicationsTest, FailedPostApplicationIsTheRunsErrorButTheCopyStaysAndNothingFollows) {
  after("post.sh", QarvPostExecutionOptions::kSleep);
  ApplicationsRunFactory factory(*script_, ports().string());
  EXPECT_EQ(run(factory, {{urlOf(application("post.sh")), 7}}), 4001);
  EXPECT_TRUE(letterCopied());
  EXPECT_TRUE(factory.daemon.requests.empty());

  ApplicationsRunFactory succeeding(*script_, ports().string());
  EXPECT_EQ(run(succeeding, {{urlOf(application("post.sh")), 0}}), 0);
  EXPECT_EQ(succeeding.daemon.requests, std::vector<std::string>{"sleep"});

  // The user stops the run while the application runs: the machine is left awake.
  ApplicationsRunFactory stopped(*script_, ports().string());
  run(stopped, {{urlOf(application("post.sh")), 0}}, false, false,
      [](QarvMainController& controller) { controller.stop(); });
  EXPECT_TRUE(stopped.daemon.requests.empty());
}

TEST_F(ScriptApplicationsTest, AfterRunActionReachesTheDaemonAndAnUnreachableDaemonDoesNotFailTheRun) {
  const std::string next = urlOf(fs::path(dir_.path()) / "Next.stovane");
  struct Case {
    std::int64_t postAction;
    std::vector<std::string> requests;
  };
  for (const Case& c : {Case{QarvPostExecutionOptions::kShutDown, {"shutdown"}},
                        Case{QarvPostExecutionOptions::kSleep, {"sleep"}},
                        Case{QarvPostExecutionOptions::kLaunchScript, {"launch " + next}},
                        Case{QarvPostExecutionOptions::kNoAction, {}}}) {
    SCOPED_TRACE(c.postAction);
    after("", c.postAction);
    script_->mutablePostExecutionOptions().scriptURL = next;
    ApplicationsRunFactory factory(*script_, ports().string());
    EXPECT_EQ(run(factory, {}), 0);
    EXPECT_EQ(factory.daemon.requests, c.requests);
    EXPECT_TRUE(opened(factory).empty()) << "no application was chosen";
  }

  after("", QarvPostExecutionOptions::kShutDown);
  ApplicationsRunFactory unreachable(*script_, ports().string());
  unreachable.daemon.unreachable = true;
  EXPECT_EQ(run(unreachable, {}), 0);
  EXPECT_EQ(unreachable.daemon.requests, std::vector<std::string>{"shutdown"});
}

TEST_F(ScriptApplicationsTest, PreviewStoppedAtItsTableRunsNoPostApplicationAndRequestsNothing) {
  before("prep.sh");
  after("post.sh", QarvPostExecutionOptions::kShutDown);
  const std::map<std::string, QarvAlertResult> answers{{urlOf(application("prep.sh")), 0},
                                                       {urlOf(application("post.sh")), 0}};
  ApplicationsRunFactory stopped(*script_, ports().string());
  run(stopped, answers, true, false);
  EXPECT_EQ(opened(stopped), std::vector<std::string>{urlOf(application("prep.sh"))});
  EXPECT_TRUE(stopped.daemon.requests.empty());
  EXPECT_TRUE(fs::is_empty(destination()));

  // A preview the user lets go on past the table is a run like any other.
  ApplicationsRunFactory continued(*script_, ports().string());
  EXPECT_EQ(run(continued, answers, true, true), 0);
  EXPECT_TRUE(letterCopied());
  EXPECT_EQ(continued.daemon.requests, std::vector<std::string>{"shutdown"});
}

}  // namespace

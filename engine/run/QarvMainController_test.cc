/*
 * Drives a QarvMainController through whole runs with doubles for every part the factory makes.
 * Each double writes what it was asked to do into one shared Journal, and the tests check the
 * journal's order. TestFactory hands out the doubles and keeps raw pointers to the script
 * controller and messenger so tests can reach them after the controller takes ownership.
 * ScriptBehaviour hooks run on the run thread, while requests from the message thread are made
 * from short-lived std::threads. Death tests shorten time through STOVANE_TIME_SCALE so the stop's
 * grace period passes within a second.
 */
#include "QarvMainController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QarvBackupScript.h"
#include "QarvCopyObjectException.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvPowerEvents.h"
#include "RunLoop.h"
#include "ScopedEnv.h"

using namespace std::chrono_literals;

namespace {

// What the parts of a run were asked to do, in order, from whichever thread asked.
class Journal {
 public:
  // The lock lets the run thread, the message threads and the test thread add entries at the same
  // time.
  void add(const std::string& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy, so a caller can inspect it while the run keeps writing.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool contains(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
  }

 private:
  // Mutable so the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The pause/resume/skip/stop contract as the workers keep it: pausing takes effect at the next
// pauseIfNeeded, a stop marks the run stopped and then resumes a pause, and the flags go to the
// main controller.
class TestEventHandler {
 public:
  // Keeps a reference to the journal; the journal must outlive every handler, which holds for the
  // factory-owned Journal in these tests.
  explicit TestEventHandler(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}

  // Every pause request is logged, even a repeated one, but only the first sets the flag and tells
  // the controller, which enables Play and disables Pause.
  void pauseEvent() {
    journal_.add(name_ + " pause");
    std::lock_guard lock(mutex_);
    if (paused_) return;
    paused_ = true;
    QarvMainController::sharedInstance()->setPaused(true);
  }
  // A resume while not paused logs nothing, so a stop that finds the handler running leaves no
  // "resume" entry.
  void resumeEvent() {
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    journal_.add(name_ + " resume");
    paused_ = false;
    QarvMainController::sharedInstance()->setPaused(false);
    wake_.notify_all();
  }
  // Resumes first so that a paused worker wakes, then marks the item skipped.
  void skipEvent() {
    resumeEvent();
    skipped_ = true;
  }
  // Marks the run stopped before waking a paused worker, the order stopBranch relies on. Returning
  // true makes stopBranch send the stopped message.
  bool stopEvent() {
    journal_.add(name_ + " stop");
    QarvMainController::sharedInstance()->setStopped(true);
    resumeEvent();
    return true;
  }
  // Blocks the calling worker while paused and returns at once otherwise; resumeEvent's notify_all
  // ends the wait.
  void pauseIfNeeded() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !paused_; });
  }
  bool isSkipped() const { return skipped_; }
  bool isPaused() {
    std::lock_guard lock(mutex_);
    return paused_;
  }

 private:
  Journal& journal_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool paused_ = false;
  // Atomic because isSkipped reads it without taking the mutex.
  std::atomic<bool> skipped_{false};
};

// Implements the handler calls of a test preflight or copy by handing each one to its
// TestEventHandler member named by the argument.
#define FORWARD_EVENTS(events)                                 \
  void pauseEvent() override { events.pauseEvent(); }          \
  void resumeEvent() override { events.resumeEvent(); }        \
  void skipEvent() override { events.skipEvent(); }            \
  bool stopEvent() override { return events.stopEvent(); }     \
  void pauseIfNeeded() override { events.pauseIfNeeded(); }    \
  bool isSkipped() const override { return events.isSkipped(); }

// Logs its run and stopThreads. The optional work runs inside run() with the preflight's own
// handler, so a hook can throw, pause or call stop as a real comparison could.
class TestPreflight : public QarvRunPreflight {
 public:
  TestPreflight(Journal& journal, std::string name, std::function<void(TestEventHandler&)> work)
      : events(journal, name), journal_(journal), name_(std::move(name)), work_(std::move(work)) {}
  FORWARD_EVENTS(events)
  void run() override {
    journal_.add(name_ + " run");
    if (work_) work_(events);
  }
  void stopThreads() override { journal_.add(name_ + " stopThreads"); }

  TestEventHandler events;

 private:
  Journal& journal_;
  std::string name_;
  std::function<void(TestEventHandler&)> work_;
};

// "copy end" is logged only when work returns normally, so a throw inside work leaves it out of
// the journal.
class TestCopy : public QarvRunCopyExecutor {
 public:
  TestCopy(Journal& journal, std::function<void(TestEventHandler&)> work)
      : events(journal, "copy"), journal_(journal), work_(std::move(work)) {}
  FORWARD_EVENTS(events)
  void run() override {
    journal_.add("copy run");
    if (work_) work_(events);
    journal_.add("copy end");
  }

  TestEventHandler events;

 private:
  Journal& journal_;
  std::function<void(TestEventHandler&)> work_;
};

// A clean-up action that only logs its name, which shows the order in which the main controller
// runs them.
class TestAction : public QarvRunAction {
 public:
  TestAction(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void run() override { journal_.add("cleanup " + name_); }
  // False, so a stop arriving while this action runs is not taken by the action.
  bool canHandleStop() const override { return false; }

 private:
  Journal& journal_;
  std::string name_;
};

// How the script controller double behaves; each hook runs on the run thread.
struct ScriptBehaviour {
  // Two preflights by default; zero leaves the queue empty, which ends the run as not runnable.
  int preflights = 2;
  bool optical = false;
  // The error numbers getIgnoreError answers true for.
  std::vector<int> ignoredErrors;
  std::vector<std::string> cleanupActions;
  std::function<void()> onPrepare;
  // Given to each preflight, so it runs once per preflight.
  std::function<void(TestEventHandler&)> onPreflight;  // for every preflight
  std::function<void()> onPreflightEnded;
  std::function<void()> onCheckSize;
  std::function<void(TestEventHandler&)> onCopy;
};

class TestScriptController : public QarvRunScriptController {
 public:
  // Builds the clean-up actions up front, in the listed order; the main controller takes them from
  // the back.
  TestScriptController(Journal& journal, const ScriptBehaviour& behaviour) : journal_(journal), behaviour_(behaviour) {
    for (const std::string& name : behaviour_.cleanupActions)
      cleanup_.push_back(std::make_unique<TestAction>(journal_, name));
  }

  // onPrepare runs before any preflight is queued, so a hook that stops or hangs here leaves the
  // queue empty.
  void prepare(PreflightQueue& preflights) override {
    journal_.add("prepare");
    if (behaviour_.onPrepare) behaviour_.onPrepare();
    for (int i = 1; i <= behaviour_.preflights; ++i)
      preflights.push_back(
          std::make_unique<TestPreflight>(journal_, "preflight" + std::to_string(i), behaviour_.onPreflight));
  }
  void preflightEnded() override {
    journal_.add("preflightEnded");
    if (behaviour_.onPreflightEnded) behaviour_.onPreflightEnded();
  }
  void checkAvailableSize() override {
    journal_.add("checkAvailableSize");
    if (behaviour_.onCheckSize) behaviour_.onCheckSize();
  }
  // Ownership goes to the main controller; lastCopy only borrows the executor.
  std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() override {
    journal_.add("prepareCopyPhase");
    auto copy = std::make_unique<TestCopy>(journal_, behaviour_.onCopy);
    lastCopy = copy.get();
    return copy;
  }
  void runFinished() override { journal_.add("runFinished"); }
  void unmountMountedDrives() override { journal_.add("unmount"); }
  void finish() override { journal_.add("finish"); }
  bool isOptical() const override { return behaviour_.optical; }
  // Consulted by runCopyPhase only for the error that checkAvailableSize threw.
  bool getIgnoreError(QarvErrorNumber number) const override {
    return std::find(behaviour_.ignoredErrors.begin(), behaviour_.ignoredErrors.end(), number) !=
           behaviour_.ignoredErrors.end();
  }
  // A fixed count that a preview passes to the statistics, where it appears as "numberOfActions
  // 42".
  std::size_t plannedActionCount() const override { return 42; }
  // Returns the vector itself, so the main controller's pops empty the one this double holds.
  CleanupActions& cleanupActions() override { return cleanup_; }

  TestCopy* lastCopy = nullptr;

 private:
  Journal& journal_;
  ScriptBehaviour behaviour_;
  CleanupActions cleanup_;
};

class TestMessenger : public QarvRunMessenger {
 public:
  explicit TestMessenger(Journal& journal) : journal_(journal) {}

  void setButtonEnabled(QarvInterfaceButton button, bool enabled) override {
    std::lock_guard lock(mutex_);
    // Indexed by the button's enum value and guarded because the constructor, the message thread
    // and the run thread all write it.
    buttons[static_cast<int>(button)] = enabled;
  }
  void setShouldDisplayPreflightActionsTable(bool display) override {
    journal_.add(std::string("displayTable ") + (display ? "on" : "off"));
  }
  void setAskingPreflightActionTableContinue(bool asking) override {
    journal_.add(std::string("askingContinue ") + (asking ? "on" : "off"));
    asking_ = asking;
  }
  // Read on the message thread by stop() to decide whether the run is waiting at the preview's
  // table.
  bool isAskingPreflightActionTableContinue() const override { return asking_; }
  void displayMessageInsteadOfCurrentAction(const std::string& message) override {
    journal_.add("message " + message);
  }
  void waitForAllActionsToBeProcessed() override {}
  void setCurrentAction(QarvRunAction* action) override { journal_.add(action ? "current action" : "no action"); }
  // Always false, so a stop with no current handler goes on to stopWithNoHandler.
  bool currentActionCanHandleStop() override { return false; }
  void sendStopped() override { journal_.add("sendStopped"); }
  void sendFinished() override { journal_.add("sendFinished"); }
  void sendError(const QarvCopyObjectException& exception) override {
    journal_.add("sendError " + std::to_string(exception.getQarvErrorCode()));
  }
  void waitForQrvInterfaceIfLaunched() override { journal_.add("waitForInterface"); }

  bool button(QarvInterfaceButton button) {
    std::lock_guard lock(mutex_);
    return buttons[static_cast<int>(button)];
  }

 private:
  Journal& journal_;
  std::mutex mutex_;
  bool buttons[4] = {};
  // Atomic because previewStopOver writes it on the run thread while stop() reads it on another.
  std::atomic<bool> asking_{false};
};

class TestLogs : public QarvRunLogs {
 public:
  // Death tests read what reached the daemon from the child's standard error.
  static inline bool echoResults = false;

  // Logging at construction shows in the journal the moment the controller creates the logs
  // manager.
  explicit TestLogs(Journal& journal) : journal_(journal) { journal_.add("logs created"); }
  void writeSuccessfulResults() override { journal_.add("results success"); }
  void writeExceptionResults(const QarvCopyObjectException& exception) override {
    journal_.add("results " + std::to_string(exception.getQarvErrorCode()));
    // A death test's journal stays in the child process, so the result is also printed where the
    // parent can match it.
    if (echoResults) std::fprintf(stderr, "results %d\n", exception.getQarvErrorCode());
  }

 private:
  Journal& journal_;
};

class TestFilters : public QarvRunFilterController {
 public:
  explicit TestFilters(Journal& journal) : journal_(journal) {}
  void prepareDMGFilter() override { journal_.add("prepareDMGFilter"); }

 private:
  Journal& journal_;
};

class TestStatistics : public QarvRunStatistics {
 public:
  explicit TestStatistics(Journal& journal) : journal_(journal) {}
  void setNumberOfActions(std::uint64_t count) override { journal_.add("numberOfActions " + std::to_string(count)); }

 private:
  Journal& journal_;
};

// One alert slot: a callback alert stays current until answered or dismissed.
class TestAlerts : public QarvRunAlerts {
 public:
  explicit TestAlerts(Journal& journal) : journal_(journal) {}

  // Nobody answers; the main controller ignores the result and only needs the alert number logged.
  QarvAlertResult waitForAlert(QarvErrorNumber number, const PlistDict&, double) override {
    journal_.add("wait alert " + std::to_string(number));
    return QarvAlertResultTimedOut;
  }
  // When ignoreAll is set the alert is refused and nothing becomes current, so the controller
  // falls back to answering the stop itself.
  bool displayWithCallback(QarvErrorNumber number, std::function<void(QarvAlertResult)> answered) override {
    journal_.add("show alert " + std::to_string(number));
    if (ignoreAll) return false;
    std::lock_guard lock(mutex_);
    current_ = number;
    callback_ = std::move(answered);
    return true;
  }
  // The callback is taken under the lock but called outside it: stopConfirmation reaches
  // dismissAlert, which locks this mutex again.
  bool answerCurrentAlertIf(QarvErrorNumber number, QarvAlertResult result) override {
    std::function<void(QarvAlertResult)> callback;
    {
      std::lock_guard lock(mutex_);
      if (current_ != number) return false;
      current_ = 0;
      callback = std::move(callback_);
    }
    if (callback) callback(result);
    return true;
  }
  // Dismissing is answering the current alert with QarvAlertResultDismissed; with nothing current
  // it does nothing.
  void dismissCurrentAlert() override {
    QarvErrorNumber number;
    {
      std::lock_guard lock(mutex_);
      number = current_;
    }
    if (number != 0) answerCurrentAlertIf(number, QarvAlertResultDismissed);
  }
  // The user's answer through the engine's port.
  void answer(QarvAlertResult result) {
    QarvErrorNumber number;
    {
      std::lock_guard lock(mutex_);
      number = current_;
    }
    // Answers whatever alert is current at that moment, as a user's reply would.
    answerCurrentAlertIf(number, result);
  }
  QarvErrorNumber current() {
    std::lock_guard lock(mutex_);
    return current_;
  }

  // Refuses every callback alert, as if none could be shown.
  bool ignoreAll = false;

 private:
  Journal& journal_;
  std::mutex mutex_;
  // 0 means no callback alert is waiting.
  QarvErrorNumber current_ = 0;
  std::function<void(QarvAlertResult)> callback_;
};

class TestFactory : public QarvRunFactory {
 public:
  // alerts_ only keeps a reference to journal, which is declared earlier and so is already built.
  explicit TestFactory(ScriptBehaviour behaviour) : behaviour_(std::move(behaviour)), alerts_(journal) {}

  std::unique_ptr<QarvRunStatistics> createStatistics() override { return std::make_unique<TestStatistics>(journal); }
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript&, bool, std::int32_t) override {
    // A null controller makes runPhases throw after validation, so the run reports without
    // unmounting anything.
    if (noController) return nullptr;
    auto controller = std::make_unique<TestScriptController>(journal, behaviour_);
    // The raw pointer stays valid as long as the main controller that owns the object.
    scriptController = controller.get();
    return controller;
  }
  std::unique_ptr<QarvRunMessenger> createMessenger() override {
    auto created = std::make_unique<TestMessenger>(journal);
    messenger = created.get();
    return created;
  }
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript&) override { return std::make_unique<TestLogs>(journal); }
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript&) override {
    return std::make_unique<TestFilters>(journal);
  }
  QarvRunAlerts* alerts() override { return &alerts_; }
  // Empty unless a test fills it, so the open-interface alert is skipped by default.
  PlistDict userPreferences(const QarvScript&) override { return preferences; }
  std::optional<uid_t> consoleUser() override { return consoleUid; }

  TestAlerts& testAlerts() { return alerts_; }

  Journal journal;
  bool noController = false;
  PlistDict preferences;
  std::optional<uid_t> consoleUid;
  TestScriptController* scriptController = nullptr;
  TestMessenger* messenger = nullptr;

 private:
  ScriptBehaviour behaviour_;
  TestAlerts alerts_;
};

// One source, one destination and uid 1000 are enough to pass validation; 1000 is also the console
// uid the open-interface test matches.
std::unique_ptr<QarvBackupScript> runnableScript() {
  auto script = std::make_unique<QarvBackupScript>("Nightly");
  script->addSource(std::make_unique<QarvLocalFileSystemObject>("/srv/source"));
  script->setDestination(std::make_unique<QarvLocalFileSystemObject>("/srv/backup"));
  script->setUid(1000);
  return script;
}

// Waits (a bounded time) until `ready` holds; requests from "the message thread" wait on it.
bool eventually(const std::function<bool()>& ready) {
  // At most 500 polls of 10 ms, about five seconds; the last check decides the result.
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
  return ready();
}

// Everything from the first occurrence of `first` on, or an empty vector when it never occurs.
std::vector<std::string> after(const std::vector<std::string>& entries, const std::string& first) {
  auto start = std::find(entries.begin(), entries.end(), first);
  return std::vector<std::string>(start, entries.end());
}

TEST(QarvMainControllerTest, CompleteRunGoesThroughEveryPhaseInOrder) {
  auto script = runnableScript();
  TestFactory factory(ScriptBehaviour{});
  // Not a preview, so the logs manager is created first thing in run().
  QarvMainController controller(*script, false, 3, factory, nullptr);
  // The constructor enables Stop and leaves preparing set until prepare() has queued the
  // preflights.
  EXPECT_TRUE(factory.messenger->button(QarvInterfaceButton::Stop));
  EXPECT_TRUE(controller.isPreparing());

  controller.run();

  // Each preflight runs and stops its threads before the next one starts; unmount, finish and the
  // results come only after the copy has ended.
  EXPECT_EQ(factory.journal.entries(),
            (std::vector<std::string>{"logs created", "prepare", "prepareDMGFilter", "message Preparing script...",
                                      "preflight1 run", "preflight1 stopThreads", "preflight2 run",
                                      "preflight2 stopThreads", "preflightEnded", "checkAvailableSize",
                                      "prepareCopyPhase", "copy run", "copy end", "runFinished", "unmount", "finish",
                                      "results success", "sendFinished", "waitForInterface"}));
  EXPECT_FALSE(controller.isPreparing());
  EXPECT_FALSE(controller.isStopped());
}

// Failures end the run through the results path; an ignored size error does not end it.
TEST(QarvMainControllerTest, FailuresReachTheResultsAndIgnoredSizeErrorsDoNot) {
  // Each case arranges one failure and names the journal entry the run must end with.
  struct Case {
    const char* name;
    std::function<void(ScriptBehaviour&)> arrange;
    std::string expectedEnd;
  };
  // Builds a hook that throws the given engine error number.
  const auto throwing = [](int number) { return [number] { throw QarvCopyObjectException(number); }; };
  const std::vector<Case> cases = {
      {"fatal error in a preflight",
       [](ScriptBehaviour& b) { b.onPreflight = [](TestEventHandler&) { throw QarvCopyObjectException(2001); }; },
       "results 2001"},
      {"size check fails", [&](ScriptBehaviour& b) { b.onCheckSize = throwing(3050); }, "results 3050"},
      {"size check fails but the user ignores 3050",
       [&](ScriptBehaviour& b) {
         b.onCheckSize = throwing(3050);
         b.ignoredErrors = {3050};
       },
       "results success"},
      {"ignoring another number does not help",
       [&](ScriptBehaviour& b) {
         b.onCheckSize = throwing(3050);
         b.ignoredErrors = {2000};
       },
       "results 3050"},
      {"no preflight at all", [](ScriptBehaviour& b) { b.preflights = 0; }, "results 1000"},
      {"a failure that is not an engine error", [](ScriptBehaviour& b) { b.onPrepare = [] { throw std::runtime_error("boom"); }; },
       "results 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBehaviour behaviour;
    c.arrange(behaviour);
    auto script = runnableScript();
    TestFactory factory(behaviour);
    QarvMainController controller(*script, false, 0, factory, nullptr);
    controller.run();

    const auto entries = factory.journal.entries();
    EXPECT_TRUE(factory.journal.contains(c.expectedEnd));
    // Every case here has a script controller, so both the normal end and exceptionOccured
    // unmount.
    EXPECT_TRUE(factory.journal.contains("unmount"));
    if (c.expectedEnd == "results success") {
      EXPECT_TRUE(factory.journal.contains("sendFinished"));
    } else {
      // Drops the 8 characters of "results ", so "results 3050" becomes "3050".
      std::string number = c.expectedEnd.substr(8);
      EXPECT_TRUE(factory.journal.contains("sendError " + number));
      EXPECT_FALSE(factory.journal.contains("finish"));
      EXPECT_FALSE(factory.journal.contains("sendFinished"));
    }
    // afterRun runs after every ending, so the wait for the interface is always last.
    EXPECT_EQ(entries.back(), "waitForInterface");
  }
}

TEST(QarvMainControllerTest, ScriptThatCannotRunEndsWithItsErrorAndStillReports) {
  // Validation fails before anything is prepared; exceptionOccured still unmounts because a script
  // controller exists.
  auto unrunnable = std::make_unique<QarvBackupScript>("No source");  // validation fails: no source
  TestFactory factory(ScriptBehaviour{});
  QarvMainController controller(*unrunnable, false, 0, factory, nullptr);
  controller.run();
  EXPECT_EQ(factory.journal.entries(), (std::vector<std::string>{"logs created", "unmount", "results 1000",
                                                                 "sendError 1000", "waitForInterface"}));

  auto script = runnableScript();
  TestFactory noController(ScriptBehaviour{});
  noController.noController = true;
  QarvMainController second(*script, false, 0, noController, nullptr);
  second.run();
  // Without a script controller there is nothing to unmount, so the results follow the logs at
  // once.
  EXPECT_EQ(noController.journal.entries(),
            (std::vector<std::string>{"logs created", "results 1000", "sendError 1000", "waitForInterface"}));
}

TEST(QarvMainControllerTest, StopWhilePreparingEndsWithoutConfirmation) {
  ScriptBehaviour behaviour;
  behaviour.cleanupActions = {"detach image", "remove mount point"};
  QarvMainController* controller = nullptr;
  behaviour.onPrepare = [&] {
    // prepare is running, so preparing is still set and stop() goes through stopNow. With no
    // handler yet and no main loop set in this process, stopWithNoHandler only marks the run
    // stopped.
    std::thread messageThread([&] { controller->stop(); });
    messageThread.join();
  };
  auto script = runnableScript();
  TestFactory factory(behaviour);
  QarvMainController run(*script, false, 0, factory, nullptr);
  controller = &run;
  run.run();

  const auto entries = factory.journal.entries();
  // While preparing, a stop is never confirmed.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("show alert"); }),
            0);
  // runPreflights tests the stopped flag before it takes the first preflight, so the queued
  // preflights never run.
  EXPECT_FALSE(factory.journal.contains("preflight1 run"));
  EXPECT_FALSE(factory.journal.contains("copy run"));
  // The stopped flag sends the run into the clean-up actions, last first. finishRun unmounts,
  // sends stopped and throws. endWithException then sends stopped again, and exceptionOccured
  // unmounts again before the results; hence both pairs.
  EXPECT_EQ(after(entries, "preflightEnded"),
            (std::vector<std::string>{"preflightEnded", "current action", "cleanup remove mount point", "no action",
                                      "current action", "cleanup detach image", "no action", "unmount",
                                      "sendStopped", "sendStopped", "unmount", "results 5000", "sendError 5000",
                                      "waitForInterface"}));
}

TEST(QarvMainControllerTest, StoppedRunRunsCleanupActionsInReverseAndSkipsTheCopy) {
  ScriptBehaviour behaviour;
  behaviour.cleanupActions = {"first", "second", "third"};
  // The deletion warning's "stop" answer marks the run stopped.
  behaviour.onPreflightEnded = [] { QarvMainController::sharedInstance()->setStopped(true); };
  auto script = runnableScript();
  TestFactory factory(behaviour);
  QarvMainController controller(*script, false, 0, factory, nullptr);
  controller.run();

  std::vector<std::string> cleanups;
  for (const std::string& entry : factory.journal.entries())
    if (entry.starts_with("cleanup ")) cleanups.push_back(entry);
  EXPECT_EQ(cleanups, (std::vector<std::string>{"cleanup third", "cleanup second", "cleanup first"}));
  EXPECT_FALSE(factory.journal.contains("checkAvailableSize"));
  EXPECT_FALSE(factory.journal.contains("copy run"));
  EXPECT_FALSE(factory.journal.contains("finish"));
  EXPECT_TRUE(factory.journal.contains("results 5000"));
  // runCleanupActions pops every action, leaving the controller's vector empty.
  EXPECT_TRUE(factory.scriptController->cleanupActions().empty());
}

// A stop during the copy asks first: an ordinary run pauses and asks "continue?" (30013, where 1
// continues), an optical run asks "stop?" without pausing (30006, where 1 stops). Resuming from the
// interface answers a pending 30013 with "continue".
TEST(QarvMainControllerTest, StopDuringCopyAsksAndFollowsTheAnswer) {
  // answer holds the reply given to the alert; pausedWhileAsking is whether the copy's handler was
  // paused while the alert was up.
  struct Case {
    const char* name;
    bool optical;
    std::optional<QarvAlertResult> answer;  // empty: the user presses resume instead
    QarvErrorNumber expectedAlert;
    bool pausedWhileAsking;
    bool stops;
  };
  // Tracing the third case: resume answers the pending 30013 with 1, stopConfirmation(1) resumes
  // the handler, and the outer resume then finds nothing paused.
  const std::vector<Case> cases = {
      {"ordinary run, user confirms the stop", false, 0, QarvAlertConfirmStop, true, true},
      {"ordinary run, user continues", false, 1, QarvAlertConfirmStop, true, false},
      {"ordinary run, user presses resume", false, std::nullopt, QarvAlertConfirmStop, true, false},
      {"optical run, user confirms the stop", true, 1, QarvAlertConfirmStopOptical, false, true},
      {"optical run, user continues", true, 0, QarvAlertConfirmStopOptical, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptBehaviour behaviour;
    behaviour.optical = c.optical;
    TestFactory* factoryPointer = nullptr;
    bool pausedWhileAsking = false;
    bool playOfferedWhileAsking = false;
    behaviour.onCopy = [&](TestEventHandler& events) {
      QarvMainController* controller = QarvMainController::sharedInstance();
      TestAlerts& alerts = factoryPointer->testAlerts();
      // stop() runs on another thread while the run thread waits inside the copy; joining makes
      // the alert current before the checks.
      std::thread([&] { controller->stop(); }).join();
      ASSERT_EQ(alerts.current(), c.expectedAlert);
      pausedWhileAsking = events.isPaused();
      // setPaused(true) enables Play, so Play is offered exactly when the handler was paused.
      playOfferedWhileAsking = factoryPointer->messenger->button(QarvInterfaceButton::Play);
      std::thread([&] {
        if (c.answer)
          alerts.answer(*c.answer);
        else
          controller->resume();
      }).join();
      EXPECT_EQ(alerts.current(), 0);
      // Both a stop and a continue resume the handler, so this returns at once.
      events.pauseIfNeeded();  // must not block: the run is not paused any more
    };
    auto script = runnableScript();
    TestFactory factory(behaviour);
    factoryPointer = &factory;
    QarvMainController controller(*script, false, 0, factory, nullptr);
    controller.run();

    EXPECT_EQ(pausedWhileAsking, c.pausedWhileAsking);
    EXPECT_EQ(playOfferedWhileAsking, c.pausedWhileAsking);
    EXPECT_FALSE(controller.isPaused());
    EXPECT_EQ(controller.isStopped(), c.stops);
    // The executor returns normally even after a stop, so runCopyPhase still calls runFinished
    // before finishRun reports the stop.
    EXPECT_TRUE(factory.journal.contains("runFinished"));  // also after a stop during the copy
    EXPECT_TRUE(factory.journal.contains(c.stops ? "results 5000" : "results success"));
    // "copy stop" appears only when stopBranch reached the copy's handler.
    EXPECT_EQ(factory.journal.contains("copy stop"), c.stops);
  }
}

TEST(QarvMainControllerTest, StopNotShownBecauseIgnoredStopsAtOnce) {
  ScriptBehaviour behaviour;
  // Called on the run thread itself. The refused alert leads to stopConfirmation(0), which stops
  // an ordinary run; nothing waits in pauseIfNeeded, so the pause cannot block.
  behaviour.onCopy = [](TestEventHandler&) { QarvMainController::sharedInstance()->stop(); };
  auto script = runnableScript();
  TestFactory factory(behaviour);
  factory.testAlerts().ignoreAll = true;
  QarvMainController controller(*script, false, 0, factory, nullptr);
  controller.run();
  EXPECT_TRUE(factory.journal.contains("copy stop"));
  EXPECT_TRUE(factory.journal.contains("results 5000"));
}

// A preview waits, paused, at the table of planned actions; the run is announced to the daemon
// only once the user continues. A stop there acts at once.
TEST(QarvMainControllerTest, PreviewWaitsAtTheTableForTheUser) {
  // Each pass builds a new factory and controller, so the two endings share nothing.
  for (bool continues : {true, false}) {
    SCOPED_TRACE(continues ? "user continues" : "user stops");
    auto script = runnableScript();
    TestFactory factory(ScriptBehaviour{});
    QarvMainController controller(*script, true, 0, factory, nullptr);
    // The run goes on its own thread because previewStopOver blocks in pauseIfNeeded until the
    // test answers.
    std::thread runThread([&] { controller.run(); });

    // The run shows as paused only once previewStopOver has passed the pause to the last
    // preflight.
    ASSERT_TRUE(eventually([&] { return controller.isPaused(); }));
    EXPECT_TRUE(factory.messenger->isAskingPreflightActionTableContinue());
    EXPECT_FALSE(factory.journal.contains("logs created"));
    EXPECT_TRUE(factory.journal.contains("numberOfActions 42"));
    // resume wakes the paused preflight. stop finds the table waiting, goes through stopNow to the
    // preflight's stopEvent, and previewStopOver returns without creating the logs.
    if (continues)
      controller.resume();
    else
      controller.stop();
    runThread.join();

    EXPECT_FALSE(factory.journal.contains("show alert 30013"));
    if (continues) {
      // The logs manager is created only after the user continues, and the table is hidden before
      // the copy.
      EXPECT_EQ(after(factory.journal.entries(), "askingContinue off"),
                (std::vector<std::string>{"askingContinue off", "logs created", "displayTable off", "preflightEnded",
                                          "checkAvailableSize", "prepareCopyPhase", "copy run", "copy end",
                                          "runFinished", "unmount", "finish", "results success", "sendFinished",
                                          "waitForInterface"}));
    } else {
      // A stop at the table leaves no logs manager, so the stop reaches the interface as an error
      // but writes no results.
      EXPECT_FALSE(factory.journal.contains("logs created"));
      EXPECT_FALSE(factory.journal.contains("copy run"));
      EXPECT_TRUE(factory.journal.contains("sendError 5000"));
    }
  }
}

TEST(QarvMainControllerTest, OpenInterfaceAlertOnlyForTheScriptUserAtTheConsole) {
  struct Case {
    bool disableTaskManager;
    bool launchInterface;
    std::optional<uid_t> console;
    bool raised;
  };
  // The alert is raised only when the task manager is on, opening the interface is asked for and
  // the console user is the script's uid, 1000.
  for (const Case& c : std::vector<Case>{{false, true, 1000, true},
                                         {false, true, 1001, false},
                                         {false, true, std::nullopt, false},
                                         {true, true, 1000, false},
                                         {false, false, 1000, false}}) {
    auto script = runnableScript();
    TestFactory factory(ScriptBehaviour{});
    factory.preferences = {{"disableTaskManager", c.disableTaskManager},
                           {"launchLumbrelForScheduledScripts", c.launchInterface}};
    factory.consoleUid = c.console;
    QarvMainController controller(*script, false, 0, factory, nullptr);
    // The alert is waited for inside the constructor, so the check needs no run.
    EXPECT_EQ(factory.journal.contains("wait alert 20006"), c.raised);
  }
}

// The machine going down (SIGTERM, SIGPWR) stops the run at once: nobody would answer a question,
// and an ordinary run must not sit paused waiting for one while the power goes.
TEST(QarvMainControllerTest, ShutdownStopsWithoutAsking) {
  RunLoop mainLoop;
  // The callbacks answer on the main loop, so the loop must be driven for the signal to take
  // effect.
  QarvPowerEvents::registerCallbacks(mainLoop);  // before the run thread, which inherits the blocked signals
  for (int signal : {SIGTERM, SIGPWR}) {
    for (bool optical : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (optical ? ", optical run" : ", ordinary run"));
      ScriptBehaviour behaviour;
      behaviour.optical = optical;
      std::atomic<bool> copying{false};
      behaviour.onCopy = [&](TestEventHandler&) {
        copying = true;
        // The copy only waits for the stop and never calls pauseIfNeeded; the wait is bounded by
        // eventually.
        eventually([] { return QarvMainController::sharedInstance()->isStopped(); });
      };
      auto script = runnableScript();
      TestFactory factory(behaviour);
      QarvMainController controller(*script, false, 0, factory, nullptr);
      std::thread runThread([&] { controller.run(); });
      ASSERT_TRUE(eventually([&] { return copying.load(); }));

      // The signal goes to the whole process; the blocked signals leave it to the callbacks
      // registered on the main loop.
      kill(getpid(), signal);
      // Drives the main loop until the run is marked stopped, for at most five seconds.
      mainLoop.runUntil([&] { return controller.isStopped(); }, 5s);
      runThread.join();

      EXPECT_TRUE(factory.journal.contains("copy stop"));
      // A shutdown never pauses, not even an ordinary run that a user's stop would pause and ask
      // about.
      EXPECT_FALSE(factory.journal.contains("copy pause"));
      EXPECT_FALSE(factory.journal.contains("show alert 30013"));
      EXPECT_FALSE(factory.journal.contains("show alert 30006"));
      EXPECT_TRUE(factory.journal.contains("results 5000"));
    }
  }
  QarvPowerEvents::unregisterCallbacks();
  // A zero-length turn lets the loop take care of anything the unregistering left behind.
  mainLoop.runOnce(0ms);
}

// A stop that nobody can take while the run thread is stuck: after the grace period the main
// thread reports the stop itself and ends the process with status 0.
TEST(QarvMainControllerDeathTest, StuckRunIsEndedByTheMainThreadAfterAStop) {
  // The threadsafe style runs the body in a freshly started child, so the threads and main loop
  // here stay out of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedEnv env;
        env.set("STOVANE_TIME_SCALE", "0.01");
        TestLogs::echoResults = true;
        ScriptBehaviour behaviour;
        behaviour.onPrepare = [] {
          // The run thread never leaves prepare, so it never claims the end and is detached rather
          // than joined.
          for (;;) std::this_thread::sleep_for(1h);
        };
        auto script = runnableScript();
        TestFactory factory(behaviour);
        RunLoop mainLoop;
        QarvMainController::setMainRunLoop(&mainLoop);
        QarvMainController controller(*script, false, 0, factory, nullptr);
        std::thread([&] { controller.run(); }).detach();
        ASSERT_TRUE(eventually([&] { return factory.journal.contains("prepare"); }));
        controller.stop();
        mainLoop.runUntil([] { return false; }, 10s);
        std::fprintf(stderr, "still alive\n");
        _exit(3);
      },
      testing::ExitedWithCode(0), "results 5000");
}

// The same stop when the run thread gets to its end in time: it reports once, and the main
// thread's timer later does nothing.
TEST(QarvMainControllerDeathTest, RunThatEndsInTimeReportsTheStopOnce) {
  // Here the stop comes from the run thread inside prepare. The run thread ends and reports first,
  // so the timer's claim of the end fails and the process reaches the _exit with status 3.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedEnv env;
        env.set("STOVANE_TIME_SCALE", "0.01");
        TestLogs::echoResults = true;
        ScriptBehaviour behaviour;
        behaviour.onPrepare = [] { QarvMainController::sharedInstance()->stop(); };
        auto script = runnableScript();
        TestFactory factory(behaviour);
        RunLoop mainLoop;
        QarvMainController::setMainRunLoop(&mainLoop);
        QarvMainController controller(*script, false, 0, factory, nullptr);
        controller.run();
        mainLoop.runUntil([] { return false; }, 1s);  // well past the scaled grace period
        const auto entries = factory.journal.entries();
        std::fprintf(stderr, "reports %d\n",
                     static_cast<int>(std::count(entries.begin(), entries.end(), "results 5000")));
        _exit(3);
      },
      testing::ExitedWithCode(3), "results 5000\nreports 1");
}

}  // namespace

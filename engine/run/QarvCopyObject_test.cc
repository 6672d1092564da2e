/*
 * Tests of the copy executor against a test messenger that accounts each report in real
 * statistics, and a test media provider. They check service order, fatal errors, media set aside
 * and declined, and pause, skip and stop inside a one-gibibyte copy. They also run a whole stopped
 * run through the main controller, check clean-up order, the synchronising executor's folder
 * updates, records and conflict handling, the script's copy, disabled folders, and statistics read
 * from another thread while twenty thousand copies run. served_ records the order in which test
 * actions actually did their work, and messenger_.reported the order of reports.
 */
#include "QarvCopyObject.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ActionTestHelpers.h"
#include "QarvBackupScript.h"
#include "QarvCopyActionReporter.h"
#include "QarvDatabaseNotMountedException.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMainController.h"
#include "QarvMainControllerRunControl.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvObjectActionCopyRight.h"
#include "QarvObjectActionCreateDirRight.h"
#include "QarvObjectActionDeleteDirRight.h"
#include "QarvObjectActionDeleteRight.h"
#include "QarvObjectActionOverwriteRight.h"
#include "QarvObjectActionSetDirInfo.h"
#include "QarvObjectActionUpdateDirectoryDatabase.h"
#include "QarvRunMediaProvider.h"
#include "QarvRunMessenger.h"
#include "QarvSyncDatabase.h"
#include "QarvSynchronizeObject.h"
#include "StorageTestHelpers.h"
#include "QarvUsedScriptCopy.h"
#include "QarvUtilStatistics.h"
#include "TestRunControl.h"

using action_test::item;
using action_test::present;
using action_test::TestAction;
using storage_test::childNamed;
using namespace std::chrono_literals;

namespace {

// The messenger as the executor sees it: buttons, the current action, and the accounting of
// finished actions in the statistics.
class TestMessenger : public QarvRunMessenger, public QarvCopyActionReporter {
 public:
  // Every finished action is accounted in the statistics the fixture also reads, so tests can
  // check counts and sizes.
  explicit TestMessenger(QarvUtilStatistics& statistics) : statistics_(statistics) {}

  // The hook runs after the lock is released, so it may call back into the executor, or into this
  // messenger's locked helpers, without blocking on the non-recursive mutex.
  void setButtonEnabled(QarvInterfaceButton button, bool enabled) override {
    {
      std::lock_guard hold(mutex_);
      buttons_[button] = enabled;
    }
    if (onButton) onButton(button, enabled);
  }
  void setShouldDisplayPreflightActionsTable(bool) override {}
  void setAskingPreflightActionTableContinue(bool) override {}
  bool isAskingPreflightActionTableContinue() const override { return false; }
  void displayMessageInsteadOfCurrentAction(const std::string&) override {}
  void waitForAllActionsToBeProcessed() override {}
  // Kept in an atomic because stop handling may ask about the current action from another thread
  // than the run thread.
  void setCurrentAction(QarvRunAction* action) override { current = action; }
  // Without a current action nothing can handle a stop; otherwise the action itself answers.
  bool currentActionCanHandleStop() override { return current && current.load()->canHandleStop(); }
  void sendStopped() override { journal("stopped"); }
  void sendFinished() override { journal("finished"); }
  void sendError(const QarvCopyObjectException& exception) override {
    journal("error " + std::to_string(exception.getQarvErrorCode()));
  }
  void waitForQrvInterfaceIfLaunched() override {}

  // Accounts first and then records, so reported lists the actions in report order, each time it
  // is reported.
  void sendCopyAction(QarvObjectAction& action) override {
    action_test::accountFinished(statistics_, action);
    std::lock_guard hold(mutex_);
    reported.push_back(&action);
  }
  // Uses the bytes copied at the moment of the call. The executor adds them when it sets an action
  // aside and removes them before running it again, so the pair nets to zero once the action has
  // run.
  void addUnfinishedCopyAction(const QarvObjectAction& action) override {
    statistics_.addUnfinishedCopied(action.sizeCopied());
  }
  void removeUnfinishedCopyAction(const QarvObjectAction& action) override {
    statistics_.removeUnfinishedCopied(action.sizeCopied());
  }

  // operator[] inserts false for a button never set, so an untouched button reads as disabled.
  bool button(QarvInterfaceButton which) {
    std::lock_guard hold(mutex_);
    return buttons_[which];
  }
  void journal(const std::string& entry) {
    std::lock_guard hold(mutex_);
    entries.push_back(entry);
  }

  std::function<void(QarvInterfaceButton, bool)> onButton;
  std::atomic<QarvRunAction*> current{nullptr};
  std::vector<QarvObjectAction*> reported;
  std::vector<std::string> entries;

 private:
  QarvUtilStatistics& statistics_;
  std::mutex mutex_;
  std::map<QarvInterfaceButton, bool> buttons_;
};

// Media of a restore: an action on a medium that is not in runs into its absence.
class TestMedia : public QarvRunMediaProvider {
 public:
  // Records each request and runs the hook before answering. A declined identifier returns false
  // and stays unmounted; any other is mounted, so the actions waiting for it succeed on their next
  // run.
  bool waitForNewDatabaseWithUID(const std::string& uuid) override {
    asked.push_back(uuid);
    if (onAsk) onAsk(uuid);
    if (declined.count(uuid)) return false;
    mounted.insert(uuid);
    return true;
  }

  std::set<std::string> mounted;
  std::set<std::string> declined;
  std::vector<std::string> asked;
  std::function<void(const std::string&)> onAsk;
};

class CopyObjectTest : public ::testing::Test {
 protected:
  // Creates the source and destination folders each test works in.
  CopyObjectTest() : messenger_(statistics_) {
    std::filesystem::create_directory(dir_.file("src"));
    std::filesystem::create_directory(dir_.file("dst"));
  }

  // Defaults: the destination folder, no clean-up actions, no media provider, no script and an
  // empty temporary folder; flags_ serves as the run control.
  QarvCopyObjectParts parts() {
    return QarvCopyObjectParts{queue_, messenger_, messenger_, statistics_, flags_, item(dir_.file("dst")),
                               nullptr, nullptr, nullptr, ""};
  }
  // The default work only appends the action's name to served_, so served_ shows the order in
  // which actions ran.
  TestAction* push(const std::string& name, unsigned weight = QarvActionWeightDefault) {
    auto action = std::make_unique<TestAction>(name, weight);
    TestAction* raw = action.get();
    raw->work = [this, raw] { served_.push_back(raw->name()); };
    queue_.push(std::move(action));
    return raw;
  }
  // An action on the medium `disc` (restores from several discs).
  TestAction* pushOnDisc(const std::string& name, const std::string& disc, TestMedia& media) {
    // Throws the not-mounted exception before recording, so an action set aside for its disc
    // appears in served_ only when it really ran.
    TestAction* action = push(name);
    action->work = [this, action, disc, &media] {
      if (!media.mounted.count(disc)) throw QarvDatabaseNotMountedException(disc);
      served_.push_back(action->name());
    };
    return action;
  }
  // Keeps only test actions, so reports of other kinds, such as a script-copy report, do not
  // disturb the comparisons.
  std::vector<std::string> reportedNames() const {
    std::vector<std::string> names;
    for (QarvObjectAction* action : messenger_.reported)
      if (auto* test = dynamic_cast<TestAction*>(action)) names.push_back(test->name());
    return names;
  }
  std::string src(const std::string& name) const { return dir_.file("src/" + name); }
  std::string dst(const std::string& name) const { return dir_.file("dst/" + name); }

  TestTempDir dir_;
  QarvUtilStatistics statistics_;
  TestMessenger messenger_;
  TestRunControl flags_;
  QarvActionQueue queue_;
  std::vector<std::string> served_;
};

// Pushed as c1, u1, d1, f1, c2, but expected as d1, f1, c1, c2, u1: the queue serves file
// deletions, then folder deletions, then default copies in push order, with the folder update
// last.
TEST_F(CopyObjectTest, ServesTheQueueInItsOrderAndReportsEachActionOnce) {
  push("c1");
  push("u1", QarvActionWeightFolderUpdate);
  push("d1", QarvActionWeightFileDeletion);
  push("f1", QarvActionWeightFolderDeletion);
  TestAction* probe = push("c2");
  bool indeterminateWhileCopying = true;
  bool pauseEnabledWhileCopying = false;
  // Samples the progress phase and the Pause button while a copy is running, to compare with their
  // values after run().
  probe->work = [&, probe] {
    served_.push_back(probe->name());
    indeterminateWhileCopying = statistics_.isIndeterminatePhase();
    pauseEnabledWhileCopying = messenger_.button(QarvInterfaceButton::Pause);
  };
  QarvCopyObject copy(parts());
  copy.run();

  EXPECT_EQ(served_, (std::vector<std::string>{"d1", "f1", "c1", "c2", "u1"}));
  EXPECT_EQ(reportedNames(), served_);
  EXPECT_FALSE(indeterminateWhileCopying);
  EXPECT_TRUE(pauseEnabledWhileCopying);
  EXPECT_FALSE(messenger_.button(QarvInterfaceButton::Pause));
  // run() restarts the indeterminate phase before finishing the destination, so it is on again
  // afterwards.
  EXPECT_TRUE(statistics_.isIndeterminatePhase()) << "the copy phase ends in an indeterminate phase";
  EXPECT_TRUE(queue_.isEmpty());
}

// The action sets the stopped flag as well, so clean-up would run if run() caught the fatal error
// instead of letting it out.
TEST_F(CopyObjectTest, AFatalErrorEndsTheRunAtOnce) {
  TestAction* fatal = push("fatal");
  // Stopped as well: clean-up actions would run if the error were swallowed.
  fatal->work = [this] {
    flags_.stopped = true;
    throw QarvCopyObjectException(QarvErrorCannotReadFolder);
  };
  push("after");
  QarvRunScriptController::CleanupActions cleanup;
  bool cleanedUp = false;
  // Records only whether it ran; the test expects it never to.
  struct Cleanup : QarvRunAction {
    explicit Cleanup(bool& flag) : flag_(flag) {}
    void run() override { flag_ = true; }
    bool canHandleStop() const override { return false; }
    bool& flag_;
  };
  cleanup.push_back(std::make_unique<Cleanup>(cleanedUp));
  QarvCopyObjectParts withCleanup = parts();
  withCleanup.cleanupActions = &cleanup;
  QarvCopyObject copy(std::move(withCleanup));
  // The fatal exception leaves run() at once, so "after" is never served and runCleanupActions is
  // never reached.
  EXPECT_THROW(copy.run(), QarvCopyObjectException);
  EXPECT_TRUE(served_.empty()) << "nothing runs after a fatal error";
  EXPECT_FALSE(cleanedUp);
}

// Discs 1 and 2: every item of disc 1 first, then disc 2 is asked for and the items set aside run
// first, in their order. Bytes already copied by an item set aside stay counted as unfinished.
TEST_F(CopyObjectTest, ItemsOnAnotherDiscWaitUntilItIsInserted) {
  // Disc 1 is in the drive from the start; disc 2 must be asked for.
  TestMedia media;
  media.mounted = {"disc1"};
  pushOnDisc("a1", "disc1", media);
  TestAction* partial = pushOnDisc("b2", "disc2", media);
  // 100 bytes already copied make runAction add them to the unfinished size when b2 is set aside,
  // and serveQueue removes them before b2 runs again.
  partial->copied = 100;
  pushOnDisc("c1", "disc1", media);
  pushOnDisc("d2", "disc2", media);
  push("u", QarvActionWeightFolderUpdate);
  std::int64_t unfinishedWhileAsking = -1;
  // Samples the unfinished size at the moment the medium is asked for, while b2 is still set
  // aside.
  media.onAsk = [&](const std::string&) {
    unfinishedWhileAsking = statistics_.copyPropertyListValue().at("sizeOfUnfinishedActionsCopied").integer();
  };
  QarvCopyObjectParts withMedia = parts();
  withMedia.media = &media;
  QarvCopyObject copy(std::move(withMedia));
  copy.run();

  // Disc 2 is asked for once, after a1 and c1 ran on disc 1 and b2 and d2 were set aside; b2 and
  // d2 then run first, before the folder update u.
  EXPECT_EQ(media.asked, (std::vector<std::string>{"disc2"}));
  EXPECT_EQ(served_, (std::vector<std::string>{"a1", "c1", "b2", "d2", "u"}));
  EXPECT_EQ(reportedNames(), served_) << "a set-aside action is reported once, when it ran";
  EXPECT_EQ(unfinishedWhileAsking, 100);
  // Back to 0 after b2's re-run removed the bytes added when it was set aside.
  EXPECT_EQ(statistics_.copyPropertyListValue().at("sizeOfUnfinishedActionsCopied").integer(), 0);
}

// Trace: a1 runs; b2, c3 and d2 throw. Disc 2 is asked for and declined, so skipMedium runs
// everything left. b2 and d2 are reported with QarvErrorFileNotCopied without running, and c3 is
// set aside again for disc 3, which is then asked for, mounted and run. That gives asked disc2,
// disc3, served a1, c3, and reports a1, b2, d2, c3.
TEST_F(CopyObjectTest, ADeclinedDiscDropsExactlyItsItems) {
  TestMedia media;
  media.mounted = {"disc1"};
  media.declined = {"disc2"};
  pushOnDisc("a1", "disc1", media);
  pushOnDisc("b2", "disc2", media);
  pushOnDisc("c3", "disc3", media);
  pushOnDisc("d2", "disc2", media);
  QarvCopyObjectParts withMedia = parts();
  withMedia.media = &media;
  QarvCopyObject copy(std::move(withMedia));
  copy.run();

  EXPECT_EQ(media.asked, (std::vector<std::string>{"disc2", "disc3"}));
  EXPECT_EQ(served_, (std::vector<std::string>{"a1", "c3"}));
  EXPECT_EQ(reportedNames(), (std::vector<std::string>{"a1", "b2", "d2", "c3"}))
      << "items given up with their medium are reported, as not copied";
  // The names ending in 2 are the actions on the declined disc, and only they carry an error.
  for (QarvObjectAction* action : messenger_.reported) {
    const auto* test = dynamic_cast<TestAction*>(action);
    if (!test) continue;
    const auto& error = test->getError();
    const bool givenUp = test->name().ends_with('2');
    EXPECT_EQ(error != nullptr, givenUp) << test->name();
    if (givenUp) {
      EXPECT_EQ(error->getQarvErrorCode(), QarvErrorFileNotCopied);
    }
  }
  EXPECT_TRUE(queue_.isEmpty());
}

// With no identifier, changeMedia cannot ask and calls skipMedium with a declined value that is
// also empty. The action's empty identifier equals it, so the action is reported as not copied
// instead of being set aside again; "after" still runs.
TEST_F(CopyObjectTest, AMediumWithoutIdentifierIsGivenUpInsteadOfAskedForever) {
  TestAction* nowhere = push("nowhere");
  nowhere->work = [] { throw QarvDatabaseNotMountedException(std::nullopt); };
  push("after");
  TestMedia media;
  QarvCopyObjectParts withMedia = parts();
  withMedia.media = &media;
  QarvCopyObject copy(std::move(withMedia));
  copy.run();
  EXPECT_TRUE(media.asked.empty());
  EXPECT_EQ(served_, (std::vector<std::string>{"after"}));
}

// --- pause, skip and stop inside a long copy -----------------------------------------------------

constexpr std::uint64_t kBigFile = 1ull << 30;

// A file of `bytes` real (not sparse) data.
void writeBigFile(const std::string& path, std::uint64_t bytes) {
  // The pattern 'a' plus i modulo 23 never contains a zero byte, so zeros found later in the copy
  // can only be bytes not yet written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
  for (std::uint64_t written = 0; written < bytes; written += block.size())
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ::close(fd);
}

// The hidden items a copy is building in `folder`.
std::vector<std::string> temporaryItems(const std::string& folder) {
  // A prefix test: rfind from position 0 matches only names that start with ".stvtmp-".
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".stvtmp-", 0) == 0) found.push_back(entry.path());
  return found;
}

// Whether `length` bytes at `offset` of the file are still unwritten (the space is reserved
// ahead, as zeros).
bool unwrittenAt(const std::string& path, std::uint64_t offset, std::size_t length) {
  // Returns false when the file cannot be opened or the read comes up short; true only when every
  // byte read is zero.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> bytes(length);
  const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  return got == static_cast<ssize_t>(length) && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Polls up to 3000 times at 10 ms (about 30 s) and checks once more after the loop, so a condition
// met on the last sleep still counts.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 3000 && !ready(); ++i) std::this_thread::sleep_for(10ms);
  return ready();
}

class LongCopyTest : public CopyObjectTest {
 protected:
  // Every long-copy test starts with the one-gibibyte source already written.
  LongCopyTest() { writeBigFile(src("big"), kBigFile); }

  // Pauses the copy as soon as it starts writing data: the pause then takes effect at its first
  // safe point, part-way through the file.
  void pauseWhenTheDataCopyStarts(QarvCopyObject& copy, int times) {
    // The running copy enables the Skip button when it starts writing data, and that is used here
    // as the signal. done keeps the pauses to the first enabling, and times pause events are sent
    // in a row.
    messenger_.onButton = [&copy, times, done = false](QarvInterfaceButton button, bool enabled) mutable {
      if (button != QarvInterfaceButton::Skip || !enabled || done) return;
      done = true;
      for (int i = 0; i < times; ++i) copy.pauseEvent();
    };
  }
};

TEST_F(LongCopyTest, PauseHoldsTheWrittenBytesUntilOneResume) {
  auto source = item(src("big"));
  auto destination = item(dir_.file("dst"));
  auto bigCopy = std::make_unique<QarvObjectActionCopyRight>(source.get(), destination.get());
  QarvObjectActionCopyRight* action = bigCopy.get();
  queue_.push(std::move(bigCopy));
  push("next");
  QarvCopyObject copy(parts());
  pauseWhenTheDataCopyStarts(copy, 2);  // a double pause needs only one resume

  // Runs on another thread so the test can watch the paused copy and resume it.
  auto running = std::async(std::launch::async, [&] { copy.run(); });
  // Waits until the pause has taken effect and some data has been written.
  ASSERT_TRUE(eventually([&] { return flags_.paused && action->sizeCopied() > 0; }));
  std::this_thread::sleep_for(100ms);
  // The byte count after a short settling sleep; it must not move during the next 300 ms.
  const std::uint64_t held = action->sizeCopied();
  const std::vector<std::string> building = temporaryItems(dir_.file("dst"));
  ASSERT_EQ(building.size(), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(action->sizeCopied(), held);
  EXPECT_LT(held, kBigFile);
  // The 4 MiB just past the held offset are still zero, so nothing has been written beyond the
  // reported count.
  EXPECT_TRUE(unwrittenAt(building.front(), held, 4 << 20)) << "nothing is written while paused";
  EXPECT_TRUE(statistics_.isIndeterminatePhase()) << "paused time cannot be measured";
  EXPECT_TRUE(served_.empty());

  copy.resumeEvent();
  // Up to two minutes for the rest of the gibibyte after the single resume.
  ASSERT_EQ(running.wait_for(120s), std::future_status::ready);
  running.get();
  EXPECT_FALSE(flags_.paused);
  EXPECT_FALSE(action->getError());
  EXPECT_EQ(std::filesystem::file_size(dst("big")), kBigFile);
  // A byte-for-byte comparison of source and copy.
  EXPECT_EQ(runCommand({"/usr/bin/cmp", src("big"), dst("big")}).exitStatus, 0);
  EXPECT_EQ(served_, (std::vector<std::string>{"next"}));
}

TEST_F(LongCopyTest, SkipAbandonsTheFileKeepsTheOldOneAndGoesOn) {
  writeTextFile(dst("big"), "the old version");
  auto source = item(src("big"));
  auto old = item(dst("big"));
  auto overwrite = std::make_unique<QarvObjectActionOverwriteRight>(source.get(), old.get());
  QarvObjectActionOverwriteRight* action = overwrite.get();
  queue_.push(std::move(overwrite));
  push("next");
  QarvCopyObject copy(parts());
  pauseWhenTheDataCopyStarts(copy, 1);

  auto running = std::async(std::launch::async, [&] { copy.run(); });
  ASSERT_TRUE(eventually([&] { return flags_.paused && action->sizeCopied() > 0; }));
  copy.skipEvent();  // skipping while paused resumes and skips
  ASSERT_EQ(running.wait_for(120s), std::future_status::ready);
  running.get();

  EXPECT_FALSE(flags_.paused);
  // The skip flag is cleared after the skipped item is popped, so it does not reach "next".
  EXPECT_FALSE(copy.isSkipped()) << "the skip ends with its item";
  ASSERT_TRUE(action->getError());
  // The error code is checked exactly as the skipped copy sets it.
  EXPECT_EQ(action->getError()->getOSErrorCode(), 4002);
  EXPECT_EQ(readTextFile(dst("big")), "the old version");
  EXPECT_TRUE(temporaryItems(dir_.file("dst")).empty());
  EXPECT_EQ(served_, (std::vector<std::string>{"next"}));
  // Two reports: the skipped overwrite, with its error, and "next".
  EXPECT_EQ(messenger_.reported.size(), 2u);
}

// A whole run, with the real main controller, whose copy phase the user stops while a long
// overwrite is paused: the overwrite ends at its next safe point leaving the old file, nothing
// more runs, the clean-up actions run, and the run ends with error 5000.
struct StoppedRunParts {
  // State shared by the factory, controller, messenger and logs of the whole-run test. statistics
  // and messenger are filled in as the factory creates them, and results collects clean-up, log
  // and error entries in one ordered list.
  QarvActionQueue queue;
  QarvUtilStatistics* statistics = nullptr;
  TestMessenger* messenger = nullptr;
  QarvFSObjectRef destination;
  QarvRunScriptController::CleanupActions cleanup;
  std::vector<std::string> results;
  std::unique_ptr<QarvMainControllerRunControl> control;
};

// Writes the error into the shared results instead of entries, so its order relative to clean-up
// and logs can be checked.
class StoppedRunMessenger : public TestMessenger {
 public:
  StoppedRunMessenger(QarvUtilStatistics& statistics, StoppedRunParts& parts)
      : TestMessenger(statistics), parts_(parts) {}
  void sendError(const QarvCopyObjectException& exception) override {
    parts_.results.push_back("error " + std::to_string(exception.getQarvErrorCode()));
  }

 private:
  StoppedRunParts& parts_;
};

class StoppedRunLogs : public QarvRunLogs {
 public:
  explicit StoppedRunLogs(StoppedRunParts& parts) : parts_(parts) {}
  void writeSuccessfulResults() override { parts_.results.push_back("results success"); }
  void writeExceptionResults(const QarvCopyObjectException& exception) override {
    parts_.results.push_back("results " + std::to_string(exception.getQarvErrorCode()));
  }

 private:
  StoppedRunParts& parts_;
};

// A preflight that does nothing, so the run goes straight to the copy phase.
class IdlePreflight : public QarvRunPreflight {
 public:
  void pauseEvent() override {}
  void resumeEvent() override {}
  void skipEvent() override {}
  bool stopEvent() override { return false; }
  void pauseIfNeeded() override {}
  bool isSkipped() const override { return false; }
  void run() override {}
  void stopThreads() override {}
};

class StoppedRunController : public QarvRunScriptController {
 public:
  explicit StoppedRunController(StoppedRunParts& parts) : parts_(parts) {}
  void prepare(PreflightQueue& preflights) override { preflights.push_back(std::make_unique<IdlePreflight>()); }
  void preflightEnded() override {}
  void checkAvailableSize() override {}
  std::unique_ptr<QarvRunCopyExecutor> prepareCopyPhase() override {
    // The run control is made from the shared main controller when the copy phase starts and kept
    // in the parts, because the executor only borrows it.
    parts_.control = std::make_unique<QarvMainControllerRunControl>(*QarvMainController::sharedInstance());
    // The executor gets the shared clean-up list, so a stopped run empties it; there is no media
    // provider and no script.
    return std::make_unique<QarvCopyObject>(QarvCopyObjectParts{parts_.queue, *parts_.messenger, *parts_.messenger,
                                                                *parts_.statistics, *parts_.control,
                                                                parts_.destination, &parts_.cleanup, nullptr,
                                                                nullptr, ""});
  }
  void runFinished() override {}
  void unmountMountedDrives() override {}
  void finish() override { parts_.results.push_back("finish"); }
  bool isOptical() const override { return false; }
  bool getIgnoreError(QarvErrorNumber) const override { return false; }
  std::size_t plannedActionCount() const override { return parts_.queue.size(); }
  CleanupActions& cleanupActions() override { return parts_.cleanup; }

 private:
  StoppedRunParts& parts_;
};

class StoppedRunFactory : public QarvRunFactory {
 public:
  explicit StoppedRunFactory(StoppedRunParts& parts) : parts_(parts) {}
  // The pointer is stored here because createMessenger dereferences it, so statistics must be
  // created before the messenger.
  std::unique_ptr<QarvRunStatistics> createStatistics() override {
    auto statistics = std::make_unique<QarvUtilStatistics>();
    parts_.statistics = statistics.get();
    return statistics;
  }
  std::unique_ptr<QarvRunScriptController> createScriptController(QarvScript&, bool, std::int32_t) override {
    return std::make_unique<StoppedRunController>(parts_);
  }
  std::unique_ptr<QarvRunMessenger> createMessenger() override {
    auto messenger = std::make_unique<StoppedRunMessenger>(*parts_.statistics, parts_);
    parts_.messenger = messenger.get();
    return messenger;
  }
  std::unique_ptr<QarvRunLogs> createLogsManager(QarvScript&) override {
    return std::make_unique<StoppedRunLogs>(parts_);
  }
  // No filter controller and no alerts take part in this run.
  std::unique_ptr<QarvRunFilterController> createFilterController(QarvScript&) override { return nullptr; }
  QarvRunAlerts* alerts() override { return nullptr; }
  PlistDict userPreferences(const QarvScript&) override { return {}; }
  std::optional<uid_t> consoleUser() override { return std::nullopt; }

 private:
  StoppedRunParts& parts_;
};

TEST_F(LongCopyTest, StopEndsTheRunAtTheNextSafePointWith5000) {
  writeTextFile(dst("big"), "the old version");
  QarvBackupScript script("Nightly");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")));
  script.setDestination(std::make_unique<QarvLocalFileSystemObject>(dir_.file("dst")));
  StoppedRunParts run;
  run.destination = item(dir_.file("dst"));
  auto source = item(src("big"));
  auto old = item(dst("big"));
  auto overwrite = std::make_unique<QarvObjectActionOverwriteRight>(source.get(), old.get());
  QarvObjectActionOverwriteRight* action = overwrite.get();
  run.queue.push(std::move(overwrite));
  auto next = std::make_unique<TestAction>("next");
  TestAction* nextAction = next.get();
  run.queue.push(std::move(next));
  struct Cleanup : QarvRunAction {
    Cleanup(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void run() override { log_.push_back("cleanup " + name_); }
    bool canHandleStop() const override { return false; }
    std::vector<std::string>& log_;
    std::string name_;
  };
  run.cleanup.push_back(std::make_unique<Cleanup>(run.results, "first"));
  run.cleanup.push_back(std::make_unique<Cleanup>(run.results, "second"));
  StoppedRunFactory factory(run);
  // The real main controller drives preflight, copy phase, logs and error reporting through the
  // factory above.
  QarvMainController controller(script, false, 0, factory, nullptr);
  // The user pauses as soon as the overwrite writes data.
  run.messenger->onButton = [&controller, done = false](QarvInterfaceButton button, bool enabled) mutable {
    if (button != QarvInterfaceButton::Skip || !enabled || done) return;
    done = true;
    // Pauses through the controller, which forwards the event to the executor currently handling
    // events.
    controller.pause();
  };

  auto running = std::async(std::launch::async, [&] { controller.run(); });
  ASSERT_TRUE(eventually([&] { return controller.isPaused() && action->sizeCopied() > 0; }));
  controller.stop();  // nobody is there to confirm: the run stops
  ASSERT_EQ(running.wait_for(120s), std::future_status::ready);
  running.get();

  // The clean-up actions run last first, then the logs record the failure, then the messenger
  // sends it, all with 5000.
  EXPECT_EQ(run.results, (std::vector<std::string>{"cleanup second", "cleanup first", "results 5000", "error 5000"}));
  EXPECT_EQ(readTextFile(dst("big")), "the old version");
  EXPECT_TRUE(temporaryItems(dir_.file("dst")).empty());
  // "next" never ran, because the stop ended the run at the overwrite's next safe point.
  EXPECT_EQ(nextAction->runs, 0);
}

// --- the run's clean-up, the script's copy and disabled folders -------------------------------

TEST_F(CopyObjectTest, AStoppedRunRunsNothingMoreAndCleansUpLastFirst) {
  // Sets the stopped flag while it runs, so serveQueue's loop ends before "never" and run() goes
  // on to the clean-up actions.
  TestAction* stopper = push("stopper");
  stopper->work = [this] {
    served_.push_back("stopper");
    flags_.stopped = true;
  };
  push("never");
  QarvRunScriptController::CleanupActions cleanup;
  struct Cleanup : QarvRunAction {
    Cleanup(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void run() override { log_.push_back("cleanup " + name_); }
    bool canHandleStop() const override { return false; }
    std::vector<std::string>& log_;
    std::string name_;
  };
  // Clean-up entries go into served_, so one list shows that they follow the stopper, last pushed
  // first.
  cleanup.push_back(std::make_unique<Cleanup>(served_, "first"));
  cleanup.push_back(std::make_unique<Cleanup>(served_, "second"));
  QarvCopyObjectParts withCleanup = parts();
  withCleanup.cleanupActions = &cleanup;
  QarvCopyObject copy(std::move(withCleanup));
  copy.run();
  EXPECT_EQ(served_, (std::vector<std::string>{"stopper", "cleanup second", "cleanup first"}));
  // Each clean-up action is popped from the list before it runs.
  EXPECT_TRUE(cleanup.empty());
}

// The expectation shows a stopped synchronisation still serving its folder updates, u2 before u1,
// while "dropped" and "deletion" are never served.
TEST_F(CopyObjectTest, AStoppedSynchronisationStillUpdatesItsFolders) {
  TestAction* stopper = push("stopper");
  stopper->work = [this] {
    served_.push_back("stopper");
    flags_.stopped = true;
  };
  push("dropped");
  push("deletion", QarvActionWeightFileDeletion);
  push("u1", QarvActionWeightFolderUpdate);
  push("u2", QarvActionWeightFolderUpdate);
  // The deletion comes first in the service order; make the copy the first thing served.
  queue_.addRollbackQueue({stopper});
  QarvSynchronizeObject sync(parts());
  sync.run();
  EXPECT_EQ(served_, (std::vector<std::string>{"stopper", "u2", "u1"}));
  EXPECT_TRUE(statistics_.isIndeterminatePhase());
}

TEST_F(CopyObjectTest, ASynchronisationKeepsTheRecordsOfWhatItDidNotDo) {
  for (const char* name : {"done", "disabled", "failed", "dropped"}) writeTextFile(src(name), name);
  QarvDBInfo recorded;
  // Any non-zero record will do; it only has to come back unchanged.
  recorded.bytes.fill(7);
  {
    QarvSyncDatabase previous;
    ASSERT_TRUE(previous.set("dropped", recorded));
    // The previous database already holds a record for "dropped".
    const QarvFd folder(::open(dir_.file("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    previous.write(folder.get());
  }
  auto left = item(dir_.file("src"));
  auto right = item(dir_.file("dst"));
  auto copy = [&](const char* name) {
    auto action = std::make_unique<QarvObjectActionCopyRight>(childNamed(left.get(), name).get(), right.get());
    QarvObjectAction* raw = action.get();
    queue_.push(std::move(action));
    return raw;
  };
  copy("done");
  copy("disabled")->disable();
  copy("failed");
  std::filesystem::remove(src("failed"));  // gone before its copy runs
  TestAction* stopper = push("stopper");
  // Stops the run, so "dropped" is never copied; the directory-database update is still expected
  // to run, because the database is found on disk.
  stopper->work = [this] { flags_.stopped = true; };
  copy("dropped");
  queue_.push(std::make_unique<QarvObjectActionUpdateDirectoryDatabase>(left.get(), right.get()));

  QarvSynchronizeObject sync(parts());
  sync.run();

  EXPECT_TRUE(present(dst("done")));
  EXPECT_FALSE(present(dst("dropped")));
  const QarvFd folder(::open(dir_.file("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const QarvSyncDatabase db = QarvSyncDatabase::read(folder.get());
  ASSERT_TRUE(db.isPresent()) << db.absenceReason();
  ASSERT_TRUE(db.find("done"));
  // Both node fields of the copied item are filled in.
  EXPECT_NE(db.find("done")->u32(QarvDBInfo::kLeftNode), 0u);
  EXPECT_NE(db.find("done")->u32(QarvDBInfo::kRightNode), 0u);
  // Without a record they stay new on the left: copied by the next run, never taken for deleted.
  EXPECT_FALSE(db.find("disabled"));
  EXPECT_FALSE(db.find("failed"));
  ASSERT_TRUE(db.find("dropped"));
  // An item that was never reached keeps its earlier record unchanged.
  EXPECT_EQ(*db.find("dropped"), recorded);
}

TEST_F(CopyObjectTest, ASynchronisationLeavesFilesChangedSinceTheComparison) {
  // The same folders serve both modes; the second pass writes every file again before planning.
  for (const bool synchronising : {true, false}) {
    SCOPED_TRACE(synchronising ? "synchronisation" : "backup");
    for (const char* name : {"edited", "unchanged"}) {
      writeTextFile(src(name), "new");
      writeTextFile(dst(name), "old");
    }
    writeTextFile(dst("edited-deleted"), "old");
    auto left = item(dir_.file("src"));
    auto right = item(dir_.file("dst"));
    auto overwrite = [&](const char* name) {
      auto action = std::make_unique<QarvObjectActionOverwriteRight>(childNamed(left.get(), name).get(),
                                                                     childNamed(right.get(), name).get());
      QarvObjectAction* raw = action.get();
      queue_.push(std::move(action));
      return raw;
    };
    QarvObjectAction* edited = overwrite("edited");
    QarvObjectAction* unchanged = overwrite("unchanged");
    auto deletion = std::make_unique<QarvObjectActionDeleteRight>(childNamed(right.get(), "edited-deleted").get());
    QarvObjectAction* deleted = deletion.get();
    queue_.push(std::move(deletion));
    // Someone edits two of the files after the comparison read them.
    writeTextFile(dst("edited"), "edited meanwhile");
    writeTextFile(dst("edited-deleted"), "edited meanwhile");

    // Synchronising: the files edited after comparison are left as edited and their actions carry
    // QarvErrorConflictUnresolved. A backup overwrites and deletes them regardless, and the
    // unchanged file is overwritten in both modes.
    if (synchronising) {
      QarvSynchronizeObject(parts()).run();
      for (QarvObjectAction* skipped : {edited, deleted}) {
        ASSERT_TRUE(skipped->getError());
        EXPECT_EQ(skipped->getError()->getQarvErrorCode(), QarvErrorConflictUnresolved);
      }
      EXPECT_EQ(readTextFile(dst("edited")), "edited meanwhile");
      EXPECT_EQ(readTextFile(dst("edited-deleted")), "edited meanwhile");
    } else {
      QarvCopyObject(parts()).run();
      EXPECT_FALSE(edited->getError());
      EXPECT_FALSE(deleted->getError());
      EXPECT_EQ(readTextFile(dst("edited")), "new");
      EXPECT_FALSE(present(dst("edited-deleted")));
    }
    EXPECT_FALSE(unchanged->getError());
    EXPECT_EQ(readTextFile(dst("unchanged")), "new");
  }
}

TEST_F(CopyObjectTest, TheScriptGoesToTheDestinationWithoutCredentials) {
  QarvBackupScript script("Nightly");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")));
  auto server = std::make_unique<QarvNetworkFileSystemObject>(Url::parse("ftp://ann@example.org/backups"));
  server->setPassword("s3cret-password");
  script.setDestination(std::move(server));
  script.saveAs(dir_.file("Nightly.stovane"));
  // The saved script does contain the password, so its absence from the destination copy below
  // shows that the copy leaves it out.
  ASSERT_NE(readTextFile(dir_.file("Nightly.stovane")).find("s3cret-password"), std::string::npos);
  std::filesystem::create_directory(dir_.file("tmp"));
  // An earlier copy already in the destination must be replaced.
  writeTextFile(dst(QarvUsedScriptCopy::kFileName), "an earlier copy");

  QarvCopyObjectParts withScript = parts();
  withScript.script = &script;
  withScript.temporaryFolder = dir_.file("tmp");
  QarvCopyObject copy(std::move(withScript));
  copy.run();

  const std::string stored = readTextFile(dst(QarvUsedScriptCopy::kFileName));
  EXPECT_NE(stored.find("Nightly"), std::string::npos) << "the earlier copy is replaced";
  EXPECT_EQ(stored.find("s3cret-password"), std::string::npos);
  // A script copy that succeeds is not reported, and no other action was queued.
  EXPECT_TRUE(messenger_.reported.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("tmp"))) << "the prepared copy does not stay behind";
  struct stat st;
  ASSERT_EQ(::stat(dst(QarvUsedScriptCopy::kFileName).c_str(), &st), 0);
  // Only the owner may read or write the stored copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CopyObjectTest, AScriptCopyThatCannotBeWrittenIsReportedAndTheRunGoesOn) {
  QarvBackupScript script("Nightly");
  script.saveAs(dir_.file("Nightly.stovane"));
  std::filesystem::create_directory(dir_.file("tmp"));
  // A read-only file system as the destination, so writing the script copy fails.
  action_test::TestTmpfs readOnly(dst("ro"));
  readOnly.makeReadOnly();
  push("after");

  QarvCopyObjectParts withScript = parts();
  withScript.destination = item(dst("ro"));
  withScript.script = &script;
  withScript.temporaryFolder = dir_.file("tmp");
  QarvCopyObject copy(std::move(withScript));
  copy.run();

  // Two reports: the failed script copy first, then "after", which still ran.
  ASSERT_EQ(messenger_.reported.size(), 2u);
  QarvObjectAction* report = messenger_.reported.front();
  // The report is an action of unknown unresolved type, named after the script's file, with the
  // write error attached.
  EXPECT_EQ(report->getTypeId(), QarvActionTypeUnknownUnresolved);
  ASSERT_TRUE(report->getError());
  EXPECT_EQ(report->getInfoLeft()->getName(), "Nightly.stovane");
  EXPECT_EQ(served_, (std::vector<std::string>{"after"}));
}

TEST_F(CopyObjectTest, DisablingAFolderActionDisablesTheActionsInsideIt) {
  std::filesystem::create_directories(src("newdir"));
  writeTextFile(src("newdir/file"), "new");
  std::filesystem::create_directories(dst("olddir/sub"));
  writeTextFile(dst("olddir/sub/kept"), "kept");

  auto leftRoot = item(dir_.file("src"));
  auto rightRoot = item(dir_.file("dst"));
  std::vector<QarvFSObjectRef> listed;
  // listed owns each sub-item, so the raw pointers handed to the actions stay valid for the whole
  // test.
  auto child = [&](QarvFSObjectInfo* folder, const std::string& name) {
    listed.push_back(folder->copyVirtualSubItemWithName(name));
    listed.back()->refreshInfo();
    return listed.back().get();
  };
  // A new folder and its content, as the comparison plans them.
  QarvFSObjectInfo* newLeft = child(leftRoot.get(), "newdir");
  QarvFSObjectInfo* newRight = child(rightRoot.get(), "newdir");
  auto create = std::make_unique<QarvObjectActionCreateDirRight>(newLeft, rightRoot.get(), newRight);
  // Disabling the folder creation is expected to disable the copy and folder-info actions inside
  // it.
  create->setSelectedTag(QarvObjectAction::kDisabledTag);
  queue_.push(std::move(create));
  queue_.push(std::make_unique<QarvObjectActionCopyRight>(child(newLeft, "file"), newRight));
  queue_.push(std::make_unique<QarvObjectActionSetDirInfo>(newLeft, newRight));
  // An old folder, kept by the user, with its content planned for deletion.
  QarvFSObjectInfo* old = child(rightRoot.get(), "olddir");
  QarvFSObjectInfo* oldSub = child(old, "sub");
  auto removal = std::make_unique<QarvObjectActionDeleteDirRight>(old);
  // Disabling the folder removal is expected to disable the removals inside it, so the kept file
  // survives.
  removal->setSelectedTag(QarvObjectAction::kDisabledTag);
  queue_.push(std::move(removal));
  queue_.push(std::make_unique<QarvObjectActionDeleteDirRight>(oldSub));
  queue_.push(std::make_unique<QarvObjectActionDeleteRight>(child(oldSub, "kept")));

  QarvCopyObject copy(parts());
  copy.run();

  EXPECT_FALSE(present(dst("newdir")));
  EXPECT_EQ(readTextFile(dst("olddir/sub/kept")), "kept");
  // All six actions are reported, each with QarvErrorExcludedByFilters.
  ASSERT_EQ(messenger_.reported.size(), 6u);
  for (QarvObjectAction* action : messenger_.reported) {
    ASSERT_TRUE(action->getError()) << action->copyDisplayedMessage();
    EXPECT_EQ(action->getError()->getQarvErrorCode(), QarvErrorExcludedByFilters);
  }
  // Excluded actions are not counted as file or folder errors.
  EXPECT_EQ(statistics_.errorDoneOnFile().total() + statistics_.errorDoneOnDirectories().total(), 0u)
      << "disabled actions are not errors";
}

// --- statistics of a run read while it runs --------------------------------------------------------

TEST_F(CopyObjectTest, StatisticsOfTwentyThousandFilesAreExactWhilePolled) {
  // Twenty thousand files of 16 bytes each.
  constexpr int kFiles = 20000;
  const std::string content = "0123456789abcdef";
  // In memory: the run's speed is not what is looked at here.
  action_test::TestTmpfs files(dir_.file("mem"), "512m");
  std::filesystem::create_directories(dir_.file("mem/src"));
  std::filesystem::create_directories(dir_.file("mem/dst"));
  auto destination = item(dir_.file("mem/dst"));
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir_.file("mem/src/f" + std::to_string(i));
    writeTextFile(path, content);
    auto source = item(path);
    auto action = std::make_unique<QarvObjectActionCopyRight>(source.get(), destination.get());
    // Planned before being queued, so the totals to do are known before the run starts.
    statistics_.accountPlannedAction(*action);
    queue_.push(std::move(action));
  }

  std::atomic<bool> finished{false};
  int polls = 0;
  int inconsistent = 0;
  std::int64_t lastDone = 0;
  // Reads the statistics from another thread while the run updates them, the way an interface
  // polls.
  std::thread poller([&] {
    while (!finished) {
      const PlistDict dict = statistics_.copyPropertyListValue();
      const std::int64_t done = dict.at("actionsDoneOnFile").dict().at("createdRight").integer();
      // Size and count must move together: for example, 500 files done must read as exactly 8000
      // bytes copied.
      if (dict.at("sizeCopiedLeft").integer() != done * static_cast<std::int64_t>(content.size())) ++inconsistent;
      // The count of files done must never go back between two polls.
      if (done < lastDone) ++inconsistent;
      lastDone = done;
      ++polls;
      std::this_thread::sleep_for(1ms);
    }
  });
  QarvCopyObject copy(parts());
  copy.run();
  // Set only after run() returns, so the poller samples the whole run before it is joined.
  finished = true;
  poller.join();

  EXPECT_GT(polls, 0);
  EXPECT_EQ(inconsistent, 0);
  const PlistDict dict = statistics_.copyPropertyListValue();
  EXPECT_EQ(dict.at("numberOfActions").integer(), kFiles);
  EXPECT_EQ(dict.at("actionsToDoOnFile").dict().at("createdRight").integer(), kFiles);
  EXPECT_EQ(dict.at("actionsDoneOnFile").dict().at("createdRight").integer(), kFiles);
  EXPECT_EQ(dict.at("errorDoneOnFile").dict().at("createdRight").integer(), 0);
  EXPECT_EQ(dict.at("sizeToCopyRight").integer(), kFiles * static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(dict.at("sizeCopiedLeft").integer(), kFiles * static_cast<std::int64_t>(content.size()));
  // Every planned byte done reads as a percentage of exactly 1.0.
  EXPECT_DOUBLE_EQ(dict.at("percentageDone").real(), 1.0);
  EXPECT_EQ(readTextFile(dir_.file("mem/dst/f19999")), content);
}

}  // namespace

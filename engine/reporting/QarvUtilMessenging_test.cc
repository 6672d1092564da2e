#include "QarvUtilMessenging.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "MessagePortClient.h"
#include "MessagePortServer.h"
#include "MessengerTestHelpers.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDaemonMessage.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectAction.h"
#include "QarvObjectActionUnknown.h"
#include "QarvScriptLogEntry.h"
#include "QarvUtilLogsManager.h"
#include "QarvUtilStatistics.h"
#include "RunLoop.h"
#include "ScopedEnv.h"
#include "ServedPort.h"

using messenger_test::TestMessenger;

namespace {

constexpr std::chrono::milliseconds kTimeout{5000};

std::optional<PlistValue> request(const TestMessenger& messenger, QarvEngineMessage code,
                                  const std::optional<PlistValue>& payload = std::nullopt) {
  MessagePortClient client(messenger.folder(), kQarvEnginePortName);
  return client.sendRequest(code, payload, true, kTimeout);
}

TEST(UtilMessenging, RegistrationIsRefusedForAKnownNameOnceTheRunEnded) {
  QarvUtilStatistics statistics;
  TestMessenger messenger(statistics);
  const std::string url = messenger.script().scriptFileURL();
  EXPECT_FALSE(request(messenger, kQarvEngineRegister)) << "no name";
  EXPECT_FALSE(request(messenger, kQarvEngineRegister, PlistValue(PlistDict{}))) << "a name that is no string";
  EXPECT_EQ(request(messenger, kQarvEngineRegister, PlistValue("ui"))->string(), url);
  EXPECT_EQ(request(messenger, kQarvEngineRegister, PlistValue("ui"))->string(), url) << "again while running";
  messenger->sendFinished();
  EXPECT_FALSE(request(messenger, kQarvEngineRegister, PlistValue("ui")));
  EXPECT_EQ(request(messenger, kQarvEngineRegister, PlistValue("agent"))->string(), url) << "a new name";
}

// An error whose information holds a raw file name, a password and a URL with its password:
// the update still comes, carries the error, and shows none of the secrets.
TEST(UtilMessenging, ErrorInformationIsPublishedWithoutSecretsAndNeverEmptiesTheUpdate) {
  QarvUtilStatistics statistics;
  TestMessenger messenger(statistics);
  PlistDict info{{"name", std::string("bad\xFF\x01name")},
                 {"mountPassword", "hunter2"},
                 {"itemData", PlistDict{{"url", "sftp://ann:hunter2@host/x"}, {"credentials", PlistDict{{"password", "hunter2"}}}}}};
  messenger->sendError(QarvCopyObjectException(QarvErrorLocationNotReachable, std::string("POSIX"), 13, info));

  std::optional<PlistValue> update = request(messenger, kQarvEngineUpdate, PlistValue("ui"));
  ASSERT_TRUE(update && update->isDict());
  const PlistDict& dict = update->dict();
  EXPECT_EQ(dict.at("state").integer(), QarvRunStateFailed);
  EXPECT_TRUE(dict.contains("statistics"));
  const PlistDict& error = dict.at("Error").dict();
  EXPECT_EQ(error.at("QarvError").integer(), QarvErrorLocationNotReachable);
  EXPECT_EQ(error.at("OSError").integer(), 13);
  EXPECT_EQ(error.at("name").string(), "bad\\xFF\\x01name");
  EXPECT_FALSE(error.contains("mountPassword"));
  EXPECT_EQ(error.at("itemData").dict().at("url").string(), "sftp://ann@host/x");
  EXPECT_FALSE(error.at("itemData").dict().contains("credentials"));
  EXPECT_EQ(QarvError::fromPlist(error.at("ErrorObjectData")).code(), QarvErrorLocationNotReachable);
  const std::string bytes = PlistCodec::encode(*update, PlistFormat::Xml);
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
}

TEST(UtilMessenging, HeartbeatReachesAnObserverOnTheBus) {
  QarvUtilStatistics statistics;
  TestMessenger messenger(statistics);
  RunLoop loop;
  NotificationCenter bus(loop, messenger.notificationFolder());
  int beats = 0;
  bus.addObserver("running", std::nullopt, PeerRule::anyone(), [&](const Notification& note) {
    EXPECT_EQ(note.sender.pid, getpid());
    ++beats;
  });
  EXPECT_TRUE(loop.runUntil([&] { return beats >= 2; }, std::chrono::seconds(10)));
}

// A planned action with real items, whose outcome the test sets.
class FinishedCopy : public QarvObjectAction {
 public:
  FinishedCopy(QarvFSObjectInfo* left, QarvFSObjectInfo* right, std::optional<QarvCopyObjectException> error)
      : QarvObjectAction(left, right) {
    setError(std::move(error));
  }
  int getTypeId() const override { return QarvActionTypeCopyRight; }
  bool shouldCountInStats() const override { return true; }
  std::uint64_t sizeToCopy() const override { return 100; }
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override {
    return QvActionCounter::CopiesToRight;
  }
};

// The daemon's port as the run's log sees it: the run's start, its entries and its results, in
// the order they arrive.
class DaemonLog {
 public:
  explicit DaemonLog(const Paths& paths) : port_(paths.runtimeFolder(), kQarvDaemonPortName, 0600) {
    for (QarvDaemonMessage message : {kQarvMsgStartScript, kQarvMsgAddLogEntry, kQarvMsgStopScriptWithResults}) {
      port_.server().setHandler(message, PeerRule::sameUser(), [this](const MessageRequest& request) -> std::optional<PlistValue> {
        std::lock_guard lock(mutex_);
        received_.emplace_back(request.messageId, request.payload.value_or(PlistValue()));
        arrived_.notify_all();
        return PlistValue(PlistDict{});
      });
    }
    port_.start();
  }

  // Everything received once the results came.
  std::vector<std::pair<int, PlistValue>> untilResults() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kTimeout, [this] {
      return !received_.empty() && received_.back().first == kQarvMsgStopScriptWithResults;
    });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<int, PlistValue>> received_;
  ServedPort port_;  // last: it stops serving before the state its handlers use goes
};

// A run with a success, a failure, a cancelled item and two failures inside one package: every
// failure reaches the daemon's log in order (the second one in the package too, though it counts
// once), the cancelled item only when the user logs ignored items, and the results close it.
TEST(UtilLogsManager, EntriesReachTheDaemonInOrderAndIgnoredItemsFollowThePreference) {
  for (bool logIgnored : {false, true}) {
    SCOPED_TRACE(logIgnored ? "logging ignored items" : "not logging ignored items");
    TestTempDir root;
    ScopedEnv env;
    env.set("STOVANE_ROOT", root.path()).set("STOVANE_MODE", "system");
    Paths paths(Paths::Mode::System);
    paths.createFolders();
    DaemonLog daemonLog(paths);
    QarvDaemonCommunicationManager daemon(paths);

    QarvUtilStatistics statistics;
    TestMessenger messenger(statistics);
    QarvUtilLogsManager logs(daemon, messenger.script(), {{"logIgnoredFiles", logIgnored}}, &statistics);

    std::filesystem::create_directories(root.file("App.bundle"));
    for (std::string name : {"App.bundle/one", "App.bundle/two", "plain", "cancelled", "copied"})
      writeTextFile(root.file(name), name);
    auto file = [&](const std::string& name) { return QarvLocalFSObjectInfo::createWithPath(root.file(name)); };
    auto bundle = file("App.bundle");
    auto first = file("App.bundle/one");
    auto second = file("App.bundle/two");
    first->setEnclosingPackage(bundle.get());
    second->setEnclosingPackage(bundle.get());
    auto plain = file("plain");
    auto cancelled = file("cancelled");
    auto copied = file("copied");
    const QarvCopyObjectException failure(QarvErrorFileNotCopied);
    FinishedCopy actions[] = {{copied.get(), nullptr, std::nullopt},
                              {plain.get(), nullptr, failure},
                              {cancelled.get(), nullptr, QarvCopyObjectException(QarvErrorExcludedByFilters)},
                              {first.get(), nullptr, failure},
                              {second.get(), nullptr, failure}};
    for (FinishedCopy& action : actions) messenger->sendCopyAction(action);
    logs.writeExceptionResults(QarvCopyObjectException(QarvErrorStoppedByUser));

    std::vector<std::pair<int, PlistValue>> received = daemonLog.untilResults();
    std::vector<std::string> expected = {root.file("plain"), root.file("App.bundle/one"), root.file("App.bundle/two")};
    if (logIgnored) expected.insert(expected.begin() + 1, root.file("cancelled"));
    ASSERT_EQ(received.size(), expected.size() + 2);
    EXPECT_EQ(received.front().first, kQarvMsgStartScript);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(received[i + 1].first, kQarvMsgAddLogEntry);
      QarvScriptLogEntry entry = QarvScriptLogEntry::fromPlist(received[i + 1].second, "entry");
      EXPECT_EQ(entry.sourceURL(), "file://" + expected[i]);
      ASSERT_TRUE(entry.error());
    }
    const PlistValue& results = received.back().second;
    EXPECT_EQ(QarvError::fromPlist(*results.find("Error")).code(), QarvErrorStoppedByUser);
    EXPECT_EQ(results.find("filtersInfo")->get("euid", -1).integer(), static_cast<std::int64_t>(geteuid()));
    // The plain failure and the first one in the package count; the second only adds its size.
    EXPECT_EQ(statistics.errorDoneOnFile()[QvActionCounter::CopiesToRight], 2u);
    EXPECT_EQ(statistics.actionsDoneOnFile()[QvActionCounter::CopiesToRight], 1u);
  }
}

// The conflicts a synchronisation left undecided are served as Unknown actions with error 12002;
// the results name each by its two items, in the order served, and a run without any says nothing.
TEST(UtilLogsManager, ResultsListTheConflictsLeftUndecided) {
  TestTempDir root;
  ScopedEnv env;
  env.set("STOVANE_ROOT", root.path()).set("STOVANE_MODE", "system");
  Paths paths(Paths::Mode::System);
  paths.createFolders();
  DaemonLog daemonLog(paths);
  QarvDaemonCommunicationManager daemon(paths);
  QarvUtilStatistics statistics;
  TestMessenger messenger(statistics);
  QarvUtilLogsManager logs(daemon, messenger.script(), {}, &statistics);

  std::filesystem::create_directories(root.file("L"));
  std::filesystem::create_directories(root.file("R"));
  for (std::string name : {"L/changed", "R/changed", "L/gone-there", "L/failed"})
    writeTextFile(root.file(name), name);
  auto item = [&](const std::string& name) { return QarvLocalFSObjectInfo::createWithPathEvenIfMissing(root.file(name)); };
  auto leftChanged = item("L/changed"), rightChanged = item("R/changed");
  auto rightFolder = item("R");
  auto leftOnly = item("L/gone-there"), failed = item("L/failed");
  auto missing = rightFolder->copyVirtualSubItemWithName("gone-there");
  const QarvCopyObjectException conflict(QarvErrorConflictUnresolved);
  QarvObjectActionUnknown first(leftChanged.get(), rightChanged.get(), conflict);
  QarvObjectActionUnknown second(leftOnly.get(), missing.get(), conflict);
  FinishedCopy other(failed.get(), nullptr, QarvCopyObjectException(QarvErrorFileNotCopied));
  for (QarvObjectAction* action : std::initializer_list<QarvObjectAction*>{&first, &other, &second}) {
    action->run();
    messenger->sendCopyAction(*action);
  }
  logs.writeSuccessfulResults();

  const PlistValue results = daemonLog.untilResults().back().second;
  const PlistValue* listed = results.find("undecidedConflicts");
  ASSERT_TRUE(listed && listed->isArray());
  ASSERT_EQ(listed->array().size(), 2u);
  EXPECT_EQ(listed->array()[0].get("source", "").string(), "file://" + root.file("L/changed"));
  EXPECT_EQ(listed->array()[0].get("destination", "").string(), "file://" + root.file("R/changed"));
  EXPECT_EQ(listed->array()[1].get("source", "").string(), "file://" + root.file("L/gone-there"));
  EXPECT_EQ(listed->array()[1].get("destination", "").string(), "file://" + root.file("R/gone-there"));
  EXPECT_EQ(statistics.errorDoneOnFile().total(), 3u) << "each undecided conflict is a failed item";
}

}  // namespace

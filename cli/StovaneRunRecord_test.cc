// Waiting for the end of a launch: against a daemon port served by this test, the waiter looks
// again when the daemon announces an end on the bus (and only then, with a back-stop period far
// longer than the test), and without a bus it falls back to asking on a short timer.

#include "StovaneRunRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "NotificationCenter.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDistributedNotificationNames.h"
#include "ScopedEnv.h"
#include "ServedPort.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLongerThanTheTest{60000};
const char kScript[] = "/home/u/Daily.stovane";

class StovaneRunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("STOVANE_ROOT", root_.path()).set("STOVANE_MODE", "user");
    paths_.emplace(Paths::Mode::User);
    paths_->createFolders();
    daemon_.emplace(paths_->runtimeFolder(), kQarvDaemonPortName, 0600);
    daemon_->server().setHandler(kQarvMsgRunRecord, PeerRule::sameUser(), [this](const MessageRequest&) {
      ++looks_;
      PlistDict record{{"serial", std::int64_t{1}}, {"state", ended_ ? "ended" : "running"}};
      if (ended_) record["results"] = PlistDict{{"errors", 0}};
      return std::optional<PlistValue>(record);
    });
    daemon_->start();
  }

  std::future<StovaneRunRecord> waitInBackground() {
    return std::async(std::launch::async, [this] {
      QarvDaemonCommunicationManager daemon(*paths_);
      return StovaneRunRecord::waitForEnd(daemon, *paths_, kScript, 0, kLongerThanTheTest, kLongerThanTheTest);
    });
  }

  void announceEnd() {
    RunLoop loop;
    NotificationCenter(loop, paths_->notificationBusFolder()).post(kQarvScriptStoppedDistributedNotificationName);
  }

  // True once the daemon has been asked `count` times.
  bool looked(int count) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (looks_ < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    return looks_ >= count;
  }

  TestTempDir root_;
  ScopedEnv env_;
  std::optional<Paths> paths_;
  std::atomic<int> looks_{0};
  std::atomic<bool> ended_{false};
  std::optional<ServedPort> daemon_;
};

TEST_F(StovaneRunRecordTest, LooksAgainWhenTheDaemonAnnouncesAnEnd) {
  auto waiting = waitInBackground();
  ASSERT_TRUE(looked(1));
  // Another run's end: the waiter looks, finds its own still running, and waits on.
  announceEnd();
  ASSERT_TRUE(looked(2));
  ended_ = true;
  announceEnd();
  const StovaneRunRecord record = waiting.get();
  EXPECT_EQ(record.state, StovaneRunRecord::State::Ended);
  EXPECT_TRUE(record.results.has_value());
  EXPECT_EQ(looks_, 3);
}

TEST_F(StovaneRunRecordTest, WithoutTheBusAsksOnAShortTimer) {
  std::filesystem::remove_all(paths_->notificationBusFolder());
  auto waiting = waitInBackground();
  ASSERT_TRUE(looked(1));
  ended_ = true;
  EXPECT_EQ(waiting.get().state, StovaneRunRecord::State::Ended);
}

}  // namespace

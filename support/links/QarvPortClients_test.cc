// The support library's port clients against a server of this test: what goes on the wire and
// how replies are read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "MessagePortServer.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvEngineUIController.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

// One request as the server saw it: its number and its payload, which stays empty when the client
// sent none.
struct Received {
  std::int32_t id;
  std::optional<PlistValue> payload;
};

class PortClientsTest : public ::testing::Test {
 protected:
  // Each test gets its own root through STOVANE_ROOT and a user-mode Paths whose folders exist
  // before any server opens its socket in the runtime folder.
  void SetUp() override {
    env_.set("STOVANE_ROOT", root_.path());
    paths_.emplace(Paths::Mode::User);
    paths_->createFolders();
  }

  // Serves `port` with `answer` on this thread while `client` runs on another; returns its result.
  template <class Fn>
  auto serveWhile(const std::string& port, std::function<std::optional<PlistValue>(const MessageRequest&)> answer,
                  Fn client) {
    MessagePortServer server(loop_, paths_->runtimeFolder(), port);
    for (std::int32_t id : ids_) {
      // Every id in ids_ gets the same handler, which records the request and then lets the test's
      // answer decide the reply; answer is captured by value so each handler keeps its own copy.
      server.setHandler(id, PeerRule::sameUser(), [&, answer](const MessageRequest& request) {
        received_.push_back({request.messageId, request.payload});
        return answer(request);
      });
    }
    // The client runs on another thread while this thread drives loop_, which is what lets the
    // server answer; runUntil stops once the future is ready or after 5000 ms.
    auto result = std::async(std::launch::async, client);
    EXPECT_TRUE(loop_.runUntil([&] { return result.wait_for(milliseconds(0)) == std::future_status::ready; },
                               milliseconds(5000)));
    return result.get();
  }

  TestTempDir root_;
  ScopedEnv env_;
  std::optional<Paths> paths_;
  RunLoop loop_;
  std::vector<std::int32_t> ids_;
  std::vector<Received> received_;
};

TEST_F(PortClientsTest, DaemonReadinessAndUserPreferences) {
  QarvDaemonCommunicationManager manager(*paths_);
  // With nothing serving the port, the readiness check reports false instead of throwing.
  EXPECT_FALSE(manager.isLumbreldReady()) << "no daemon serves the port yet";

  ids_ = {kQarvMsgPing, kQarvMsgPreferences};
  // The daemon's dictionary nests each user's preferences under "users", keyed by the uid's
  // decimal text; userPreferencesForUID must hand back only the inner dictionary.
  const PlistDict preferences{{"users", PlistDict{{std::to_string(getuid()), PlistDict{{"reminderEnabled", true}}}}}};
  auto ready = serveWhile(
      kQarvDaemonPortName,
      [&](const MessageRequest& request) -> std::optional<PlistValue> {
        if (request.messageId == kQarvMsgPing) return PlistValue("pong");
        return PlistValue(preferences);
      },
      [&] {
        bool answered = manager.isLumbreldReady();
        manager.loadPreferences();
        return answered;
      });
  EXPECT_TRUE(ready);
  EXPECT_EQ(manager.userPreferencesForUID(getuid()), (PlistDict{{"reminderEnabled", true}}));
  // A uid with no entry gives an empty dictionary rather than an error.
  EXPECT_TRUE(manager.userPreferencesForUID(getuid() + 1).empty());
}

TEST_F(PortClientsTest, EngineRequestsUseTheirFourCharacterCodesAndPayloads) {
  // The ids are written as literal numbers, so the test checks the values that go on the wire and
  // not only the enum's names.
  ids_ = {0x72656769, 0x55504454, 0x50616374, 0x63685061, 0x414C5254, 0x50415553, 0x53544F50};
  QarvEngineUIController engine(*paths_, "cli");
  auto outcome = serveWhile(
      kQarvEnginePortName,
      [](const MessageRequest& request) -> std::optional<PlistValue> {
        switch (request.messageId) {
          case 0x72656769: return PlistValue("file:///scripts/a.stovane");
          case 0x55504454: return PlistValue(PlistDict{{"state", 1}});
          case 0x50616374: return PlistValue(PlistArray{PlistDict{{"type", 1}}});
          default: return std::nullopt;
        }
      },
      [&] {
        auto url = engine.registerClient();
        auto update = engine.update();
        auto actions = engine.previewActions(5, 10);
        engine.changeActions({{7, 2}});
        engine.answerAlert(1, true);
        engine.pause();
        engine.stop();
        // Commands need no reply; one more round trip makes sure the server has read them all.
        engine.update();
        return std::make_tuple(url, update, actions);
      });
  auto [url, update, actions] = outcome;
  EXPECT_EQ(url, "file:///scripts/a.stovane");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->at("state").integer(), 1);
  ASSERT_EQ(actions.size(), 1u);

  // Seven calls plus the closing update make eight requests, recorded in call order, so index 5 is
  // pause and index 6 is stop.
  ASSERT_EQ(received_.size(), 8u);
  EXPECT_EQ(received_[0].payload, PlistValue("cli"));
  EXPECT_EQ(received_[2].payload, PlistValue(PlistDict{{"location", 5}, {"length", 10}}));
  EXPECT_EQ(received_[3].payload, PlistValue(PlistDict{{"7", PlistDict{{"tag", 2}}}}));
  EXPECT_EQ(received_[4].payload, PlistValue(PlistDict{{"result", 1}, {"ignore", true}}));
  EXPECT_EQ(received_[5].id, 0x50415553);
  // Commands carry no payload at all, not an empty one.
  EXPECT_FALSE(received_[5].payload.has_value());
  EXPECT_EQ(received_[6].id, 0x53544F50);
}

}  // namespace

// The agent against an engine port served by this test: it answers alert 30017 once per showing
// with the result of the script's own program, refuses an item the script does not name, and
// leaves every other alert to the user.

#include "StovaneAgent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <sstream>

#include "MessagePortServer.h"
#include "QarvBackupScript.h"
#include "QarvEngineMessage.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "Url.h"

namespace {

using std::chrono::milliseconds;

class StovaneAgentTest : public ::testing::Test {
 protected:
  // The environment is set before `paths_` is built, which is why `paths_` is an optional. The
  // script saved here has `prep` as its preparation program and `scriptUid_` as its user.
  void SetUp() override {
    env_.set("STOVANE_ROOT", root_.path()).set("STOVANE_MODE", "user");
    paths_.emplace(Paths::Mode::User);
    paths_->createFolders();
    // Each run of the program adds a line to "runs" and it exits with 7.
    writeTextFile(dir_.file("prep"), "#!/bin/sh\necho ran >> \"${0%/*}/runs\"\nexit 7\n");
    // The program must be executable so that opening the item can run it. With 0700 only the owner
    // may read, write or run it.
    chmod(dir_.file("prep").c_str(), 0700);
    QarvBackupScript script("Served");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(dir_.file("dst")));
    script.mutablePrepOptions().executePrepApplication = true;
    script.mutablePrepOptions().prepApplication = std::make_unique<QarvLocalFileSystemObject>(dir_.file("prep"));
    // `scriptUid_` is the current user unless a subclass changes it before calling this SetUp, as
    // StovaneAgentOtherUserTest does.
    script.setUid(scriptUid_);
    script.saveAs(dir_.file("Served.stovane"));
  }

  // Builds an update with state 1 and a current alert that carries `uuid` and the error for
  // `number`. The item's file URL goes into the error's info only when `item` is not empty, so an
  // alert without an item has an empty info.
  static PlistDict withAlert(QarvErrorNumber number, const std::string& uuid, const std::string& item = {}) {
    PlistDict info;
    if (!item.empty()) info["itemURL"] = Url::fromPath(item).toString();
    return {{"state", 1},
            {"currentAlert",
             PlistDict{{"errorData", QarvError::errorWithNumber(number, info).toPlist()}, {"uuid", uuid}}}};
  }

  // Serves `updates` in turn (the last one again and again) until it has been fetched, then stops
  // the agent; returns the answers it sent.
  std::vector<PlistValue> serve(const std::vector<PlistDict>& updates) {
    // The test serves the engine port itself, on its own `loop_` and in the runtime folder of the
    // same Paths the agent is given.
    MessagePortServer server(loop_, paths_->runtimeFolder(), kQarvEnginePortName);
    const std::string scriptURL = Url::fromPath(dir_.file("Served.stovane")).toString();
    server.setHandler(kQarvEngineRegister, PeerRule::sameUser(),
                      [&](const MessageRequest&) { return PlistValue(scriptURL); });
    // `fetched` and `answers` are only touched by handlers that `loop_` runs on this thread.
    std::size_t fetched = 0;
    server.setHandler(kQarvEngineUpdate, PeerRule::sameUser(), [&](const MessageRequest&) {
      // The index is clamped to the last update. With 8 updates, fetches 8, 9 and 10 all get
      // updates[7].
      const PlistDict& update = updates[std::min(fetched, updates.size() - 1)];
      ++fetched;
      return std::optional<PlistValue>(update);
    });
    std::vector<PlistValue> answers;
    server.setHandler(kQarvEngineAlertAnswer, PeerRule::sameUser(), [&](const MessageRequest& request) {
      answers.push_back(request.payload.value_or(PlistValue()));
      return std::optional<PlistValue>();
    });
    // The agent is always told that a run is going. The programs it opens get only this PATH.
    StovaneAgent agent(*paths_, [] { return true; }, {"PATH=/usr/bin:/bin"}, out_, err_);
    // run() blocks until a stop is requested, so it runs on its own thread while this thread
    // serves the port.
    auto running = std::async(std::launch::async, [&] { return agent.run(); });
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(20000);
    // Serves until the handler has been called once more than there are updates, so the last
    // update has been seen at least twice, or until 20 s pass. With 2 updates it stops after the
    // 3rd fetch.
    while (fetched <= updates.size() && std::chrono::steady_clock::now() < deadline)
      loop_.runUntil([&] { return fetched > updates.size(); }, milliseconds(20));
    agent.requestStop();
    while (running.wait_for(milliseconds(0)) != std::future_status::ready) loop_.runOnce(milliseconds(20));
    EXPECT_EQ(running.get(), 0);
    return answers;
  }

  // Read by SetUp. A subclass sets it before calling the base SetUp.
  uid_t scriptUid_ = getuid();
  TestTempDir root_;
  ScopedEnv env_;
  std::optional<Paths> paths_;
  RunLoop loop_;
  TestTempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Three fetches of the uuid-1 showing must run prep once and answer 7, its exit status. The
// confirm alert gets no answer. uuid-3 names a program the script does not name: it is expected to
// be answered with the alert's own number, never run, and logged with its URL.
TEST_F(StovaneAgentTest, AnswersEachShowingOfTheOpenAlertOnceAndLeavesOtherAlertsAlone) {
  writeTextFile(dir_.file("other"), "#!/bin/sh\necho other >> \"${0%/*}/runs\"\n");
  chmod(dir_.file("other").c_str(), 0700);
  const PlistDict first = withAlert(QarvAlertOpenItem, "uuid-1", dir_.file("prep"));
  const PlistDict confirm = withAlert(QarvAlertConfirmStop, "uuid-2");
  const PlistDict stranger = withAlert(QarvAlertOpenItem, "uuid-3", dir_.file("other"));
  PlistDict ended{{"state", 3}};
  std::vector<PlistValue> answers = serve({first, first, first, confirm, confirm, stranger, stranger, ended});

  ASSERT_EQ(answers.size(), 2u) << err_.str();
  EXPECT_EQ(answers[0], PlistValue(PlistDict{{"result", 7}, {"ignore", false}, {"uuid", "uuid-1"}}));
  EXPECT_EQ(answers[1],
            PlistValue(PlistDict{{"result", QarvAlertOpenItem}, {"ignore", false}, {"uuid", "uuid-3"}}));
  EXPECT_EQ(readTextFile(dir_.file("runs")), "ran\n");
  EXPECT_NE(err_.str().find("alert 30017: " + Url::fromPath(dir_.file("other")).toString()), std::string::npos)
      << err_.str();
}

class StovaneAgentOtherUserTest : public StovaneAgentTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so the saved script names a user other than the one running the
    // agent.
    scriptUid_ = getuid() + 1;
    StovaneAgentTest::SetUp();
  }
};

// Expected: no answer is sent, prep never runs (so no "runs" file), and err says why the alert was
// left to the script's user.
TEST_F(StovaneAgentOtherUserTest, LeavesTheOpenAlertOfAnotherUsersScriptUnanswered) {
  std::vector<PlistValue> answers =
      serve({withAlert(QarvAlertOpenItem, "uuid-1", dir_.file("prep")), PlistDict{{"state", 3}}});
  EXPECT_TRUE(answers.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("runs")));
  EXPECT_NE(err_.str().find("left to its own user: the script \"Served\" runs as user"), std::string::npos)
      << err_.str();
}

}  // namespace

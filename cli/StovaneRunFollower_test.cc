// Following a run against an engine port served by this test: the updates shown, an alert shown,
// answered from typed lines with its uuid, the end of the run, an engine that vanishes, no run.

#include "StovaneRunFollower.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "MessagePortServer.h"
#include "QarvEngineMessage.h"
#include "QarvErrorNumber.h"
#include "ScopedEnv.h"
#include "StovaneLineProgressView.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

// The alert's uuid, which the follower must send back unchanged with its answer; the first test
// finds it again in the answer dictionary.
const char kUuid[] = "0F6C2A9E-1111-4222-8333-944455556666";

// An update for a run still going (state 1) at `fraction`, with two files to create and 2048 bytes
// to copy, which the line view shows as "0/2 items" and "2.0 KiB".
PlistDict runningUpdate(double fraction) {
  return {{"state", 1},
          {"statistics", PlistDict{{"percentageDone", fraction},
                                   {"actionsToDoOnFile", PlistDict{{"createdRight", 2}}},
                                   {"sizeToCopyRight", 2048}}},
          {"buttonsActivation", PlistDict{{"play", false}, {"pause", true}, {"stop", true}, {"skip", true}}}};
}

// Each test gets its own root folder in user mode, its own run loop serving the engine's port, and
// a pipe whose read end the follower reads typed lines from.
class StovaneRunFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before paths_ is made and its folders created; the pipe's read end
    // goes to StovaneLineInput and its write end is what type() writes to.
    env_.set("STOVANE_ROOT", root_.path()).set("STOVANE_MODE", "user");
    paths_.emplace(Paths::Mode::User);
    paths_->createFolders();
    ASSERT_EQ(pipe(input_), 0);
  }
  void TearDown() override {
    close(input_[0]);
    // The write end is closed only when pipe() gave one; it stays -1 when pipe() failed.
    if (input_[1] >= 0) close(input_[1]);
  }

  // Serves the engine's port with `answerUpdate` for updates while the follower runs on another
  // thread; `vanishAfter` updates, the port goes away.
  std::optional<StovaneRunOutcome> followWhileServing(std::function<PlistDict(int)> answerUpdate,
                                                      int vanishAfter = -1) {
    // Held in an optional so that reset() can take the port away in the middle of a run.
    std::optional<MessagePortServer> server;
    server.emplace(loop_, paths_->runtimeFolder(), kQarvEnginePortName);
    // The follower only needs registration to succeed; the URL it returns is not checked here.
    server->setHandler(kQarvEngineRegister, PeerRule::sameUser(),
                       [](const MessageRequest&) { return PlistValue("file:///home/u/Daily.stovane"); });
    // Each update request passes the running count to `answerUpdate` and then bumps it, so the
    // callback sees 0, 1, 2 and so on.
    server->setHandler(kQarvEngineUpdate, PeerRule::sameUser(), [&](const MessageRequest&) {
      return std::optional<PlistValue>(answerUpdate(updates_++));
    });
    // Records each alert answer's payload, or an empty value when none came, and replies with
    // nothing.
    server->setHandler(kQarvEngineAlertAnswer, PeerRule::sameUser(), [&](const MessageRequest& request) {
      answers_.push_back(request.payload.value_or(PlistValue()));
      return std::optional<PlistValue>();
    });
    // The follower runs on another thread because the server's handlers run only while this thread
    // turns loop_. `runGoing` is always false, so a missing port or an empty update ends the
    // following at once.
    auto result = std::async(std::launch::async, [&] {
      QarvEngineUIController engine(*paths_, "test");
      StovaneLineProgressView view(out_);
      StovaneLineInput input(input_[0]);
      return StovaneRunFollower(engine, view, input, [] { return false; }).follow();
    });
    // Polls the future without blocking the loop.
    const auto done = [&] { return result.wait_for(milliseconds(0)) == std::future_status::ready; };
    // With `vanishAfter`, serve until that many updates were answered, or the follower ended
    // first, then destroy the server so the next request finds no port.
    if (vanishAfter >= 0) {
      EXPECT_TRUE(serveUntil([&] { return updates_ >= vanishAfter || done(); }));
      server.reset();
    }
    // A false here means the follower did not end within the ten seconds serveUntil allows.
    EXPECT_TRUE(serveUntil(done));
    return result.get();
  }

  // Serves in short turns: the follower's end wakes nothing in the loop.
  bool serveUntil(const std::function<bool()>& done) {
    // The deadline turns a follower that never ends into a failed test instead of a hang; the 20
    // ms turns let done() be checked again.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (!done() && std::chrono::steady_clock::now() < deadline) loop_.runUntil(done, milliseconds(20));
    return done();
  }

  // The text must go into the pipe in one write, or the assertion fails.
  void type(const std::string& text) { ASSERT_EQ(write(input_[1], text.data(), text.size()), ssize_t(text.size())); }

  TestTempDir root_;
  ScopedEnv env_;
  std::optional<Paths> paths_;
  RunLoop loop_;
  int input_[2] = {-1, -1};
  std::ostringstream out_;
  int updates_ = 0;
  std::vector<PlistValue> answers_;
};

TEST_F(StovaneRunFollowerTest, ShowsProgressAsksTheAlertAndSendsTheTypedAnswerWithItsUuid) {
  const QarvError confirm = QarvError::errorWithNumber(QarvAlertConfirmStop);
  // Counts the end updates sent: the first says stopped (state 0), the next says failed with error
  // 5000, so the follower must keep polling past the stopped one.
  int endsShown = 0;
  auto outcome = followWhileServing([&](int n) {
    // Once an answer has arrived, every later update is an end.
    if (!answers_.empty()) {
      // The stop is published as stopped, then as failed with its error.
      PlistDict ended = runningUpdate(0.5);
      ended["state"] = endsShown++ == 0 ? 0 : 2;
      if (endsShown > 1) ended["Error"] = PlistDict{{"QarvError", 5000}};
      return ended;
    }
    // Updates 0 and 1 show 0% and 25%; from update 2 on, the stop-confirmation alert is being
    // asked.
    if (n < 2) return runningUpdate(0.25 * n);
    // "3" is an answer the dialog cannot read, so the question is shown again; "1 ignore" is then
    // sent as result 0 with ignore set, as checked below.
    if (n == 2) type("3\n1 ignore\n");  // arrives once the alert is on screen: a wrong answer, then Stop
    PlistDict asking = runningUpdate(0.5);
    asking["currentAlert"] = PlistDict{{"errorData", confirm.toPlist()}, {"uuid", kUuid}};
    return asking;
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind(), StovaneRunOutcome::Kind::Stopped);
  EXPECT_EQ(endsShown, 2) << "the follower waits for the state the run ends in";
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0], PlistValue(PlistDict{{"result", 0}, {"ignore", true}, {"uuid", kUuid}}));

  const std::string shown = out_.str();
  // 2048 bytes to copy are shown as "2.0 KiB".
  EXPECT_NE(shown.find("0%  0/2 items  0 B of 2.0 KiB"), std::string::npos) << shown;
  EXPECT_NE(shown.find("25%  0/2 items"), std::string::npos) << shown;
  // The question is shown once, then again after the answer it could not read.
  const std::string question = "Do you want to stop the running script? (alert 30013)";
  const auto first = shown.find(question);
  ASSERT_NE(first, std::string::npos) << shown;
  EXPECT_NE(shown.find(question, first + 1), std::string::npos) << shown;
}

// An open-item alert takes no typed answer: the typed "1" yields "No question is waiting" and
// nothing is sent; from update 6 on, state 3 ends the run.
TEST_F(StovaneRunFollowerTest, AnAlertToOpenAnItemIsLeftToTheAgentAndTypedLinesDoNotAnswerIt) {
  const QarvError open = QarvError::errorWithNumber(QarvAlertOpenItem, {{"itemURL", "file:///home/u/prep.sh"}});
  auto outcome = followWhileServing([&](int n) {
    if (n == 1) type("1\n");
    PlistDict update = runningUpdate(0.1);
    if (n >= 6) update["state"] = 3;
    update["currentAlert"] = PlistDict{{"errorData", open.toPlist()}, {"uuid", kUuid}};
    return update;
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(answers_.empty());
  const std::string shown = out_.str();
  EXPECT_NE(shown.find("Waiting for the agent to run /home/u/prep.sh (alert 30017)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("No question is waiting"), std::string::npos) << shown;
}

TEST_F(StovaneRunFollowerTest, AnEngineThatVanishesMidRunLeavesTheOutcomeUnknown) {
  // The port goes away after three updates that all said "running", so the outcome is Unknown with
  // exit status 1.
  auto outcome = followWhileServing([](int n) { return runningUpdate(0.1 * n); }, 3);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind(), StovaneRunOutcome::Kind::Unknown);
  EXPECT_EQ(outcome->exitStatus(), 1);
}

TEST_F(StovaneRunFollowerTest, AStopSeenBeforeTheEngineWentIsTheEnd) {
  // Updates 2 and 3 say stopped (state 0) and the port goes after 4, so the stop already seen is
  // the end.
  auto outcome = followWhileServing(
      [](int n) {
        PlistDict update = runningUpdate(0.1 * n);
        if (n >= 2) update["state"] = 0;
        return update;
      },
      4);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind(), StovaneRunOutcome::Kind::Stopped);
}

// No server at all: registration finds no port, `runGoing` answers true twice and false on its
// third call, so follow() gives nothing and shows nothing.
TEST_F(StovaneRunFollowerTest, NoEngineAndNoRunGoingIsNoRunToFollow) {
  QarvEngineUIController engine(*paths_, "test");
  StovaneLineProgressView view(out_);
  StovaneLineInput input(input_[0]);
  int asked = 0;
  EXPECT_FALSE(StovaneRunFollower(engine, view, input, [&] { return ++asked < 3; }).follow());
  EXPECT_EQ(asked, 3);  // waited while the daemon said a run was going
  EXPECT_EQ(out_.str(), "");
}

}  // namespace

// The agent in a real run: the user's daemon and engine, "stovane agent" in the background, and a
// script made with "stovane new --before prep.sh --after post.sh". The engine asks for each program
// with alert 30017; the agent runs it with the script file and the destination as arguments and
// answers its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// prep.sh records its arguments and whether the destination still held nothing; post.sh records
// the size of the copied file as it finds it at the destination.
const char* const kPrep =
    "printf '%s\\n' \"$1\" \"$2\" > \"${0%/*}/prep.record\"\n"
    "if [ -z \"$(ls -A \"$2\")\" ]; then echo empty; else echo not-empty; fi >> \"${0%/*}/prep.record\"\n"
    "exit \"${PREP_STATUS:-0}\"\n";
const char* const kPost = "wc -c < \"$2/src/data.bin\" > \"${0%/*}/post.record\"\n";
const std::size_t kDataSize = 3 << 20;

class StovaneAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine keeps its real time: at the end of a run it gives its clients a few real seconds
    // to fetch the final state, and a scaled clock would leave the follower too little.
    daemon_.emplace("user", std::vector<std::string>{}, DaemonUnderTest::Time::Real);
    environment_ = daemon_->environment();
    environment_.insert(environment_.end(), {"STOVANE_POWER=none", "PATH=/usr/bin:/bin"});
    for (const std::string& entry : environment_) {
      const auto equals = entry.find('=');
      commandEnv_[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    fs::create_directories(dir_.file("src"));
    fs::create_directories(dir_.file("dst"));
    writeTextFile(dir_.file("src/data.bin"), std::string(kDataSize, 'd'));
    writeTextFile(dir_.file("prep.sh"), kPrep);  // not executable: run through /bin/sh
    writeTextFile(dir_.file("post.sh"), std::string("#!/bin/sh\n") + kPost);
    chmod(dir_.file("post.sh").c_str(), 0700);
    script_ = dir_.file("Agent.stovane");
    CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", "Agent", "--source", dir_.file("src"),
                                     "--dest", dir_.file("dst"), "--before", dir_.file("prep.sh"), "--after",
                                     dir_.file("post.sh"), "--run-as-root", "-o", script_});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
  }

  void TearDown() override {
    if (agent_) {
      agent_->terminate();
      std::optional<ChildProcess::ExitStatus> ended = agent_->waitFor(milliseconds(5000));
      EXPECT_TRUE(ended && ended->exitCode == 0) << "the agent did not end cleanly on SIGTERM";
    }
    daemon_.reset();
  }

  void startAgent(std::vector<std::string> extraEnvironment = {}) {
    ChildProcess::Options options;
    options.argv = {builtProgram("stovane"), "agent"};
    options.environment = environment_;
    options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    options.out = ChildProcess::Stream::file(dir_.file("agent.out"));
    options.err = ChildProcess::Stream::file(dir_.file("agent.err"));
    agent_.emplace(ChildProcess::start(options));
  }

  CommandResult runFollowed() { return runCommand({builtProgram("stovane"), "run", script_, "--follow"}, commandEnv_); }

  std::optional<DaemonUnderTest> daemon_;
  std::vector<std::string> environment_;
  std::map<std::string, std::string> commandEnv_;
  TestTempDir dir_;
  std::string script_;
  std::optional<ChildProcess> agent_;
};

TEST_F(StovaneAgentTest, RunsThePreparationBeforeAnythingIsCopiedAndThePostProgramOnTheCompleteCopy) {
  startAgent();
  CommandResult run = runFollowed();
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err << readTextFile(dir_.file("agent.err"));
  EXPECT_NE(run.out.find("Waiting for the agent to run " + dir_.file("prep.sh")), std::string::npos) << run.out;

  ASSERT_TRUE(fs::exists(dir_.file("prep.record"))) << readTextFile(dir_.file("agent.err"));
  EXPECT_EQ(readTextFile(dir_.file("prep.record")), script_ + "\n" + dir_.file("dst") + "\nempty\n");
  ASSERT_TRUE(fs::exists(dir_.file("post.record"))) << readTextFile(dir_.file("agent.err"));
  EXPECT_EQ(std::stoul(readTextFile(dir_.file("post.record"))), kDataSize);
  EXPECT_EQ(fs::file_size(dir_.file("dst/src/data.bin")), kDataSize);
}

TEST_F(StovaneAgentTest, AFailingPreparationEndsTheRunWith4000AndNothingIsCopied) {
  startAgent({"PREP_STATUS=5"});
  CommandResult run = runFollowed();
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("4000"), std::string::npos) << run.out << run.err;

  EXPECT_NE(readTextFile(dir_.file("agent.out")).find("answered 5"), std::string::npos)
      << readTextFile(dir_.file("agent.out"));
  EXPECT_TRUE(fs::is_empty(dir_.file("dst")));
  EXPECT_FALSE(fs::exists(dir_.file("post.record")));
}

}  // namespace

// Following and steering a real backup from the command line: the user's daemon starts the engine
// on a script with one large file; "stovane run --follow" shows the run to its end while "stovane
// pause", "resume", "skip" and "stop" act on it through the engine's port.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "Paths.h"
#include "QarvEngineUIController.h"
#include "ScopedEnv.h"
#include "StovaneRunProgress.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// Large enough that the copy lasts a few seconds even from the page cache, so the commands land
// mid-copy.
const std::uintmax_t kLargeFileSize = 4ull << 30;

class StovaneFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's own time: at the end of a run it gives its clients a few real seconds to fetch
    // the final state.
    daemon_.emplace("user", std::vector<std::string>{}, DaemonUnderTest::Time::Real);
    environment_ = daemon_->environment();
    environment_.push_back("PATH=/usr/bin:/bin");
    for (const std::string& entry : environment_) {
      const auto equals = entry.find('=');
      commandEnv_[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    env_.set("STOVANE_ROOT", daemon_->root()).set("STOVANE_MODE", "user");
    engine_.emplace(Paths(Paths::Mode::User), "test");
    fs::create_directories(dir_.file("src"));
    fs::create_directories(dir_.file("dst"));
    writeTextFile(dir_.file("src/a-small.txt"), "small");
    // Real data: a copy keeps the holes of a sparse file and would take no time.
    std::ofstream big(dir_.file("src/big.bin"), std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (std::uintmax_t written = 0; written < kLargeFileSize; written += block.size()) big << block;
    script_ = dir_.file("Large.stovane");
    CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", "Large", "--source", dir_.file("src"),
                                     "--dest", dir_.file("dst"), "--run-as-root", "-o", script_});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
  }

  // "stovane ARGS..." in the background, its output in a file, its standard input a pipe.
  ChildProcess startStovane(std::vector<std::string> args, const std::string& outputFile) {
    ChildProcess::Options options;
    options.argv = {builtProgram("stovane")};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = environment_;
    options.in = ChildProcess::Stream::pipe();
    options.out = ChildProcess::Stream::file(outputFile);
    options.err = ChildProcess::Stream::appendTo(dir_.file("stovane.err"));
    return ChildProcess::start(options);
  }

  CommandResult stovane(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), builtProgram("stovane"));
    return runCommand(args, commandEnv_, input);
  }

  // Polls the engine's update until `wanted` holds for it; the last progress read.
  StovaneRunProgress waitForUpdate(const std::function<bool(const PlistDict&)>& wanted,
                                   milliseconds timeout = milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (auto update = engine_->update(); update && wanted(*update)) return StovaneRunProgress::fromUpdate(*update);
      } catch (const std::exception&) {
        // the engine is not up yet
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    ADD_FAILURE() << "the engine never sent the update waited for";
    return {};
  }

  // Complete copies of a source file anywhere in the destination (where versions put them).
  int copiesIn(const std::string& folder, const std::string& name) {
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().filename() == name &&
          entry.file_size() == fs::file_size(dir_.file("src/" + name)))
        ++count;
    return count;
  }

  static bool copyingBigFile(const PlistDict& update) {
    const PlistValue& action = PlistValue(update).get("currentAction", PlistValue());
    return action.get("sourceName", PlistValue()).stringOr("") == "big.bin" &&
           action.get("trueSizeCopied", PlistValue()).integerOr(0) > 0;
  }

  ~StovaneFollowTest() override {
    daemon_.reset();
  }

  std::optional<DaemonUnderTest> daemon_;
  std::vector<std::string> environment_;
  ScopedEnv env_;
  TestTempDir dir_;
  std::map<std::string, std::string> commandEnv_;
  std::string script_;
  std::optional<QarvEngineUIController> engine_;
};

TEST_F(StovaneFollowTest, PauseFreezesTheRunResumeContinuesAndSkipAbandonsTheLargeFile) {
  ChildProcess follower = startStovane({"run", script_, "--follow"}, dir_.file("follow.out"));
  waitForUpdate(copyingBigFile);

  CommandResult paused = stovane({"pause"});
  EXPECT_EQ(paused.exitStatus, 0) << paused.err;
  StovaneRunProgress frozen = waitForUpdate([](const PlistDict& update) {
    return StovaneRunProgress::fromUpdate(update).paused;
  });
  // The pause takes hold once the chunk being copied is written: the bytes settle, then stay.
  for (int reading = 0; reading < 30; ++reading) {
    std::this_thread::sleep_for(milliseconds(300));
    const StovaneRunProgress next = waitForUpdate([](const PlistDict&) { return true; });
    if (next.bytesDone == frozen.bytesDone) break;
    frozen = next;
  }
  std::this_thread::sleep_for(milliseconds(1500));
  const StovaneRunProgress stillFrozen = waitForUpdate([](const PlistDict&) { return true; });
  EXPECT_EQ(stillFrozen.bytesDone, frozen.bytesDone);
  EXPECT_TRUE(stillFrozen.paused);
  EXPECT_LT(frozen.bytesDone, frozen.bytesTotal);

  CommandResult resumed = stovane({"resume"});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  waitForUpdate([&](const PlistDict& update) {
    const StovaneRunProgress progress = StovaneRunProgress::fromUpdate(update);
    return !progress.paused && progress.bytesDone > frozen.bytesDone;
  });

  // Skipped while paused again, so the large file is surely still being copied when the skip lands.
  EXPECT_EQ(stovane({"pause"}).exitStatus, 0);
  waitForUpdate([](const PlistDict& update) { return StovaneRunProgress::fromUpdate(update).paused; });
  CommandResult skipped = stovane({"skip"});
  EXPECT_EQ(skipped.exitStatus, 0) << skipped.err;
  auto status = follower.waitFor(milliseconds(120000));
  ASSERT_TRUE(status) << "the run did not end";

  const std::string shown = readTextFile(dir_.file("follow.out"));
  // The engine counts the abandoned file as a failed item: finished, with one failure (status 3).
  EXPECT_EQ(status->exitCode, 3) << shown << readTextFile(dir_.file("stovane.err"));
  EXPECT_NE(shown.find("paused"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The run finished; 1 item failed."), std::string::npos) << shown;
  // While the large file is copied the share done only grows (skipping it then takes its
  // abandoned bytes out of the figures), and every item ended.
  std::vector<int> shares;
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);)
    if (auto percent = line.find("%  ");
        percent != std::string::npos && percent <= 3 && line.find("Copy \"big.bin\"") != std::string::npos)
      shares.push_back(std::stoi(line.substr(0, percent)));
  ASSERT_GE(shares.size(), 3u) << shown;
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << shown;
  EXPECT_NE(shown.find("3/3 items (1 error)"), std::string::npos) << shown;
  // The skipped file was abandoned; the small one was copied.
  EXPECT_EQ(copiesIn(dir_.file("dst"), "big.bin"), 0);
  EXPECT_EQ(copiesIn(dir_.file("dst"), "a-small.txt"), 1);
}

TEST_F(StovaneFollowTest, StopAsksForConfirmationAndEndsTheRunWithError5000) {
  ChildProcess follower = startStovane({"run", script_, "--follow"}, dir_.file("follow.out"));
  waitForUpdate(copyingBigFile);
  ChildProcess jsonFollower = startStovane({"follow", "--json"}, dir_.file("follow.json"));

  CommandResult stopped = stovane({"stop"}, "1\n");
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.out << stopped.err;
  EXPECT_NE(stopped.out.find("Do you want to stop the running script? (alert 30013)"), std::string::npos)
      << stopped.out;
  EXPECT_NE(stopped.out.find("Answer with 1 (Stop), 2 (Continue)"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("The run was stopped"), std::string::npos) << stopped.out;

  auto status = follower.waitFor(milliseconds(60000));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string shown = readTextFile(dir_.file("follow.out"));
  EXPECT_EQ(status->exitCode, 1) << shown;
  EXPECT_NE(shown.find("Do you want to stop the running script?"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The run was stopped (error 5000)"), std::string::npos) << shown;

  auto jsonStatus = jsonFollower.waitFor(milliseconds(60000));
  ASSERT_TRUE(jsonStatus);
  EXPECT_EQ(jsonStatus->exitCode, 1);
  // Every line is a JSON object, the last one the outcome.
  CommandResult parsed =
      runCommand({"/usr/bin/python3", "-c",
                  "import json,sys\n"
                  "lines=[json.loads(l) for l in open(sys.argv[1])]\n"
                  "assert all(isinstance(l, dict) for l in lines)\n"
                  "assert any('statistics' in l for l in lines)\n"
                  "print(lines[-1]['outcome']['outcome'], lines[-1]['outcome']['error'])\n",
                  dir_.file("follow.json")});
  EXPECT_EQ(parsed.exitStatus, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "stopped 5000\n");
}

TEST_F(StovaneFollowTest, CommandsWithoutARunSayThereIsNone) {
  for (const char* command : {"follow", "pause", "resume", "skip", "stop"}) {
    CommandResult result = stovane({command});
    EXPECT_EQ(result.exitStatus, 1) << command;
    EXPECT_NE(result.err.find("no run is going"), std::string::npos) << command << ": " << result.err;
  }
}

}  // namespace

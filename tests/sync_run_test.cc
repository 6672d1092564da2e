// Two-way synchronisation as a user runs it: a pair of folders on a freshly made ext4 image, a
// script made with "stovane new sync", runs through the real daemon and engine, and the trees both
// sides hold afterwards. Covers the first synchronisation, changes on either side, moves, deletions,
// conflicts answered from the follow view or from "stovane conflicts", conflicts nobody answers, a
// run stopped half-way and inode numbers the file system hands out again.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "ChildProcess.h"
#include "DaemonUnderTest.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const char* const kDatabaseName = ".QvSyncDB";
const char* const kBallast = "ballast";

// Relative path -> contents of every file under a folder ("path/" for a folder), databases left out.
using Tree = std::map<std::string, std::string>;

// A database file's identity and last change: equal stamps mean it was not rewritten.
using Stamps = std::map<std::string, std::pair<ino_t, std::int64_t>>;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Sets a file's modification time `secondsAgo` seconds back from now.
void setAge(const std::string& path, int secondsAgo) {
  const timespec now{time(nullptr) - secondsAgo, 0};
  const timespec times[2] = {now, now};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool waitFor(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A pair of folders L and R on an ext4 image of the test's own, mounted for the test, a system
// daemon as root on real time but with its waits (the conflict question's included) shortened
// tenfold, and the commands to make and run synchronisation scripts of the pair.
class SyncPairTest : public testing::Test {
 protected:
  static constexpr const char* kTimeScale = "0.1";
  // The conflict question's 60 seconds, shortened.
  static constexpr milliseconds kConflictWait{6000};

  void SetUp() override {
    if (!loopDevicesUsable()) GTEST_SKIP() << "a loop-mounted image and the system daemon need root";
    chmod(dir_.path().c_str(), 0755);
    const std::string image = dir_.file("pair.img");
    // Inodes for twice the 10,000 files of the largest case and their databases.
    CommandResult made = runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-N", "32768", image, "512M"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    mountPoint_ = dir_.file("mnt");
    fs::create_directories(mountPoint_);
    CommandResult mounted = runCommand({"/usr/bin/mount", "-o", "loop", image, mountPoint_});
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err;
    mounted_ = true;
    fs::create_directories(right(""));
    // Unchanged files, so that the few deletions of a case stay under the share of deletions the
    // engine asks to confirm.
    for (int i = 0; i < 40; ++i) put(left(std::string(kBallast) + "/" + std::to_string(i)), "unchanged", 600);
    daemon_.emplace("system", std::vector<std::string>{std::string("STOVANE_TIME_SCALE=") + kTimeScale},
                    DaemonUnderTest::Time::Real);
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
    for (const auto& [name, value] : daemon_->environmentVariables()) env_[name] = value;
    env_["PATH"] = "/usr/bin:/bin";
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << readTextFile(daemon_->logFile());
    daemon_.reset();
    if (mounted_ && runCommand({"/usr/bin/umount", mountPoint_}).exitStatus != 0)
      runCommand({"/usr/bin/umount", "-l", mountPoint_});
  }

  std::string left(const std::string& relative) const { return mountPoint_ + "/L/" + relative; }
  std::string right(const std::string& relative) const { return mountPoint_ + "/R/" + relative; }

  // Writes `relative` under a side (folders made as needed), `secondsAgo` old.
  static void put(const std::string& path, const std::string& contents, int secondsAgo = 0) {
    fs::create_directories(fs::path(path).parent_path());
    writeTextFile(path, contents);
    if (secondsAgo > 0) setAge(path, secondsAgo);
  }

  static Tree tree(const std::string& root) {
    Tree found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string relative = fs::relative(entry.path(), root).string();
      if (entry.path().filename() == kDatabaseName || relative.starts_with(kBallast)) continue;
      found[entry.is_directory() ? relative + "/" : relative] = entry.is_directory() ? "" : readTextFile(entry.path());
    }
    return found;
  }

  Stamps databases() const {
    Stamps found;
    for (const std::string& root : {left(""), right("")})
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() != kDatabaseName) continue;
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        found[entry.path().string()] = {st.st_ino, nanoseconds(st.st_mtim)};
      }
    return found;
  }

  // "stovane new sync NAME -s L -d R EXTRA..."; the script file.
  std::string script(const std::string& name, const std::vector<std::string>& extra = {}) {
    const std::string file = dir_.file(name + ".stovane");
    std::vector<std::string> argv = {builtProgram("stovane"), "new", "sync", name, "-s", left(""), "-d", right(""),
                                     "-o", file};
    argv.insert(argv.end(), extra.begin(), extra.end());
    CommandResult made = runCommand(argv);
    EXPECT_EQ(made.exitStatus, 0) << made.out << made.err;
    return file;
  }

  CommandResult stovane(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), builtProgram("stovane"));
    return runCommand(args, env_, input);
  }

  // "stovane run FILE" to its end, which must be `status`.
  CommandResult run(const std::string& file, int status = 0) {
    CommandResult result = stovane({"run", file});
    EXPECT_EQ(result.exitStatus, status) << result.out << result.err;
    return result;
  }

  // The planned actions of a preview that stops at its table.
  std::string plan(const std::string& file) {
    CommandResult preview = stovane({"run", file, "--preview"});
    const auto table = preview.out.find("Planned actions:");
    EXPECT_NE(table, std::string::npos) << preview.out << preview.err;
    return table == std::string::npos ? "" : preview.out.substr(table);
  }

  // "stovane ARGS..." in the background, its output in NAME.out, its standard input a pipe.
  ChildProcess startStovane(std::vector<std::string> args, const std::string& name) {
    args.insert(args.begin(), builtProgram("stovane"));
    return startInBackground(args, env_, dir_.file(name));
  }

  std::string output(const std::string& name) const {
    return readTextFile(dir_.file(name + ".out")) + readTextFile(dir_.file(name + ".err"));
  }

  static void type(ChildProcess& child, const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(child.stdinPipe(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The exit status of a background command, once it ended (-1 when it did not within a minute).
  static int ended(ChildProcess& child) {
    const std::optional<ChildProcess::ExitStatus> status = child.waitFor(milliseconds(60000));
    if (!status) {
      child.kill();
      child.wait();
      return -1;
    }
    return status->exited() ? status->exitCode : 128 + status->signal;
  }

  // Three files changed on both sides since a first synchronisation: the left one newer for
  // c1 and c3, the right one for c2.
  void threeConflicts() {
    for (const char* name : {"c1.txt", "c2.txt", "c3.txt"}) put(left(name), "original", 600);
    run(script("First"));
    put(left("c1.txt"), "c1 left, newer", 10);
    put(right("c1.txt"), "c1 right", 100);
    put(left("c2.txt"), "c2 left", 100);
    put(right("c2.txt"), "c2 right, newer", 10);
    put(left("c3.txt"), "c3 left, newer", 10);
    put(right("c3.txt"), "c3 right", 100);
  }

  TestTempDir dir_;
  std::string mountPoint_;
  bool mounted_ = false;
  std::optional<DaemonUnderTest> daemon_;
  std::map<std::string, std::string> env_;
};

TEST_F(SyncPairTest, ChangesOnEitherSideReachTheOtherAndTheNextRunHasNothingToDo) {
  put(left("edit-left.txt"), "one", 600);
  put(left("edit-right.txt"), "two", 600);
  put(left("to-rename.txt"), "renamed on the left, edited on the right", 600);
  put(left("delete-left.txt"), "deleted on the left, unchanged on the right", 600);
  put(left("docs/plan.txt"), "plan", 600);
  put(right("only-right.txt"), "came from the right", 600);
  const std::string file = script("Pair");

  // First synchronisation: each side gets what only the other had.
  run(file);
  const Tree first = {{"edit-left.txt", "one"},
                      {"edit-right.txt", "two"},
                      {"to-rename.txt", "renamed on the left, edited on the right"},
                      {"delete-left.txt", "deleted on the left, unchanged on the right"},
                      {"docs/", ""},
                      {"docs/plan.txt", "plan"},
                      {"only-right.txt", "came from the right"}};
  EXPECT_EQ(tree(left("")), first);
  EXPECT_EQ(tree(right("")), first);
  EXPECT_FALSE(databases().empty()) << "the pair's database was written";

  put(left("edit-left.txt"), "one, edited on the left", 5);
  put(right("edit-right.txt"), "two, edited on the right", 5);
  const ino_t renamedInode = inodeOf(right("to-rename.txt"));
  fs::rename(left("to-rename.txt"), left("renamed.txt"));
  put(right("to-rename.txt"), "edited on the right", 5);
  fs::remove(left("delete-left.txt"));
  put(left("docs/new.txt"), "new in a folder", 5);

  // The rename is repeated on the right, keeping the right's file, whose edit then goes left.
  const std::string planned = plan(file);
  EXPECT_EQ(occurrences(planned, "\n  move  "), 1u) << planned;
  EXPECT_EQ(occurrences(planned, "\n  replace back  "), 2u) << planned;
  EXPECT_EQ(planned.find("conflict"), std::string::npos) << planned;
  run(file);
  const Tree second = {{"edit-left.txt", "one, edited on the left"},
                       {"edit-right.txt", "two, edited on the right"},
                       {"renamed.txt", "edited on the right"},
                       {"docs/", ""},
                       {"docs/plan.txt", "plan"},
                       {"docs/new.txt", "new in a folder"},
                       {"only-right.txt", "came from the right"}};
  EXPECT_EQ(tree(left("")), second);
  EXPECT_EQ(tree(right("")), second);
  EXPECT_EQ(inodeOf(right("renamed.txt")), renamedInode) << "moved, not copied anew";

  // Nothing changed since: nothing is planned and no database is written again.
  const Stamps before = databases();
  const std::string idle = plan(file);
  EXPECT_NE(idle.find("  (none)\n"), std::string::npos) << idle;
  run(file);
  EXPECT_EQ(databases(), before);
  EXPECT_EQ(tree(left("")), second);
  EXPECT_EQ(tree(right("")), second);
}

TEST_F(SyncPairTest, AnItemDeletedOnOneSideAndEditedOnTheOtherIsAConflict) {
  put(left("keep-source.txt"), "keep", 600);
  put(left("keep-dest.txt"), "keep", 600);
  put(left("no-delete.txt"), "unchanged", 600);
  put(left("folder/edited.txt"), "edited on the right", 600);
  put(left("folder/unchanged.txt"), "unchanged", 600);
  const std::string file = script("Pair");
  run(file);

  // Deleted at the destination, edited at the source: the source's version is kept by one answer
  // and the deletion by the other; a preview leaves both undecided.
  fs::remove(right("keep-source.txt"));
  fs::remove(right("keep-dest.txt"));
  put(left("keep-source.txt"), "edited at the source", 5);
  put(left("keep-dest.txt"), "edited at the source", 5);
  const std::string planned = plan(file);
  EXPECT_EQ(occurrences(planned, "\n  conflict  "), 2u) << planned;
  EXPECT_NE(planned.find(left("keep-source.txt")), std::string::npos) << planned;

  ChildProcess follow = startStovane({"run", file, "--follow"}, "answers");
  for (int answered = 0; answered < 2; ++answered) {
    std::string shown;
    const auto asked = [&] { return occurrences(shown = output("answers"), "Conflict: ") > std::size_t(answered); };
    ASSERT_TRUE(waitFor(asked, milliseconds(30000))) << shown;
    const std::string latest = shown.substr(shown.rfind("Conflict: "));
    EXPECT_NE(latest.find("destination: deleted"), std::string::npos) << latest;
    type(follow, latest.find("keep-source.txt") < latest.find('\n') ? "source" : "dest");
  }
  EXPECT_EQ(ended(follow), 0) << output("answers");
  EXPECT_EQ(readTextFile(right("keep-source.txt")), "edited at the source");
  EXPECT_FALSE(fs::exists(left("keep-dest.txt"))) << "the user's own answer deletes";
  EXPECT_FALSE(fs::exists(right("keep-dest.txt")));

  // Never deleting: what was deleted on one side comes back from the other.
  fs::remove(left("no-delete.txt"));
  run(script("Keeper", {"--no-delete"}));
  EXPECT_EQ(readTextFile(left("no-delete.txt")), "unchanged");

  // A folder deleted at the source while one file in it was edited at the destination: a
  // conflict (left undecided here), and the folder stays with the edited file.
  fs::remove_all(left("folder"));
  put(right("folder/edited.txt"), "edited at the destination", 5);
  CommandResult later = run(script("Later", {"--conflicts", "later"}), 3);
  EXPECT_NE(later.out.find("1 conflict was left undecided"), std::string::npos) << later.out;
  EXPECT_NE(later.out.find(left("folder")), std::string::npos) << later.out;
  EXPECT_EQ(readTextFile(right("folder/edited.txt")), "edited at the destination");
  EXPECT_FALSE(fs::exists(left("folder")));
}

TEST_F(SyncPairTest, AnInodeHandedOutAgainIsNoMove) {
  put(left("A"), "a", 600);
  const std::string file = script("Pair");
  const std::string dest = script("Dest", {"--conflicts", "dest"});
  run(file);

  // Deletes `gone` and makes `made` (another size) until the file system gives it the freed
  // inode; the run must copy the new file and delete the old one, not rename it.
  auto replace = [&](const std::string& gone, const std::string& made, const std::string& runFile) {
    const ino_t freed = inodeOf(left(gone));
    fs::remove(left(gone));
    for (int attempt = 0; attempt < 50 && inodeOf(left(made)) != freed; ++attempt) {
      fs::remove(left(made));
      put(left(made), std::string(made == "B" ? 20 : 40, made[0]));
    }
    ASSERT_EQ(inodeOf(left(made)), freed) << "ext4 did not hand the inode out again";
    const std::string planned = plan(runFile);
    EXPECT_EQ(planned.find("\n  move"), std::string::npos) << planned;
    run(runFile);
    const Tree expected = {{made, readTextFile(left(made))}};
    EXPECT_EQ(tree(left("")), expected);
    EXPECT_EQ(tree(right("")), expected);
  };
  replace("A", "B", file);
  replace("B", "C", dest);
}

TEST_F(SyncPairTest, ARunStoppedDuringTheCopyLeavesNothingToDeleteAfterwards) {
  const std::string file = script("Pair");
  run(file);
  const int kFiles = 10000;
  const std::string block(4096, 'x');
  for (int i = 0; i < kFiles; ++i) put(left("new/" + std::to_string(i)), block);

  ChildProcess stopped = startStovane({"run", file}, "stopped");
  auto copied = [&] {
    std::error_code error;
    int count = 0;
    for (auto entry = fs::directory_iterator(right("new"), error); !error && entry != fs::directory_iterator();
         entry.increment(error))
      count += entry->path().filename() == kDatabaseName ? 0 : 1;
    return count;
  };
  ASSERT_TRUE(waitFor([&] { return copied() >= 100; }, milliseconds(60000))) << output("stopped");
  CommandResult stop = stovane({"stop", "--yes"});
  EXPECT_EQ(stop.exitStatus, 0) << stop.out << stop.err;
  EXPECT_EQ(ended(stopped), 1) << output("stopped");
  EXPECT_LT(copied(), kFiles) << "the stop came after the copy";

  // The files never copied are new at the source, not deleted at the destination: even the
  // answer "destination's version for all" copies them.
  run(script("Dest", {"--conflicts", "dest"}));
  EXPECT_EQ(copied(), kFiles);
  EXPECT_EQ(tree(left("")), tree(right("")));
  EXPECT_EQ(tree(left("")).size(), static_cast<std::size_t>(kFiles + 1)) << "new/ and its files";
  const std::string idle = plan(file);
  EXPECT_NE(idle.find("  (none)\n"), std::string::npos) << idle;
}

TEST_F(SyncPairTest, NewerForAllSettlesTheRestWithoutAsking) {
  threeConflicts();
  ChildProcess follow = startStovane({"run", script("Ask"), "--follow"}, "newer");
  ASSERT_TRUE(waitFor([&] { return output("newer").find("Answer with one word:") != std::string::npos; },
                      milliseconds(30000)))
      << output("newer");
  const std::string shown = output("newer");
  EXPECT_NE(shown.find("(newer)"), std::string::npos) << shown;
  for (const char* word : {"source", "dest", "source-all", "dest-all", "newer-all", "older-all", "later"})
    EXPECT_NE(shown.find(std::string("\n  ") + word + " "), std::string::npos) << word;
  type(follow, "newer-all");
  EXPECT_EQ(ended(follow), 0) << output("newer");
  EXPECT_EQ(occurrences(output("newer"), "Conflict: "), 1u) << output("newer");
  const Tree newer = {{"c1.txt", "c1 left, newer"}, {"c2.txt", "c2 right, newer"}, {"c3.txt", "c3 left, newer"}};
  EXPECT_EQ(tree(left("")), newer);
  EXPECT_EQ(tree(right("")), newer);
}

TEST_F(SyncPairTest, ConflictsAreAnsweredFromASecondTerminal) {
  threeConflicts();
  const std::string ask = script("Ask");
  ChildProcess running = startStovane({"run", ask}, "run");
  // From the second terminal once the run is going.
  auto runGoing = [&] { return stovane({"status"}).out.find("engine: a run is going") != std::string::npos; };
  ASSERT_TRUE(waitFor(runGoing, milliseconds(30000)));
  ChildProcess answering = startStovane({"conflicts", "--answer", "source"}, "conflicts");
  EXPECT_EQ(ended(running), 0) << output("run");
  EXPECT_EQ(ended(answering), 0) << output("conflicts");
  // "source" holds for one item: each conflict was asked and answered.
  EXPECT_EQ(occurrences(output("conflicts"), "Answered source: c"), 3u) << output("conflicts");
  const Tree source = {{"c1.txt", "c1 left, newer"}, {"c2.txt", "c2 left"}, {"c3.txt", "c3 left, newer"}};
  EXPECT_EQ(tree(left("")), source);
  EXPECT_EQ(tree(right("")), source);

  // Without --answer the command shows the conflict and sends the word typed for it.
  for (const char* name : {"c1.txt", "c2.txt", "c3.txt"}) {
    put(left(name), "left again", 100);
    put(right(name), "right again", 10);
  }
  ChildProcess again = startStovane({"run", ask}, "again");
  ASSERT_TRUE(waitFor(runGoing, milliseconds(30000)));
  ChildProcess typing = startStovane({"conflicts"}, "typing");
  ASSERT_TRUE(waitFor([&] { return output("typing").find("Answer with one word:") != std::string::npos; },
                      milliseconds(30000)))
      << output("typing");
  type(typing, "dest-all");
  EXPECT_EQ(ended(again), 0) << output("again");
  EXPECT_EQ(ended(typing), 0) << output("typing");
  EXPECT_NE(output("typing").find("1 conflict answered here"), std::string::npos) << output("typing");
  const Tree destination = {{"c1.txt", "right again"}, {"c2.txt", "right again"}, {"c3.txt", "right again"}};
  EXPECT_EQ(tree(left("")), destination);
  EXPECT_EQ(tree(right("")), destination);
}

TEST_F(SyncPairTest, UnansweredConflictsAreLeftUndecidedAndListed) {
  threeConflicts();
  const Tree leftBefore = tree(left(""));
  const Tree rightBefore = tree(right(""));
  ChildProcess follow = startStovane({"run", script("Ask"), "--follow"}, "unanswered");
  // A second follower, started while the question waits, tells the same end.
  ASSERT_TRUE(waitFor([&] { return output("unanswered").find("Conflict: ") != std::string::npos; },
                      milliseconds(30000)))
      << output("unanswered");
  ChildProcess watcher = startStovane({"follow"}, "watcher");
  EXPECT_EQ(ended(follow), 3) << output("unanswered");
  EXPECT_EQ(ended(watcher), 3) << output("watcher");
  for (const char* name : {"unanswered", "watcher"}) {
    SCOPED_TRACE(name);
    const std::string shown = output(name);
    // Asked once; the time-out answered that one and all later ones "later".
    EXPECT_EQ(occurrences(shown, "Conflict: "), 1u) << shown;
    EXPECT_NE(shown.find("3 conflicts were left undecided"), std::string::npos) << shown;
    for (const char* item : {"c1.txt", "c2.txt", "c3.txt"})
      EXPECT_NE(shown.find(left(item)), std::string::npos) << item;
  }
  EXPECT_EQ(tree(left("")), leftBefore);
  EXPECT_EQ(tree(right("")), rightBefore);
}

}  // namespace

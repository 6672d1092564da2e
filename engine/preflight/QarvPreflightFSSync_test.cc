// The synchronisation comparison on real folders: both sides start as a finished synchronisation
// (equal items, databases written from them), each scenario changes the trees, and the plan is
// read from the action queue.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "PreflightTestRun.h"
#include "QarvFd.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvObjectAction.h"
#include "QarvObjectActionSetDirInfo.h"
#include "QarvPreflightFSSync.h"
#include "QarvSynchronizeScript.h"
#include "QarvUtilFilterController.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Dates set to this hour-old moment mark the state of the last synchronisation; edits made now
// differ from it by far more than a second.
const auto kLastSync = fs::file_time_type::clock::now() - std::chrono::hours(1);

// Sets the modification time after writing, since the write itself stamps the current time; parent
// folders are created as needed.
void write(const fs::path& path, const std::string& text, fs::file_time_type when) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::last_write_time(path, when);
}

// The new text is longer than every seeded text, so an edited file differs from its record in size
// as well as in date.
void edit(const fs::path& path) { write(path, "edited, and longer than before", fs::file_time_type::clock::now()); }

// Records the folder pair as the end of a synchronisation would: one record per name from the
// items now on disk.
void recordPair(const fs::path& left, const fs::path& right) {
  auto leftFolder = QarvLocalFSObjectInfo::createWithPath(left.string());
  auto rightFolder = QarvLocalFSObjectInfo::createWithPath(right.string());
  std::vector<QarvFSObjectRef> lefts, rights;
  leftFolder->getDirectoryContent(lefts, true, nullptr);
  rightFolder->getDirectoryContent(rights, true, nullptr);
  QarvSyncDatabase database;
  // Finds the item of that name in one side's listing by a linear search; none there gives
  // nullopt, which reaches calculate as a null side.
  auto sideOf = [](std::vector<QarvFSObjectRef>& items, const std::string& name) -> std::optional<QarvDBInfo::Side> {
    for (auto& item : items)
      if (item->getName() == name) return static_cast<QarvLocalFSObjectInfo*>(item.get())->catalogInfo();
    return std::nullopt;
  };
  // Both listings are walked so a name present on one side only still gets a record; a name on
  // both sides is computed twice from the same pair.
  for (auto* list : {&lefts, &rights}) {
    for (auto& item : *list) {
      const std::string& name = item->getName();
      if (name == QarvSyncDatabase::kFileName) continue;
      auto l = sideOf(lefts, name), r = sideOf(rights, name);
      database.set(name, QarvDBInfo::calculate(l ? &*l : nullptr, r ? &*r : nullptr));
    }
  }
  // The database is written into the right folder through a descriptor opened on that folder.
  QarvFd fd(::open(right.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  database.write(fd.get());
}

// A finished synchronisation of a.txt, b.txt, dir/c.txt and dir/d.txt.
void makeSynchronised(const fs::path& l, const fs::path& r) {
  // Both sides get identical content and the same date for every item.
  for (const fs::path& side : {l, r}) {
    write(side / "a.txt", "alpha", kLastSync);
    write(side / "b.txt", "bravo", kLastSync);
    write(side / "dir/c.txt", "charlie", kLastSync);
    write(side / "dir/d.txt", "delta", kLastSync);
  }
  // As the end of a run does: the inner pair's database first, then the folders' dates are set
  // back, then the outer pair is recorded.
  recordPair(l / "dir", r / "dir");
  // Creating the files and the inner database moved the folders' dates to now; setting them back
  // makes dir as old as its content before the outer pair records it.
  for (const fs::path& side : {l, r}) fs::last_write_time(side / "dir", kLastSync);
  recordPair(l, r);
}

// The file system stamps status changes with a clock that moves in ticks of a few milliseconds:
// a change made in the tick the database was written in would carry the very same time, which
// reads as "not after the synchronisation". Every case changes its items in a later tick.
void waitPastTheRecording(const fs::path& r) {
  // The database's modification time is the moment of recording; the probe's status-change time
  // comes from the clock that stamps later changes.
  struct stat recorded {};
  ASSERT_EQ(::stat((r / ".QvSyncDB").c_str(), &recorded), 0);
  const fs::path probe = r.parent_path() / "clock-tick";
  // Rewrites the probe, sleeping 1 ms between tries, until its status-change time is strictly
  // later, comparing nanoseconds when the seconds are equal.
  for (;;) {
    std::ofstream(probe) << "tick";
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec > recorded.st_mtim.tv_sec ||
        (now.st_ctim.tv_sec == recorded.st_mtim.tv_sec && now.st_ctim.tv_nsec > recorded.st_mtim.tv_nsec))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The probe lives beside the trees, not in them, and is removed so it never enters a comparison.
  fs::remove(probe);
}

// The fixed reply to every conflict question; userChose false stands for a preset answer or an
// unanswered question, true for a choice made in this run.
struct Answer {
  std::int32_t code = QarvConflictAnswer::kUndecided;
  bool userChose = false;
};

// "Kind name" for every planned action but the folders' date and database updates, sorted.
std::vector<std::string> plan(PreflightTestRun& run) {
  std::vector<std::string> lines;
  for (QarvObjectAction* action : run.queue.snapshot()) {
    if (dynamic_cast<QarvObjectActionSetDirInfo*>(action)) continue;
    const std::string kind = action->getActionAttributedStringFileName();
    QarvFSObjectInfo* left = action->getInfoLeft();
    QarvFSObjectInfo* right = action->getInfoRight();
    // Items copied or created towards the left are named by their right side; otherwise the left
    // names the line unless the action has none.
    const bool towardsLeft = kind == "CopyLeft" || kind == "CreateDirLeft";
    const QarvFSObjectInfo* item = towardsLeft || !left ? right : left;
    std::string line = kind + " " + item->getName();
    // A move adds the right item's name, so "MoveRight a.txt -> z.txt" reads old name then new.
    if (kind.starts_with("Move")) line += " -> " + right->getName();
    lines.push_back(line);
  }
  // Sorted so that the order of the queue does not matter to the comparison.
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct SyncFixture : ::testing::Test {
  void SetUp() override {
    // Every case starts from a recorded synchronisation and changes the trees only after a later
    // clock tick.
    makeSynchronised(l, r);
    waitPastTheRecording(r);
  }

  std::vector<std::string> planWith(Answer answer = {}, bool doNotDelete = false) {
    return planIn(run, answer, doNotDelete);
  }

  std::vector<std::string> planIn(PreflightTestRun& target, Answer answer = {}, bool doNotDelete = false) {
    target.context.filters = &filters;
    // Each question records the name of the side that exists, preferring the left, and gets the
    // case's fixed answer.
    target.context.askConflict = [this, answer](QarvFSObjectInfo* left, QarvFSObjectInfo* right) {
      asked.push_back((left && left->exists() ? left : right)->getName());
      return QarvConflictAnswer{answer.code, answer.userChose};
    };
    // The roots' own dates are not what these cases are about.
    for (const fs::path& root : {l, r}) fs::last_write_time(root, kLastSync);
    auto source = QarvLocalFSObjectInfo::createWithPath(l.string());
    auto destination = QarvLocalFSObjectInfo::createWithPath(r.string());
    QarvPreflightFSSync preflight(source.get(), destination.get(), target.context, doNotDelete);
    preflight.run();
    // The plan is read only after the threads are stopped, and every case expects status 0.
    preflight.stopThreads();
    EXPECT_EQ(preflight.status(), 0);
    return plan(target);
  }

  TestTempDir tmp;
  fs::path l = fs::path(tmp.path()) / "L";
  fs::path r = fs::path(tmp.path()) / "R";
  QarvSynchronizeScript script{"sync"};
  QarvUtilFilterController filters{script};
  PreflightTestRun run;
  std::vector<std::string> asked;
};

using Lines = std::vector<std::string>;

struct Scenario {
  const char* name;
  std::function<void(const fs::path& l, const fs::path& r)> change;
  Answer answer;
  bool doNotDelete;
  Lines expected;
};

class SyncScenarios : public SyncFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(SyncScenarios, PlansTheExpectedActions) {
  GetParam().change(l, r);
  EXPECT_EQ(planWith(GetParam().answer, GetParam().doNotDelete), GetParam().expected);
}

constexpr Answer kUndecided{};
constexpr Answer kKeepSource{QarvConflictAnswer::kSourceThisOne, true};
constexpr Answer kKeepDestination{QarvConflictAnswer::kDestinationThisOne, true};
constexpr Answer kPresetDestination{QarvConflictAnswer::kDestinationForAll, false};

INSTANTIATE_TEST_SUITE_P(
    Table, SyncScenarios,
    ::testing::Values(
        Scenario{"Unchanged", [](auto&, auto&) {}, kUndecided, false, {}},
        Scenario{"EditedOnEachSide",
                 [](auto& l, auto& r) {
                   // Each side edits a different file, so each edit is copied over the unchanged
                   // other side.
                   edit(l / "a.txt");
                   edit(r / "dir/c.txt");
                 },
                 kUndecided, false, Lines{"OverwriteLeft c.txt", "OverwriteRight a.txt"}},
        Scenario{"EditedOnBothSidesIsAConflict",
                 [](auto& l, auto& r) {
                   // Both sides changed a.txt since the record, the right one a minute ago, so
                   // with no answer it stays a conflict.
                   edit(l / "a.txt");
                   write(r / "a.txt", "other", fs::file_time_type::clock::now() - std::chrono::minutes(1));
                 },
                 kUndecided, false, Lines{"Conflict a.txt"}},
        Scenario{"RenamedHereEditedThere",
                 [](auto& l, auto& r) {
                   // The rename keeps node, size and date, so the vanished a.txt matches z.txt and
                   // is moved on the right; the right's edit then reaches the left under the new
                   // name.
                   fs::rename(l / "a.txt", l / "z.txt");
                   edit(r / "a.txt");
                 },
                 kUndecided, false, Lines{"MoveRight a.txt -> z.txt", "OverwriteLeft z.txt"}},
        Scenario{"DeletedHereUnchangedThere", [](auto& l, auto&) { fs::remove(l / "b.txt"); }, kUndecided, false,
                 Lines{"DeleteRight b.txt"}},
        Scenario{"DeletedThereUnchangedHereWithoutDeleting", [](auto&, auto& r) { fs::remove(r / "b.txt"); },
                 kUndecided, true, Lines{"CopyRight b.txt"}},
        Scenario{"ChangedHereDeletedThereKeepSource",
                 [](auto& l, auto& r) {
                   // The left changed, so the deletion on the right is not simply applied; the
                   // user's choice of the source copies b.txt back.
                   edit(l / "b.txt");
                   fs::remove(r / "b.txt");
                 },
                 kKeepSource, false, Lines{"CopyRight b.txt"}},
        Scenario{"ChangedHereDeletedThereKeepDestination",
                 [](auto& l, auto& r) {
                   // A user's choice of the destination confirms the deletion, so the edited left
                   // file goes.
                   edit(l / "b.txt");
                   fs::remove(r / "b.txt");
                 },
                 kKeepDestination, false, Lines{"DeleteLeft b.txt"}},
        Scenario{"ChangedHereDeletedThereInAPreview",
                 [](auto& l, auto& r) {
                   // With no answer, the deletion of a changed file stays a conflict.
                   edit(l / "b.txt");
                   fs::remove(r / "b.txt");
                 },
                 kUndecided, false, Lines{"Conflict b.txt"}},
        Scenario{"ChangedHereDeletedTherePresetNeverDeletes",
                 [](auto& l, auto& r) {
                   // A preset destination answer is not a user's choice, so the changed file is
                   // copied back instead of deleted.
                   edit(l / "b.txt");
                   fs::remove(r / "b.txt");
                 },
                 kPresetDestination, false, Lines{"CopyRight b.txt"}},
        Scenario{"SameSizeButStatusChangedAfterTheSynchronisation",
                 [](auto& l, auto& r) {
                   ::chmod((l / "b.txt").c_str(), 0600);
                   // The chmod just above keeps size and date but stamps a status change after the
                   // database, so b.txt no longer counts as unchanged and its deletion becomes a
                   // conflict.
                   fs::remove(r / "b.txt");
                 },
                 kUndecided, false, Lines{"Conflict b.txt"}},
        Scenario{"AttributesChangedOnBothSidesStayUndecided",
                 [](auto& l, auto& r) {
                   ::chmod((l / "a.txt").c_str(), 0600);
                   ::chmod((r / "a.txt").c_str(), 0640);
                 },
                 kUndecided, false, Lines{"IgnoreError a.txt"}},
        Scenario{"AttributesChangedOnBothSidesNewerForAllDoesNothing",
                 [](auto& l, auto& r) {
                   ::chmod((l / "a.txt").c_str(), 0600);
                   ::chmod((r / "a.txt").c_str(), 0640);
                 },
                 Answer{QarvConflictAnswer::kNewerForAll, false}, false, Lines{}},
        Scenario{"FolderDeletedUnchangedThere", [](auto& l, auto&) { fs::remove_all(l / "dir"); }, kUndecided,
                 false, Lines{"DeleteRight c.txt", "DeleteRight d.txt", "DeleteRight dir"}},
        Scenario{"FolderDeletedHereFileEditedThereStays",
                 [](auto& l, auto& r) {
                   // c.txt changed inside the deleted folder, so the folder check blocks the
                   // deletion; the preset answer copies the whole folder back, unchanged d.txt
                   // included.
                   fs::remove_all(l / "dir");
                   edit(r / "dir/c.txt");
                 },
                 kPresetDestination, false, Lines{"CopyLeft c.txt", "CopyLeft d.txt", "CreateDirLeft dir"}},
        Scenario{"FolderDeletedHereFileEditedThereTheUserDeletesIt",
                 [](auto& l, auto& r) {
                   // The user's choice of the source confirms the folder deletion, edited c.txt
                   // and all.
                   fs::remove_all(l / "dir");
                   edit(r / "dir/c.txt");
                 },
                 kKeepSource, false, Lines{"DeleteRight c.txt", "DeleteRight d.txt", "DeleteRight dir"}},
        Scenario{"FolderDeletedHereFileEditedThereInAPreview",
                 [](auto& l, auto& r) {
                   // Unanswered, the whole folder stands as one conflict rather than one per file.
                   fs::remove_all(l / "dir");
                   edit(r / "dir/c.txt");
                 },
                 kUndecided, false, Lines{"Conflict dir"}},
        Scenario{"SameNodeOtherSizeIsNoMove",
                 [](auto& l, auto&) {
                   // The node of the vanished a.txt, as a reused node would be, with another size.
                   fs::rename(l / "a.txt", l / "n.txt");
                   // The edit changes size and date, so the same node no longer counts as the same
                   // item: a copy and a deletion instead of a move.
                   edit(l / "n.txt");
                 },
                 kUndecided, false, Lines{"CopyRight n.txt", "DeleteRight a.txt"}}),
    [](const ::testing::TestParamInfo<Scenario>& scenario) { return std::string(scenario.param.name); });

TEST_F(SyncFixture, FirstSynchronisationDeletesNothingAndAsksAboutDifferences) {
  // Removing the right database and spoiling dir's leaves both pairs without a usable record.
  fs::remove(r / QarvSyncDatabase::kFileName);
  std::ofstream(r / "dir" / QarvSyncDatabase::kFileName) << "not a property list";
  fs::remove(l / "b.txt");        // would be a deletion with a database
  fs::remove(l / "dir/c.txt");
  edit(r / "a.txt");
  write(l / "new.txt", "new", kLastSync);
  // Removing c.txt changed dir's date; setting it back keeps dir itself out of the differences.
  fs::last_write_time(l / "dir", kLastSync);
  // Without a record, vanished files are copied back, the file new on the left goes across, and
  // only a.txt, which differs on both sides, is asked about.
  EXPECT_EQ(planWith(), (Lines{"Conflict a.txt", "CopyLeft b.txt", "CopyLeft c.txt", "CopyRight new.txt"}));
  EXPECT_EQ(asked, Lines{"a.txt"});
}

TEST_F(SyncFixture, ADatabaseOthersCouldHaveWrittenDeletesNothing) {
  ::chmod((r / QarvSyncDatabase::kFileName).c_str(), 0666);
  fs::remove(l / "b.txt");
  // With the database left writable by everyone, the missing b.txt is copied back rather than
  // deleted.
  EXPECT_EQ(planWith(), Lines{"CopyLeft b.txt"});
}

TEST_F(SyncFixture, ARecordOfOneSideOnlyMakesACopyNeverADeletion) {
  // e.txt was on the left only when the database was written: its copy never got across.
  write(l / "e.txt", "echo", kLastSync);
  // Recording again makes e.txt a record of the left side only.
  recordPair(l, r);
  // Even a preset destination answer does not delete e.txt, and no question is asked.
  EXPECT_EQ(planWith(kPresetDestination), Lines{"CopyRight e.txt"});
  EXPECT_TRUE(asked.empty());
}

TEST_F(SyncFixture, ANameThatIsNotUtf8IsReportedAndLeftAlone) {
  // The name holds a byte that is not valid UTF-8.
  write(l / "bad\xff.txt", "x", kLastSync);
  EXPECT_EQ(planWith(), Lines{"IgnoreError bad\xff.txt"});
  for (QarvObjectAction* action : run.queue.snapshot()) {
    if (action->getActionAttributedStringFileName() != "IgnoreError") continue;
    // Running the reported action yields its error, which must be the comparison failure code.
    action->run();
    ASSERT_TRUE(action->getError());
    EXPECT_EQ(action->getError()->getQarvErrorCode(), QarvErrorCompareFailed);
  }
}

TEST_F(SyncFixture, DotFilesAreAskedOnlyDesktopFilesGoByDate) {
  for (const char* name : {".profile", "._icon"}) {
    // Each file changed on both sides since the record, the left one five minutes newer.
    write(l / name, "left", fs::file_time_type::clock::now());
    write(r / name, "right side", fs::file_time_type::clock::now() - std::chrono::minutes(5));
  }
  // .profile is asked about and stays a conflict, while ._icon goes by date and the newer left
  // overwrites the right.
  EXPECT_EQ(planWith(), (Lines{"Conflict .profile", "OverwriteRight ._icon"}));
  EXPECT_EQ(asked, Lines{".profile"});
}

}  // namespace

namespace {

// Every file under `root` but the databases, with its content.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
  // Maps each path relative to root to the first line of its file, empty for folders, so two trees
  // compare by structure and content.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == QarvSyncDatabase::kFileName) continue;
    std::string content;
    if (entry.is_regular_file()) std::getline(std::ifstream(entry.path()), content);
    files[fs::relative(entry.path(), root).string()] = content;
  }
  return files;
}

TEST_F(SyncFixture, AfterTheRunBothSidesAgreeAndTheNextRunPlansNothing) {
  edit(l / "a.txt");
  edit(r / "b.txt");
  // c.txt leaves a folder that is then deleted: it is moved, and the folder goes after the move.
  fs::rename(l / "dir/c.txt", l / "c2.txt");
  fs::remove_all(l / "dir");
  write(r / "new/n.txt", "november", kLastSync);
  // The node of the right's c.txt before the run, to tell a move from a copy afterwards.
  struct stat moved {};
  ASSERT_EQ(::stat((r / "dir/c.txt").c_str(), &moved), 0);

  // d.txt alone remains in the vanished dir, so it and the folder are deleted on the right; a.txt
  // and b.txt flow in opposite directions and new/n.txt is created on the left.
  EXPECT_EQ(planWith(), (Lines{"CopyLeft n.txt", "CreateDirLeft new", "DeleteRight d.txt", "DeleteRight dir",
                               "MoveRight c.txt -> c2.txt", "OverwriteLeft b.txt", "OverwriteRight a.txt"}));
  run.copyInto(QarvLocalFSObjectInfo::createWithPath(r.string()));

  // Once the queued actions have run, both trees hold the same files with the same first lines.
  EXPECT_EQ(filesUnder(l), filesUnder(r));
  EXPECT_FALSE(fs::exists(r / "dir"));
  struct stat now {};
  ASSERT_EQ(::stat((r / "c2.txt").c_str(), &now), 0);
  // The same node number shows the right's c.txt was renamed in place.
  EXPECT_EQ(now.st_ino, moved.st_ino) << "moved, not copied";

  PreflightTestRun next;
  // A second run over the updated trees, with the databases the first run left behind, must find
  // nothing to do.
  EXPECT_EQ(planIn(next), Lines{});
}

}  // namespace

// "stovane log" against the real daemon, which serves the run logs kept in its private folder: each
// user sees the logs of the scripts they own, root all of them, and nobody reads another's log.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "ForkedChild.h"
#include "QarvDaemonMessage.h"
#include "QarvScript.h"
#include "QarvScriptExecution.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
// The uid that makeScript hands scripts to, and the caller whenever stovane() is given a nonzero
// uid; stovane() switches by the name "nobody", so the two agree only where that account has this
// uid.
constexpr uid_t kNobody = 65534;
// Runs are placed at minute offsets from this fixed time, so their order is known: older at 0,
// rootsRun at 5, newer at 10.
const PlistDate kFirst = PlistDate::fromUnix(1765000000);

class StovaneLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Handing files to another owner and switching to nobody both need root.
    if (geteuid() != 0) GTEST_SKIP() << "the system daemon runs as root";
    ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
    // Lets nobody pass through the work folder to reach the scripts inside it.
    chmod(work_.path().c_str(), 0755);
    // logRun writes its bundles straight into this folder under the daemon's root, where the
    // daemon reads them.
    logs_ = daemon_.root() + "/var/log/stovane";
  }

  // A backup script file owned by `owner`.
  std::string makeScript(const std::string& name, uid_t owner) {
    const std::string folder = work_.file(name);
    std::filesystem::create_directories(folder + "/src");
    const std::string file = folder + "/" + name + ".stovane";
    CommandResult made = runCommand({builtProgram("stovane"), "new", "backup", name, "--source", folder + "/src",
                                     "--dest", folder + "/dst", "-o", file});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    // Mine and Roots differ only in these owners, which is what the listings below tell apart.
    for (const std::string& path : {folder, file}) EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    return file;
  }

  // A finished run of `script` starting `minutes` after kFirst, kept where the daemon keeps logs.
  std::string logRun(const std::string& script, int minutes, std::optional<QarvErrorNumber> fatal,
                     const std::string& failedItem = "") {
    // The offset is in seconds on the date's own scale, e.g. minutes 10 gives a start 600 s after
    // kFirst.
    const PlistDate start{kFirst.sinceReference + minutes * 60.0};
    QarvScriptExecution record(*QarvScript::load(script), logs_, start);
    // One failed entry makes this run count 1 error, checked later as "completed with errors  1
    // error".
    if (!failedItem.empty())
      record.addLogEntry({1, "file://" + failedItem, std::nullopt, QarvError::errorWithNumber(QarvErrorFileNotCopied),
                          start});
    PlistDict results{{"numberOfFilesCopied", 3}};
    // A fatal error in the results makes the listing say "failed (error N)"; with no entries added
    // the run still has 0 errors.
    if (fatal) results["Error"] = QarvError::errorWithNumber(*fatal).toPlist();
    // Each run ends 30 s after it starts.
    record.finishWithValues(results, PlistDate{start.sinceReference + 30});
    record.save();
    // The bundle's file name is what listings print and what --show and the run-log request take.
    return std::filesystem::path(record.bundlePath()).filename().string();
  }

  CommandResult stovane(std::vector<std::string> arguments, uid_t as, const std::string& input = "") {
    // Any nonzero uid runs as nobody; the prefix has four words, so the program then goes at index
    // 4 instead of 0.
    if (as != 0) arguments.insert(arguments.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    arguments.insert(arguments.begin() + (as != 0 ? 4 : 0), builtProgram("stovane"));
    std::map<std::string, std::string> env;
    // Each entry is split at its first '=' into name and value.
    for (const std::string& entry : daemon_.environment())
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    return runCommand(arguments, env, input);
  }

  DaemonUnderTest daemon_;
  TestTempDir work_;
  std::string logs_;
};

TEST_F(StovaneLogTest, EachUserListsAndReadsOnlyTheLogsOfTheirOwnScripts) {
  const std::string mine = makeScript("Mine", kNobody);
  const std::string roots = makeScript("Roots", 0);
  const std::string older = logRun(mine, 0, QarvErrorNotEnoughSpace);
  const std::string newer = logRun(mine, 10, std::nullopt, "/home/n/<b>bold</b>.txt");
  const std::string rootsRun = logRun(roots, 5, std::nullopt);

  CommandResult listed = stovane({"log"}, kNobody);
  ASSERT_EQ(listed.exitStatus, 0) << listed.err;
  // Output positions give the printed order, so newest first means newer comes before older.
  const std::size_t newerAt = listed.out.find(newer), olderAt = listed.out.find(older);
  ASSERT_NE(newerAt, std::string::npos) << listed.out;
  ASSERT_NE(olderAt, std::string::npos) << listed.out;
  EXPECT_LT(newerAt, olderAt) << "newest first\n" << listed.out;
  EXPECT_EQ(listed.out.find(rootsRun), std::string::npos) << "another user's run is listed\n" << listed.out;
  EXPECT_NE(listed.out.find("failed (error " + std::to_string(QarvErrorNotEnoughSpace) + ")  0 errors"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("completed with errors  1 error"), std::string::npos) << listed.out;

  CommandResult json = stovane({"log", "--json"}, kNobody);
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  // Prints the bundle names in JSON order, so the comparison below checks both membership and
  // order.
  CommandResult parsed = runCommand(
      {"/usr/bin/python3", "-c", "import json,sys; print(' '.join(r['bundle'] for r in json.load(sys.stdin)))"}, {},
      json.out);
  EXPECT_EQ(parsed.out, newer + " " + older + "\n") << parsed.err << json.out;

  CommandResult everything = stovane({"log"}, 0);
  EXPECT_NE(everything.out.find(rootsRun), std::string::npos) << "root sees every run\n" << everything.out;
  // Naming a script limits root's listing to that script's runs.
  CommandResult rootsOnly = stovane({"log", roots}, 0);
  EXPECT_EQ(rootsOnly.out.find(newer), std::string::npos) << "a script's runs only\n" << rootsOnly.out;

  CommandResult shown = stovane({"log", "--last", mine}, kNobody);
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  for (const char* says : {"Script:  Mine", "Result:  completed", "numberOfFilesCopied: 3", "Entries:",
                           "file:///home/n/<b>bold</b>.txt  error "})
    EXPECT_NE(shown.out.find(says), std::string::npos) << says << "\n" << shown.out;
  CommandResult csv = stovane({"log", "--show", newer, "--csv"}, kNobody);
  EXPECT_EQ(csv.exitStatus, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("date,action,source,destination,error number,error\n")) << csv.out;

  // Root's run asked for by nobody: exit status 1 and nothing on standard output.
  CommandResult refused = stovane({"log", "--show", rootsRun}, kNobody);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");

  // The request itself: another's bundle, names that leave the folder and non-logs give nothing.
  const std::string folder = daemon_.runtimeFolder();
  // The child sends run-log requests directly as nobody: root's bundle, "..", a path that climbs
  // out and back in, and an absolute path; any name that gets a reply is added to `answered`.
  ForkedChild nobody([&](ForkedChild& self) {
    ForkedChild::becomeUser(kNobody, kNobody);
    std::string answered;
    for (const std::string& name : {rootsRun, std::string(".."), "../log/" + newer, std::string("/etc/passwd")})
      if (request(folder, kQarvMsgRunLog, PlistValue(name))) answered += name + " ";
    // The child's own log must still be answered, so the empty refusal list cannot come from
    // refusing everything.
    self.report(request(folder, kQarvMsgRunLog, PlistValue(newer)) ? "own log read; refused: " + answered
                                                                    : "own log refused");
    return 0;
  });
  EXPECT_EQ(nobody.nextLine(milliseconds(5000)), "own log read; refused: ");
  EXPECT_EQ(nobody.wait(), 0);
}

}  // namespace

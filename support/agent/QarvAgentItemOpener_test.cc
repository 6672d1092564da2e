// The agent's item opener on real files and real child processes: what runs, with which arguments,
// what is answered, and what is refused.

#include "QarvAgentItemOpener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "QarvBackupScript.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"
#include "Url.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh TestTempDir holding src (the script's source), dst (its destination) and
// bin (first on the PATH the openers get, where a test xdg-open can be placed).
class QarvAgentItemOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("src"));
    fs::create_directories(dir_.file("dst"));
    fs::create_directories(dir_.file("bin"));
  }

  // A file with the given text and mode.
  std::string makeItem(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = dir_.file(name);
    writeTextFile(path, text);
    // The mode is set after writing so a test can make a file non-executable (0600) and steer
    // open() to /bin/sh or to xdg-open.
    chmod(path.c_str(), mode);
    return path;
  }

  // Saves a script naming `before` / `after` as its applications and loads it back as the agent does.
  std::unique_ptr<QarvScript> saveScript(const std::string& before, const std::string& after, bool runBefore = true) {
    QarvBackupScript script("Opener");
    script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(dir_.file("dst")));
    // An empty name leaves that side unset, so the script names only the other application.
    if (!before.empty()) {
      // With runBefore false the application stays named but is not asked to run, and
      // namedApplications() leaves it out.
      script.mutablePrepOptions().executePrepApplication = runBefore;
      script.mutablePrepOptions().prepApplication = std::make_unique<QarvLocalFileSystemObject>(before);
    }
    if (!after.empty()) {
      script.mutablePostExecutionOptions().executeApplication = true;
      script.mutablePostExecutionOptions().postApplication = std::make_unique<QarvLocalFileSystemObject>(after);
    }
    script.saveAs(dir_.file("Opener.stovane"));
    std::string error;
    // Reloading from the saved file gives the opener the descriptors and uid as they are read
    // back, the way the agent gets them, not the objects built above.
    std::unique_ptr<QarvScript> loaded = QarvScript::scriptWithURL(dir_.file("Opener.stovane"), &error);
    EXPECT_TRUE(loaded) << error;
    return loaded;
  }

  QarvAgentItemOpener::Outcome open(const QarvScript& script, const std::string& path,
                                    std::function<bool()> stop = {}) {
    // bin comes first so a recorder saved as bin/xdg-open is found before any system one; the user
    // is this process's, so whyNotOurs() passes.
    QarvAgentItemOpener opener(script, {"PATH=" + dir_.file("bin") + ":/usr/bin:/bin"}, std::move(stop), getuid());
    // The item is passed as a file URL, the form open() parses.
    return opener.open(Url::fromPath(path).toString());
  }

  TestTempDir dir_;
};

// Each program records its arguments in "args" and exits with 7.
const char* const kRecorder = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/args\"\nexit 7\n";

TEST_F(QarvAgentItemOpenerTest, RunsTheNamedApplicationWithTheScriptAndDestinationAndAnswersItsStatus) {
  struct Case {
    const char* name;
    const char* text;
    mode_t mode;
    bool before;
  } cases[] = {
      {"prep", kRecorder, 0700, true},                                        // executable: started itself
      {"post.sh", "printf '%s\\n' \"$@\" > \"${0%/*}/args\"\nexit 7\n", 0600, false},  // .sh: /bin/sh
      {"post-tool", kRecorder, 0600, false},                                 // "#!" first line: /bin/sh
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // args is removed first so each case's check sees only its own run.
    fs::remove(dir_.file("args"));
    const std::string item = makeItem(c.name, c.text, c.mode);
    auto script = saveScript(c.before ? item : "", c.before ? "" : item);
    QarvAgentItemOpener::Outcome outcome = open(*script, item);
    EXPECT_EQ(outcome.answer, 7);
    EXPECT_EQ(outcome.problem, "");
    // Two lines: the loaded script's file path, then the destination folder, which
    // destinationPath() gives as a path because dst is local.
    EXPECT_EQ(readTextFile(dir_.file("args")), dir_.file("Opener.stovane") + "\n" + dir_.file("dst") + "\n");
  }
}

TEST_F(QarvAgentItemOpenerTest, ComparesRealPathsSoALinkToTheNamedApplicationRunsIt) {
  const std::string item = makeItem("prep", kRecorder, 0700);
  fs::create_symlink(item, dir_.file("link-to-prep"));
  // The script names the link; the requests name the target and then the link, and both resolve to
  // the same real path as the named application.
  auto script = saveScript(dir_.file("link-to-prep"), "");
  EXPECT_EQ(open(*script, item).answer, 7);
  EXPECT_EQ(open(*script, dir_.file("link-to-prep")).answer, 7);
}

TEST_F(QarvAgentItemOpenerTest, RefusesAnyItemTheScriptDoesNotAskToRun) {
  const std::string prep = makeItem("prep", kRecorder, 0700);
  fs::create_directories(dir_.file("other"));
  const std::string other = makeItem("other/tool", kRecorder, 0700);
  auto asked = saveScript(prep, "");
  // The same application is named, with its run flag off.
  auto notAsked = saveScript(prep, "", /*runBefore=*/false);
  struct Case {
    const char* what;
    const QarvScript* script;
    std::string url;
  } cases[] = {
      {"another program", asked.get(), Url::fromPath(other).toString()},
      {"an application the script does not ask to run", notAsked.get(), Url::fromPath(prep).toString()},
      {"a missing item", asked.get(), Url::fromPath(dir_.file("missing")).toString()},
      {"a server item", asked.get(), "sftp://host/prep"},
      {"not a URL", asked.get(), "prep; rm -rf /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No environment and no stop function: each case is refused before anything would be run, so
    // neither is needed.
    QarvAgentItemOpener opener(*c.script, {}, {}, getuid());
    QarvAgentItemOpener::Outcome outcome = opener.open(c.url);
    EXPECT_EQ(outcome.answer, QarvAlertOpenItem);
    EXPECT_NE(outcome.problem, "");
    // The recorder writes args next to itself, so these two files show whether prep or other/tool
    // ran.
    EXPECT_FALSE(fs::exists(dir_.file("args")));
    EXPECT_FALSE(fs::exists(dir_.file("other/args")));
  }
}

TEST_F(QarvAgentItemOpenerTest, RefusesTheApplicationsOfAScriptRunningAsAnotherUser) {
  const std::string prep = makeItem("prep", kRecorder, 0700);
  auto script = saveScript(prep, "");
  // The agent's user is one above this process's and so differs from the uid the loaded script
  // runs as; whyNotOurs() refuses before the item is looked at.
  QarvAgentItemOpener opener(*script, {}, {}, getuid() + 1);
  QarvAgentItemOpener::Outcome outcome = opener.open(Url::fromPath(prep).toString());
  EXPECT_EQ(outcome.answer, QarvAlertOpenItem);
  EXPECT_NE(outcome.problem.find("runs as user"), std::string::npos) << outcome.problem;
  EXPECT_FALSE(fs::exists(dir_.file("args")));
}

TEST_F(QarvAgentItemOpenerTest, HandsOtherItemsToXdgOpenAndAnswersTheAlertNumberWithoutIt) {
  // A 0600 text file with no "#!" and no ".sh" falls through to xdg-open.
  const std::string document = makeItem("notes.txt", "just text\n", 0600);
  auto script = saveScript("", document);
  // The first try runs with no xdg-open in bin.
  QarvAgentItemOpener::Outcome missing = open(*script, document);
  EXPECT_EQ(missing.answer, QarvAlertOpenItem);
  EXPECT_NE(missing.problem.find("xdg-open"), std::string::npos) << missing.problem;

  makeItem("bin/xdg-open", kRecorder, 0700);
  QarvAgentItemOpener::Outcome opened = open(*script, document);
  EXPECT_EQ(opened.answer, 7);
  // xdg-open gets only the document path, so args holds that one line, written into bin next to
  // the recorder.
  EXPECT_EQ(readTextFile(dir_.file("bin/args")), document + "\n");
}

TEST_F(QarvAgentItemOpenerTest, AnswersMinusOneForAProgramEndedByASignalOrStoppedWithTheAgent) {
  // The script kills itself with SIGKILL, so the child ends by a signal and not by exiting.
  const std::string killed = makeItem("killed", "#!/bin/sh\nkill -KILL $$\n", 0700);
  auto script = saveScript(killed, "");
  QarvAgentItemOpener::Outcome outcome = open(*script, killed);
  EXPECT_EQ(outcome.answer, -1);
  EXPECT_NE(outcome.problem.find("signal"), std::string::npos) << outcome.problem;

  const std::string slow = makeItem("slow", "#!/bin/sh\nexec sleep 60\n", 0700);
  auto slowScript = saveScript(slow, "");
  int asked = 0;
  // The stop function answers true on its third call, so after about three 100 ms waits the
  // sleeping child is terminated instead of running for 60 s.
  outcome = open(*slowScript, slow, [&asked] { return ++asked > 2; });
  EXPECT_EQ(outcome.answer, -1);
  // More than two calls shows that run() polled repeatedly instead of waiting once.
  EXPECT_GT(asked, 2);
}

}  // namespace

// The report mail of a run, end to end: settings made with "stovane mail" (the password from
// standard input), a real backup through "stovane run", the real daemon's after-run work and a
// real mail server (aiosmtpd) that records what it was sent. The message must reach the server
// only under TLS, in the layout mail readers expect, and the password must not be found anywhere
// on disk, in the daemon's log or in the command's output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <thread>

#include "DaemonPortRequests.h"
#include "DaemonUnderTest.h"
#include "MailServerUnderTest.h"
#include "QarvDaemonMessage.h"
#include "QarvScriptExecution.h"
#include "TestSupport.h"
#include "UxBase64.h"

namespace {

using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Fed through standard input. Tests search files, the daemon's log and all captured output for
// this exact string.
constexpr const char* kPassword = "Secret-7f3a";

std::string hostName() {
  // The buffer is zero-filled and gethostname is given one byte less than its size, so the name
  // stays terminated even when it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class MailReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the mail server helper the fixture skips. The work folder is opened to 0755 so that
    // processes other than its owner can traverse it.
    if (!MailServerUnderTest::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    chmod(work_.path().c_str(), 0755);
  }

  void startDaemon(std::vector<std::string> environment = {}) {
    // Builds a fresh system-mode daemon in place, with any extra environment entries, and fails
    // the test if it is not ready within 10 seconds.
    daemon_.emplace("system", std::move(environment));
    ASSERT_TRUE(daemon_->waitUntilReady(milliseconds(10000)));
  }

  CommandResult stovane(std::vector<std::string> args, const std::string& input = "") {
    // Runs the built stovane against this daemon's root in system mode. Its stdout and stderr are
    // appended to outputs_, which the password check scans later.
    args.insert(args.begin(), builtProgram("stovane"));
    CommandResult result =
        runCommand(args, {{"STOVANE_ROOT", daemon_->root()}, {"STOVANE_MODE", "system"}}, input);
    outputs_ += result.out + result.err;
    return result;
  }

  // The mail settings of root, the report switched on through the preferences request.
  void configureMail(const MailServerUnderTest& server, const std::string& security) {
    // The password arrives only as "--password-stdin" input with a trailing newline, so it never
    // appears among the arguments.
    const CommandResult set = stovane({"mail", "--server", "localhost:" + std::to_string(server.port()), "--sender",
                                       "reports@example.test", "--recipient", "owner@example.test", "--login",
                                       "reporter", "--auth", "auto", "--security", security, "--ca-file",
                                       server.caFile(), "--password-stdin"},
                                      std::string(kPassword) + "\n");
    ASSERT_EQ(set.exitStatus, 0) << set.err;
    const CommandResult shown = stovane({"mail", "--show"});
    EXPECT_THAT(shown.out, HasSubstr("password:   set"));
    // Reads the full preferences, sets mailReportEnabled under user "0", and sends the whole
    // dictionary back with that one change.
    auto preferences = request(daemon_->runtimeFolder(), kQarvMsgPreferences);
    ASSERT_TRUE(preferences && preferences->isDict());
    PlistDict all = preferences->dict();
    all["users"].dict()["0"].dict()["mailReportEnabled"] = true;
    request(daemon_->runtimeFolder(), kQarvMsgSetPreferences, PlistValue(all));
  }

  // A backup of one file; `name` may hold markup, which the HTML report must escape.
  std::string makeScript(const std::string& folderName, const std::string& name, const std::string& then = "") {
    // Creates folder/src with a.txt and an empty folder/dst, then writes the script as
    // folder/folderName.stovane. "--then" is added only when an after-run action is given.
    const std::string folder = work_.file(folderName);
    fs::create_directories(folder + "/src");
    fs::create_directories(folder + "/dst");
    writeTextFile(folder + "/src/a.txt", "a");
    const std::string file = folder + "/" + folderName + ".stovane";
    std::vector<std::string> args = {"new", "backup", name, "--source", folder + "/src", "--dest", folder + "/dst",
                                     "--run-as-root", "-f", "-o", file};
    if (!then.empty()) args.insert(args.end(), {"--then", then});
    EXPECT_EQ(stovane(args).exitStatus, 0);
    return file;
  }

  std::unique_ptr<QarvScriptExecution> onlyRecord() {
    std::unique_ptr<QarvScriptExecution> found;
    // If several run records exist, the last one the directory iterator yields is kept; with none,
    // the result stays null.
    for (const auto& entry : fs::directory_iterator(daemon_->root() + "/var/log/stovane"))
      if (entry.path().extension() == ".qrvlogs") found = QarvScriptExecution::load(entry.path(), true);
    return found;
  }

  // Every file under the daemon's root that holds the password in the clear.
  std::vector<std::string> filesHoldingThePassword() const {
    std::vector<std::string> holders;
    // Scans everything under the daemon's root. Symlinks and non-regular files are skipped, and a
    // file that cannot be read is passed over through the empty catch.
    for (const auto& entry : fs::recursive_directory_iterator(daemon_->root())) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      try {
        if (readTextFile(entry.path()).find(kPassword) != std::string::npos) holders.push_back(entry.path());
      } catch (const std::exception&) {
      }
    }
    return holders;
  }

  void TearDown() override {
    // Prints the daemon's log only for a failed test, so its after-run messages can be seen.
    if (HasFailure() && daemon_) std::cerr << readTextFile(daemon_->logFile());
  }

  TestTempDir work_;
  // Optional so that a test can start, stop and start again a daemon of its own.
  std::optional<DaemonUnderTest> daemon_;
  std::string outputs_;
};

TEST_F(MailReportTest, RunReportReachesTheServerOnlyUnderTlsInTheExpectedLayout) {
  struct Case {
    const char* mode;      // the server's
    const char* security;  // the settings'
  } cases[] = {{"starttls", "starttls"}, {"tls", "tls"}};
  // Each case starts its own server and daemon. The daemon is reset at the end of the loop, so
  // every case runs against fresh settings and a fresh log folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MailServerUnderTest::Options options;
    options.mode = c.mode;
    MailServerUnderTest server(options);
    startDaemon();
    configureMail(server, c.security);
    const std::string script = makeScript(std::string("Docs-") + c.mode, "Docs <b>");
    const CommandResult run = stovane({"run", script});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    ASSERT_TRUE(server.waitForMessages(1, 60)) << readTextFile(daemon_->logFile());

    const auto transcript = server.transcript();
    // Transcript lines are tagged with the connection's state. AUTH may appear only as "tls AUTH".
    // In starttls mode the STARTTLS command itself is plain; in tls mode no line is plain at all.
    EXPECT_THAT(transcript, Not(Contains(HasSubstr("plain AUTH"))));
    EXPECT_THAT(transcript, Contains(HasSubstr("tls AUTH")));
    if (std::string(c.mode) == "starttls") {
      EXPECT_THAT(transcript, Contains(HasSubstr("plain STARTTLS")));
    } else {
      EXPECT_THAT(transcript, Not(Contains(HasSubstr("plain "))));
    }

    const auto record = onlyRecord();
    ASSERT_TRUE(record);
    const auto layout = MailServerUnderTest::layout(server.messagePath(0));
    EXPECT_THAT(layout, Contains("content-type=multipart/alternative"));
    EXPECT_THAT(layout, Contains("boundary=Quarnel-Mailer-1.1"));
    EXPECT_THAT(layout, Contains("subject=Stovane - Docs <b> on " + hostName()));
    EXPECT_THAT(layout, Contains("date=yes"));
    // The text part must be exactly the base64 of the run record exported in format 1.
    EXPECT_THAT(layout, Contains("part=text/plain;;" + UxBase64::encode(record->exportInFormat(1))));
    const auto html = std::find_if(layout.begin(), layout.end(), [](const std::string& line) {
      return line.starts_with("part=text/html;htmlContent.html;");
    });
    ASSERT_NE(html, layout.end());
    // The HTML part's base64 follows its prefix. The markup in the script name must come back
    // escaped, with no raw "<b>" left.
    const std::string page = UxBase64::decode(html->substr(std::string("part=text/html;htmlContent.html;").size()));
    EXPECT_THAT(page, HasSubstr("Docs &lt;b&gt;"));
    EXPECT_THAT(page, Not(HasSubstr("<b>")));
    const auto longest = std::find_if(layout.begin(), layout.end(),
                                      [](const std::string& line) { return line.starts_with("longest-body-line="); });
    ASSERT_NE(longest, layout.end());
    // substr(18) skips "longest-body-line=", which is 18 characters. Every body line must be at
    // most 76 characters.
    EXPECT_LE(std::stoi(longest->substr(18)), 76);

    EXPECT_THAT(filesHoldingThePassword(), ::testing::IsEmpty());
    EXPECT_THAT(outputs_, Not(HasSubstr(kPassword)));
    // Stops this case's daemon before the next case builds its own.
    daemon_.reset();
  }
}

TEST_F(MailReportTest, SettingsCheckReportsTheCodeAndASilentServerOnlyDelaysTheAfterRunWork) {
  MailServerUnderTest::Options options;
  options.mode = "silent";
  MailServerUnderTest silent(options);
  startDaemon();
  configureMail(silent, "starttls");
  // With a one-second timeout against a server that never answers, the settings check exits 1 and
  // reports "code 10:", while the run itself still succeeds.
  ASSERT_EQ(stovane({"mail", "--timeout", "1"}).exitStatus, 0);
  const CommandResult check = stovane({"mail", "--test"});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_THAT(check.out, HasSubstr("code 10:"));

  const std::string script = makeScript("Quiet", "Quiet");
  EXPECT_EQ(stovane({"run", script}).exitStatus, 0);
  const std::string done = "after-run work of " + script + " done";
  bool finished = false;
  // Polls the log up to 300 times, 50 ms apart (15 seconds), for a line ending in "after-run work
  // of <script> done".
  for (int i = 0; i < 300 && !finished; ++i) {
    const auto lines = daemon_->logLines();
    finished = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(done); });
    if (!finished) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(finished);
  const auto lines = daemon_->logLines();
  EXPECT_THAT(lines, Contains(HasSubstr("Cannot send log email (10")));
  EXPECT_THAT(lines, Contains(HasSubstr("SMTP: Timeout")));
}

TEST_F(MailReportTest, SleepAfterTheRunWaitsUntilTheServerAcceptedTheReport) {
  MailServerUnderTest::Options options;
  // The server waits 4 seconds before accepting data. The power action goes to a file the test can
  // read and date.
  options.dataDelaySeconds = 4;
  MailServerUnderTest server(options);
  const std::string power = work_.file("power");
  startDaemon({"STOVANE_POWER=file:" + power});
  configureMail(server, "starttls");
  const std::string script = makeScript("Nightly", "Nightly", "sleep");
  EXPECT_EQ(stovane({"run", script}).exitStatus, 0);
  ASSERT_TRUE(server.waitForMessages(1, 60)) << readTextFile(daemon_->logFile());
  // Waits up to 400 × 50 ms = 20 seconds for the power file to appear.
  for (int i = 0; i < 400 && !fs::exists(power); ++i) std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(fs::exists(power));
  EXPECT_EQ(readTextFile(power), "sleep\n");
  const auto transcript = server.transcript();
  const auto accepted = std::find_if(transcript.begin(), transcript.end(), [](const std::string& line) {
    return line.starts_with("accepted message at ");
  });
  ASSERT_NE(accepted, transcript.end());
  // substr(20) skips "accepted message at ", which is 20 characters, leaving the time in seconds.
  const double acceptedAt = std::stod(accepted->substr(20));
  struct stat st {};
  ASSERT_EQ(stat(power.c_str(), &st), 0);
  // The file's modification time, as seconds with a fraction, must not come before the moment the
  // server accepted the report.
  const double sleptAt = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
  EXPECT_GE(sleptAt, acceptedAt) << "sleep was written before the server accepted the report";
}

}  // namespace

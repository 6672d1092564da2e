/*
 * Runs the built "stovane" program as a child process and checks its exit status, its output
 * streams and the script files it writes. Most tests make a script with "new" in a temporary
 * folder, load it with QarvScript to check what was stored, then run "show" to check that the same
 * settings come back in words. The test that stores a password runs against a DaemonUnderTest,
 * whose environment is passed to the child.
 */
#include "StovaneCommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DaemonUnderTest.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScript.h"
#include "QarvScriptException.h"
#include "QarvSynchronisationOptions.h"
#include "TestSupport.h"
#include "Url.h"

namespace {

// A password text that must appear neither in the saved file nor in show's output.
const char* kPassword = "pw-Xy7.q";

// Puts the built program's path in front of `args`, then runs it with `env` added and `input` on
// its standard input.
CommandResult stovane(std::vector<std::string> args, const std::string& input = "",
                      const std::map<std::string, std::string>& env = {}) {
  args.insert(args.begin(), builtProgram("stovane"));
  return runCommand(args, env, input);
}

// The environment that points "stovane" at `daemon`.
std::map<std::string, std::string> environmentOf(const DaemonUnderTest& daemon) {
  // Turns each "NAME=VALUE" entry into a map entry, split at the first '=', so a value may itself
  // contain '='.
  std::map<std::string, std::string> env;
  for (const std::string& entry : daemon.environment()) {
    const auto equals = entry.find('=');
    env[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return env;
}

class StovaneNewAndShow : public ::testing::TestWithParam<const char*> {
 protected:
  TestTempDir dir;
  // Seals the password.
  DaemonUnderTest daemon{"user"};
};

TEST(StovaneNewFtp, FtpTlsAsksEveryFtpLocationForExplicitTls) {
  TestTempDir dir;
  CommandResult made = stovane({"new", "backup", "Site", "--source", "ftp://ann@site.example/www", "--dest",
                                dir.file("mirror"), "--ftp-tls", "-o", dir.file("site.stovane")});
  ASSERT_EQ(0, made.exitStatus) << made.err;
  auto script = QarvScript::load(dir.file("site.stovane"));
  auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*script->sources().front());
  EXPECT_TRUE(server.useExplicitTLS());
  CommandResult shown = stovane({"show", dir.file("site.stovane")});
  EXPECT_NE(std::string::npos, shown.out.find("server ftp://ann@site.example/www with TLS (login ann")) << shown.out;
}

// Runs once for each kind given by INSTANTIATE_TEST_SUITE_P below. The destination is an sftp
// server whose password is read from stdin.
TEST_P(StovaneNewAndShow, MakesAScriptAndShowsItWithoutItsPassword) {
  std::string kind = GetParam();
  std::vector<std::string> args = {"new",
                                   kind,
                                   "Holiday Photos",
                                   "--source",
                                   dir.file("Pictures"),
                                   "--dest",
                                   "sftp://ann@backup.example/vault",
                                   "--password-stdin",
                                   "--no-delete",
                                   "--exclude",
                                   "*.tmp",
                                   "--every",
                                   "2w",
                                   "--start",
                                   "2030-01-06 10:00",
                                   "--ignore-error",
                                   "3050",
                                   "--output",
                                   dir.file("photos.stovane")};
  // Bootable scripts refuse a second source (see the "one volume" case below). Every other kind
  // gets "--source Music" inserted at index 5, just before "--dest".
  if (kind != "bootable") args.insert(args.begin() + 5, {"--source", dir.file("Music")});
  // Only backup scripts accept --versions (see the "backup scripts only" case).
  if (kind == "backup") args.insert(args.end(), {"--versions", "4"});
  // The child is pointed at this daemon through environmentOf, so the daemon must be ready before
  // "new" runs.
  ASSERT_TRUE(daemon.waitUntilReady(std::chrono::seconds(10)));
  // --password-stdin reads the password as one line from the child's standard input.
  CommandResult made = stovane(args, std::string(kPassword) + "\n", environmentOf(daemon));
  ASSERT_EQ(0, made.exitStatus) << made.err;
  // "new" prints the path of the file it wrote.
  EXPECT_NE(std::string::npos, made.out.find(dir.file("photos.stovane")));

  struct stat st;
  ASSERT_EQ(0, stat(dir.file("photos.stovane").c_str(), &st));
  // The saved script must have mode 0600, so only its owner can read or write it. The mask 07777
  // drops the file-type bits.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  auto script = QarvScript::load(dir.file("photos.stovane"));
  // The password is expected to be kept sealed: credentials are present, no clear password is
  // loaded, and the raw file does not contain it.
  auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*script->destination());
  // Kept sealed: the file holds no clear text.
  EXPECT_TRUE(server.hasCredentials());
  EXPECT_FALSE(server.password());
  EXPECT_EQ(std::string::npos, readTextFile(dir.file("photos.stovane")).find(kPassword));

  CommandResult shown = stovane({"show", dir.file("photos.stovane")});
  ASSERT_EQ(0, shown.exitStatus) << shown.err;
  EXPECT_EQ(std::string::npos, shown.out.find(kPassword)) << shown.out;
  // Each expected line is one fragment of show's output. "--every 2w" reads back as every 2 weeks
  // from the --start time, and the ignored error number is listed after its label.
  std::vector<std::string> expected = {"Holiday Photos (" + std::string(script->kindName()) + " script)",
                                       "folder " + dir.file("Pictures"),
                                       "server sftp://ann@backup.example/vault (login ann, password stored)",
                                       "never delete anything",
                                       "name ends with \".tmp\"",
                                       "every 2 weeks from 2030-01-06 10:00",
                                       "Ignored errors:  3050"};
  if (kind != "bootable") expected.push_back("folder " + dir.file("Music"));
  if (kind == "backup") expected.push_back("keep 4 dated versions");
  for (const std::string& text : expected)
    EXPECT_NE(std::string::npos, shown.out.find(text)) << text << "\n" << shown.out;
  // A complete script must not be flagged as "Not runnable" by show.
  EXPECT_EQ(std::string::npos, shown.out.find("Not runnable")) << shown.out;
}

// A synchronisation keeps one local folder and another alike: it has its own test below.
INSTANTIATE_TEST_SUITE_P(Kinds, StovaneNewAndShow, ::testing::Values("backup", "bootable", "restore"));

// Each --conflicts word must store the listed conflictsDefaults code and be shown in the listed
// words. No --conflicts at all behaves like "ask".
TEST(StovaneCommandLine, SyncScriptsPresetTheAnswerToConflicts) {
  TestTempDir dir;
  const struct {
    std::vector<std::string> extra;
    std::int64_t conflicts;
    const char* shown;
  } cases[] = {{{}, 1000, "ask each time"},
               {{"--conflicts", "ask"}, 1000, "ask each time"},
               {{"--conflicts", "source"}, 1003, "keep the source version"},
               {{"--conflicts", "dest"}, 1004, "keep the destination version"},
               {{"--conflicts", "later"}, 1005, "decide later"},
               {{"--conflicts", "older"}, 1006, "keep the older version"},
               {{"--conflicts", "newer", "--no-delete"}, 1007, "keep the newer version"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // The file name joins the code with the count of extra words, so each case writes its own
    // file. "ask" gives "pair10002.stovane" and the default gives "pair10000.stovane".
    const std::string file = dir.file("pair" + std::to_string(c.conflicts) + std::to_string(c.extra.size()) + ".stovane");
    std::vector<std::string> args = {"new", "sync", "Pair", "-s", dir.file("L"), "-d", dir.file("R"), "-o", file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CommandResult made = stovane(args);
    ASSERT_EQ(0, made.exitStatus) << made.err;
    auto script = QarvScript::load(file);
    ASSERT_TRUE(script->synchronisationOptions());
    EXPECT_EQ(script->synchronisationOptions()->conflictsDefaults, c.conflicts);
    // Only the last case has three extra words, because only it adds --no-delete.
    const bool noDelete = c.extra.size() == 3;
    EXPECT_EQ(script->doNotDeleteAnything(), noDelete);
    CommandResult shown = stovane({"show", file});
    // The label "Conflicts:" is padded with spaces, so each value starts at the same column in
    // show's output.
    EXPECT_NE(std::string::npos, shown.out.find(std::string("Conflicts:       ") + c.shown)) << shown.out;
    EXPECT_NE(std::string::npos, shown.out.find(noDelete ? "never delete anything" : "follow deletions")) << shown.out;
  }
}

// Without -o, the file is named after the script ("Docs.stovane") and written in the current
// folder, which env -C sets for the child.
TEST(StovaneCommandLine, NamesTheFileAfterTheScriptInTheCurrentFolder) {
  TestTempDir dir;
  CommandResult made = runCommand({"/usr/bin/env", "-C", dir.path(), builtProgram("stovane"), "new", "sync", "Docs",
                                   "--source", "docs", "--dest", "/srv/mirror"});
  ASSERT_EQ(0, made.exitStatus) << made.err;
  auto script = QarvScript::load(dir.file("Docs.stovane"));
  EXPECT_EQ(dir.file("docs"), script->source()->url().substr(7));  // relative sources become absolute

  // A second "new" with the same script name and no --force must fail with status 1 and mention
  // --force. The first file must be left as it was.
  CommandResult again = runCommand({"/usr/bin/env", "-C", dir.path(), builtProgram("stovane"), "new", "sync", "Docs",
                                    "--source", "other", "--dest", "/srv/mirror"});
  EXPECT_EQ(1, again.exitStatus);
  EXPECT_NE(std::string::npos, again.err.find("--force")) << again.err;
  EXPECT_EQ(dir.file("docs"), QarvScript::load(dir.file("Docs.stovane"))->source()->url().substr(7));
}

// Every case must exit with 2, name its problem in err and point to --help. None of them may write
// a script.
TEST(StovaneCommandLine, BadCommandLinesExitWithStatusTwoAndSayWhy) {
  TestTempDir dir;
  std::string out = dir.file("x.stovane");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case pairs a command line with one fragment of the message it must produce. The cases
  // cover parser errors, the checks "new" makes on locations, schedules, rules, volumes, conflicts
  // and queries, plus the other commands' own argument checks.
  const std::vector<Case> cases = {
      {{}, "subcommand is required"},
      {{"frobnicate"}, "frobnicate"},
      {{"new", "archive", "X", "--source", "/a", "--dest", "/b", "-o", out}, "archive"},
      {{"new", "backup", "X", "--dest", "/b", "-o", out}, "--source is required"},
      {{"new", "backup", "X", "--source", "/a", "-o", out}, "--dest is required"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--versions", "0", "-o", out}, "--versions"},
      {{"new", "sync", "X", "--source", "/a", "--dest", "/b", "--versions", "3", "-o", out}, "backup scripts only"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "sftp://u:secret@h/x", "-o", out}, "--password-stdin"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "smb://nas/share", "-o", out}, "smb"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "ftps://h/x", "--ftp-tls", "-o", out}, "no location is an ftp://"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--every", "3y", "-o", out}, "--every"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--start", "2030-01-01 10:00", "-o", out},
       "--start needs --every"},
      {{"new", "bootable", "X", "--source", "/a", "--source", "/c", "--dest", "/b", "-o", out}, "one volume"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--password-stdin", "-o", out}, "not a server"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "-x", "*a*b*", "-o", out}, "--exclude"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--bogus", "-o", out}, "--bogus"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--rule", "colour is red", "-o", out},
       "a rule begins with"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--rule", "kind is shiny", "-o", out}, "unknown kind"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--rule", "size over 3", "-o", out},
       "\"is greater than\""},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--rule", "size is 0.5", "-o", out}, "whole number"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--rule", "modified is after May", "-o", out},
       "YYYY-MM-DD"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--keep-only", "-o", out}, "at least one --rule"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--match", "all", "-o", out}, "at least one --rule"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--keep-only", "-x", "a*", "-o", out},
       "with --keep-only"},
      {{"new", "backup", "a/b", "--source", "/a", "--dest", "/b"}, "--output"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--then", "reboot", "-o", out}, "sleep, shutdown"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--then", "run:", "-o", out}, "empty location"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--then", "run:" + out, "-o", out}, "again"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--before", "sftp://h/x", "-o", out}, "local file"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--dest-volume", "serial:12", "-o", out},
       "uuid:UUID or label:LABEL"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--dest-volume", "uuid:", "-o", out}, "empty"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "sftp://h/b", "--dest-volume", "label:B", "-o", out},
       "not a URL"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "b/../../c", "--dest-volume", "label:B", "-o", out},
       "in the volume"},
      {{"new", "sync", "X", "--source", "/a", "--source", "/c", "--dest", "/b", "-o", out}, "give one --source"},
      {{"new", "sync", "X", "--source", "/a", "--dest", "sftp://h/b", "-o", out}, "between local folders"},
      {{"new", "sync", "X", "--source", "/a", "--dest", "/b", "--conflicts", "mine", "-o", out}, "--conflicts"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--conflicts", "dest", "-o", out},
       "sync scripts only"},
      {{"conflicts", "--answer", "theirs"}, "source|dest|source-all|dest-all|newer-all|older-all|later"},
      {{"show"}, "file is required"},
      {{"new", "backup", "X", "--query", "kMDItemFSName == \"a", "--dest", "/b", "-o", out}, "--query: query syntax"},
      {{"new", "backup", "X", "--query", "kMDItemColour == 1", "--dest", "/b", "-o", out}, "known attribute"},
      {{"new", "sync", "X", "--query", "kMDItemFSName == \"a\"", "--dest", "/b", "-o", out}, "backup scripts only"},
      {{"new", "backup", "X", "--source", "/a", "--scope", "/c", "--dest", "/b", "-o", out}, "go with --query"},
  };
  // The arguments joined with spaces label any failure, so the failing case can be told apart.
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandResult result = stovane(c.args);
    EXPECT_EQ(2, result.exitStatus);
    EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("--help")) << result.err;
  }
  // One stat covers all cases: every case that names an output file uses this same path.
  struct stat st;
  EXPECT_NE(0, stat(out.c_str(), &st)) << "a refused command line wrote a script";
}

// Two --scope options must be shown in order after "in". --keep-latest must be shown as "only the
// latest file of each name".
TEST(StovaneCommandLine, SmartFolderSourceIsMadeAndShown) {
  TestTempDir dir;
  const std::string file = dir.file("s.stovane");
  const std::string query = R"(kMDItemFSName == "*.jpg"c && kMDItemFSSize > 1000)";
  CommandResult made = stovane({"new", "backup", "Photos", "--query", query, "--scope", "/srv/a", "--scope",
                                "/srv/b", "--keep-latest", "-d", "/backups", "-o", file});
  ASSERT_EQ(0, made.exitStatus) << made.err;
  CommandResult shown = stovane({"show", file});
  EXPECT_NE(std::string::npos,
            shown.out.find("smart folder \"" + query + "\" in /srv/a /srv/b, only the latest file of each name"))
      << shown.out;
}

TEST(StovaneCommandLine, ProgramsAroundTheRunWhatFollowsItAndADestinationNamedByItsVolume) {
  TestTempDir dir;
  const std::string file = dir.file("s.stovane");
  // --before and --after store programs to run around the copy, --then run: stores the next
  // script, and --dest-volume label:BACKUP ties the destination to a volume.
  CommandResult made = stovane({"new", "backup", "X", "-s", "/a", "-d", "/backups/daily", "--dest-volume",
                                "label:BACKUP", "--before", dir.file("prep.sh"), "--after", dir.file("post"),
                                "--then", "run:" + dir.file("next.stovane"), "-o", file});
  ASSERT_EQ(0, made.exitStatus) << made.err;
  auto script = QarvScript::load(file);
  ASSERT_TRUE(script->prepOptions() && script->postExecutionOptions());
  EXPECT_TRUE(script->prepOptions()->executePrepApplication);
  // Programs are stored as file URLs of the paths given on the command line.
  EXPECT_EQ(script->prepOptions()->prepApplication->url(), Url::fromPath(dir.file("prep.sh")).toString());
  const QarvPostExecutionOptions& post = *script->postExecutionOptions();
  EXPECT_TRUE(post.executeApplication);
  EXPECT_EQ(post.postApplication->url(), Url::fromPath(dir.file("post")).toString());
  EXPECT_EQ(post.postAction, QarvPostExecutionOptions::kLaunchScript);
  EXPECT_EQ(post.scriptURL, Url::fromPath(dir.file("next.stovane")).toString());
  auto& destination = dynamic_cast<const QarvLocalFileSystemObject&>(*script->destination());
  ASSERT_TRUE(destination.volume());
  EXPECT_EQ(destination.volume()->tag, QarvLocalFileSystemObject::VolumeTag::Label);
  EXPECT_EQ(destination.volume()->value, "BACKUP");
  // The destination path is kept relative to the named volume, so "/backups/daily" is stored as
  // "backups/daily" with no leading slash.
  EXPECT_EQ(destination.volume()->pathInVolume, "backups/daily");

  CommandResult shown = stovane({"show", file});
  ASSERT_EQ(0, shown.exitStatus) << shown.err;
  // Each text below is one line show must print, with its labels padded to one column.
  for (const std::string& text : {"Before the run:  run " + dir.file("prep.sh"), "After the run:   run " + dir.file("post"),
                                  "Then:            run the script " + dir.file("next.stovane"),
                                  std::string("folder \"backups/daily\" on the volume with label BACKUP")})
    EXPECT_NE(std::string::npos, shown.out.find(text)) << text << "\n" << shown.out;

  struct Case {
    const char* then;
    std::int64_t action;
    const char* shown;
  } cases[] = {{"sleep", QarvPostExecutionOptions::kSleep, "put the computer to sleep"},
               {"shutdown", QarvPostExecutionOptions::kShutDown, "shut the computer down"}};
  // Each case rewrites the same file, which needs --force. A sync given no --before stores no
  // preparation options, and "/b" is stored as "b" inside the volume.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    CommandResult other = stovane({"new", "sync", "Y", "-s", "/a", "-d", "/b", "--dest-volume", "uuid:0a1b-2c3d",
                                   "--then", c.then, "-o", file, "--force"});
    ASSERT_EQ(0, other.exitStatus) << other.err;
    auto again = QarvScript::load(file);
    EXPECT_EQ(again->postExecutionOptions()->postAction, c.action);
    EXPECT_FALSE(again->prepOptions());
    auto& volume = dynamic_cast<const QarvLocalFileSystemObject&>(*again->destination());
    EXPECT_EQ(volume.volume()->pathInVolume, "b");
    EXPECT_NE(std::string::npos, stovane({"show", file}).out.find(c.shown));
  }
}

// Every readable rule must store the listed class, condition and key. Show must print each rule in
// words that, given back to --rule, make an identical entry.
TEST(StovaneCommandLine, FilterRulesGoInReadableAndComeBackInTheSameWords) {
  TestTempDir dir;
  const std::vector<std::string> rules = {"name contains tmp",
                                          "name does not end with \".bak\"",
                                          "kind is image",
                                          "kind is not .psd",
                                          "size is greater than 1.5M",
                                          "created is 2024-03-31",
                                          "modified is before 2024-01-01 00:00:00 UTC",
                                          "label is not 2",
                                          "invisible",
                                          "location is /srv/cache"};
  std::vector<std::string> args = {"new", "backup", "Rules", "-s", "/a", "-d", "/b", "--keep-only", "--match", "all",
                                   "-o", dir.file("rules.stovane")};
  // Each rule is its own --rule option, and the stored table is expected to keep their order.
  for (const std::string& rule : rules) args.insert(args.end(), {"--rule", rule});
  CommandResult made = stovane(args);
  ASSERT_EQ(0, made.exitStatus) << made.err;
  auto script = QarvScript::load(dir.file("rules.stovane"));
  const QarvExceptionsOptions& options = *script->exceptionsOptions();
  // With --keep-only, doNoCopyExceptions is expected to be false. With --match all,
  // allCretariasRequired is expected to be true.
  EXPECT_FALSE(options.doNoCopyExceptions);
  EXPECT_TRUE(options.allCretariasRequired);
  struct Entry {
    const char* className;
    std::int64_t condition;
    const char* key;
    std::optional<PlistValue> value;  // none: only present
  };
  // The size "1.5M" is expected as 1572864, which is 1.5 × 1048576, so M counts in powers of 1024.
  // The "before 2024-01-01 00:00:00 UTC" date is expected as Unix time 1704067200. Entries whose
  // value is nullopt only check that their key is present.
  const Entry expected[] = {
      {"QarvScriptNameException", 3, "nameSearchValue", PlistValue("tmp")},
      {"QarvScriptNameException", 6, "nameSearchValue", PlistValue(".bak")},
      {"QarvScriptKindException", 0, "kindValue", PlistValue(std::int64_t{3})},
      {"QarvScriptKindException", 4, "UIType", PlistValue(".psd")},
      {"QarvScriptFileSizeException", 8, "fileSizeValue", PlistValue(std::int64_t{1572864})},
      {"QarvScriptCreationDateException", 0, "date", std::nullopt},
      {"QarvScriptModificationDateException", 11, "date", PlistValue(PlistDate::fromUnix(1704067200))},
      {"QarvScriptLabelException", 4, "label", PlistValue(std::int64_t{2})},
      {"QarvScriptVisibilityException", 0, "visibility", PlistValue(std::int64_t{0})},
      {"QarvScriptPathException", 0, "pathSearchValue", std::nullopt},
  };
  ASSERT_EQ(options.exceptionsTable.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(rules[i]);
    // Each entry is compared through its archived dictionary, the form that is written to the
    // file.
    const PlistDict stored = options.exceptionsTable[i]->archive();
    EXPECT_EQ(stored.at("$class").string(), expected[i].className);
    EXPECT_EQ(stored.at("condition").integerOr(-1), expected[i].condition);
    ASSERT_TRUE(stored.contains(expected[i].key));
    if (expected[i].value) {
      EXPECT_EQ(stored.at(expected[i].key), *expected[i].value);
    }
  }

  CommandResult shown = stovane({"show", dir.file("rules.stovane")});
  ASSERT_EQ(0, shown.exitStatus) << shown.err;
  EXPECT_NE(std::string::npos, shown.out.find("copy only items where all of these hold")) << shown.out;
  // Each shown rule, given back to --rule, makes the same entry.
  std::vector<std::string> again = {"new", "backup", "Again", "-s", "/a", "-d", "/b", "--keep-only", "--match", "all",
                                    "-o", dir.file("again.stovane")};
  // Round trip: each stored rule's displayDescription must appear in show's output, and the same
  // text is fed to a fresh script as a --rule.
  for (const auto& rule : options.exceptionsTable) {
    EXPECT_NE(std::string::npos, shown.out.find(rule->displayDescription())) << shown.out;
    again.insert(again.end(), {"--rule", rule->displayDescription()});
  }
  CommandResult remade = stovane(again);
  ASSERT_EQ(0, remade.exitStatus) << remade.err;
  auto copy = QarvScript::load(dir.file("again.stovane"));
  ASSERT_EQ(copy->exceptionsOptions()->exceptionsTable.size(), options.exceptionsTable.size());
  // The remade entries must archive to exactly the same dictionaries, in the same order.
  for (std::size_t i = 0; i < options.exceptionsTable.size(); ++i)
    EXPECT_EQ(copy->exceptionsOptions()->exceptionsTable[i]->archive(), options.exceptionsTable[i]->archive()) << i;
}

TEST(StovaneCommandLine, ShowFailsCleanlyOnWhatIsNotAScript) {
  TestTempDir dir;
  writeTextFile(dir.file("notes.txt"), "these are not the scripts you are looking for");
  // A missing file, a folder and a plain text file must each fail with status 1, and the message
  // must name the path.
  for (const std::string& path : {dir.file("missing.stovane"), dir.path(), dir.file("notes.txt")}) {
    SCOPED_TRACE(path);
    CommandResult result = stovane({"show", path});
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_NE(std::string::npos, result.err.find("cannot read the script")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(path)) << result.err;
  }
}

TEST(StovaneCommandLine, HelpIsEverywhere) {
  // Help must work at the top level, after a subcommand, and as the short -h. Each form must exit
  // with 0 and print the usage text on standard output.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"new", "--help"}, {"show", "-h"}}) {
    CommandResult result = stovane(args);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_NE(std::string::npos, result.out.find("Usage: stovane")) << result.out;
  }
}

}  // namespace

#include "StovaneCommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QarvNetworkFileSystemObject.h"
#include "QarvScript.h"
#include "TestSupport.h"

namespace {

const char* kPassword = "pw-Xy7.q";

CommandResult stovane(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), builtProgram("stovane"));
  return runCommand(args, {}, input);
}

class StovaneNewAndShow : public ::testing::TestWithParam<const char*> {
 protected:
  TestTempDir dir;
};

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
  if (kind != "bootable") args.insert(args.begin() + 5, {"--source", dir.file("Music")});
  if (kind == "backup") args.insert(args.end(), {"--versions", "4"});
  CommandResult made = stovane(args, std::string(kPassword) + "\n");
  ASSERT_EQ(0, made.exitStatus) << made.err;
  EXPECT_NE(std::string::npos, made.out.find(dir.file("photos.stovane")));

  struct stat st;
  ASSERT_EQ(0, stat(dir.file("photos.stovane").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  auto script = QarvScript::load(dir.file("photos.stovane"));
  auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*script->destination());
  EXPECT_EQ(kPassword, server.password().value_or(""));

  CommandResult shown = stovane({"show", dir.file("photos.stovane")});
  ASSERT_EQ(0, shown.exitStatus) << shown.err;
  EXPECT_EQ(std::string::npos, shown.out.find(kPassword)) << shown.out;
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
  EXPECT_EQ(std::string::npos, shown.out.find("Not runnable")) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StovaneNewAndShow, ::testing::Values("backup", "sync", "bootable", "restore"));

TEST(StovaneCommandLine, NamesTheFileAfterTheScriptInTheCurrentFolder) {
  TestTempDir dir;
  CommandResult made = runCommand({"/usr/bin/env", "-C", dir.path(), builtProgram("stovane"), "new", "sync", "Docs",
                                   "--source", "docs", "--dest", "/srv/mirror"});
  ASSERT_EQ(0, made.exitStatus) << made.err;
  auto script = QarvScript::load(dir.file("Docs.stovane"));
  EXPECT_EQ(dir.file("docs"), script->source()->url().substr(7));  // relative sources become absolute

  CommandResult again = runCommand({"/usr/bin/env", "-C", dir.path(), builtProgram("stovane"), "new", "sync", "Docs",
                                    "--source", "other", "--dest", "/srv/mirror"});
  EXPECT_EQ(1, again.exitStatus);
  EXPECT_NE(std::string::npos, again.err.find("--force")) << again.err;
  EXPECT_EQ(dir.file("docs"), QarvScript::load(dir.file("Docs.stovane"))->source()->url().substr(7));
}

TEST(StovaneCommandLine, BadCommandLinesExitWithStatusTwoAndSayWhy) {
  TestTempDir dir;
  std::string out = dir.file("x.stovane");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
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
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--every", "3y", "-o", out}, "--every"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--start", "2030-01-01 10:00", "-o", out},
       "--start needs --every"},
      {{"new", "bootable", "X", "--source", "/a", "--source", "/c", "--dest", "/b", "-o", out}, "one volume"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--password-stdin", "-o", out}, "not a server"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "-x", "*a*b*", "-o", out}, "--exclude"},
      {{"new", "backup", "X", "--source", "/a", "--dest", "/b", "--bogus", "-o", out}, "--bogus"},
      {{"new", "backup", "a/b", "--source", "/a", "--dest", "/b"}, "--output"},
      {{"show"}, "file is required"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandResult result = stovane(c.args);
    EXPECT_EQ(2, result.exitStatus);
    EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("--help")) << result.err;
  }
  struct stat st;
  EXPECT_NE(0, stat(out.c_str(), &st)) << "a refused command line wrote a script";
}

TEST(StovaneCommandLine, ShowFailsCleanlyOnWhatIsNotAScript) {
  TestTempDir dir;
  writeTextFile(dir.file("notes.txt"), "these are not the scripts you are looking for");
  for (const std::string& path : {dir.file("missing.stovane"), dir.path(), dir.file("notes.txt")}) {
    SCOPED_TRACE(path);
    CommandResult result = stovane({"show", path});
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_NE(std::string::npos, result.err.find("cannot read the script")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(path)) << result.err;
  }
}

TEST(StovaneCommandLine, HelpIsEverywhere) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"new", "--help"}, {"show", "-h"}}) {
    CommandResult result = stovane(args);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_NE(std::string::npos, result.out.find("Usage: stovane")) << result.out;
  }
}

}  // namespace

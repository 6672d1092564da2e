// Smart-folder sources in real engine runs: the files a query finds in two scopes are backed up side
// by side, the destination is never searched while a folder merely named like it is, and a query
// that cannot be compiled ends the run with 2003 and leaves the mirrored destination as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ChildProcess.h"
#include "EngineRunFixture.h"
#include "QarvBackupScript.h"
#include "QarvError.h"
#include "QarvErrorNumber.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvSpotlightSmartFolderFileSystemObject.h"
#include "TestSupport.h"
#include "UserAccount.h"

namespace fs = std::filesystem;

namespace {

class SmartFolderRunTest : public EngineRunFixture {
 protected:
  std::string a() const { return root_.file("A"); }
  std::string b() const { return root_.file("B"); }
  std::string destination() const { return a() + "/Backup"; }

  // Runs a backup of the smart folder `query` over A and B into A/Backup; answers the run's result.
  // By default the script is the running user's own.
  PlistValue run(const std::string& query, uid_t owner = getuid()) {
    QarvBackupScript script("Smart");
    script.addSource(std::make_unique<QarvSpotlightSmartFolderFileSystemObject>(query, std::vector{a(), b()}));
    script.setDestination(std::make_unique<QarvLocalFileSystemObject>(destination()));
    script.setUid(owner);
    script.setRunAsRoot(getuid() == 0);
    const std::string path = root_.file("smart.stovane");
    script.saveAs(path);
    ChildProcess::Options options;
    options.argv = {builtProgram("StovaneEngine"), "-l", path};
    options.environment = {"STOVANE_ROOT=" + root_.path(), "STOVANE_MODE=system", "STOVANE_TIME_SCALE=0.01",
                           "STOVANE_LOG_FILE=" + root_.file("engine.log"), "PATH=/usr/bin:/bin"};
    ChildProcess engine = ChildProcess::start(options);
    EXPECT_TRUE(engine.waitFor(std::chrono::seconds(60))) << "the run never ended";
    std::vector<PlistValue> results = daemon_->results();
    EXPECT_FALSE(results.empty());
    return results.empty() ? PlistValue() : results.back();
  }

  // The files the backup holds for the smart folder (its folder "Spotlight"), sorted.
  std::vector<std::string> backedUp() const {
    std::vector<std::string> names;
    const std::string folder = destination() + "/Spotlight";
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SmartFolderRunTest, FoundFilesAreBackedUpSideBySide) {
  writeTextFile((fs::create_directories(a()), a() + "/one.txt"), "one in A");
  fs::create_directories(b() + "/sub");
  writeTextFile(b() + "/sub/one.txt", "one in B");
  writeTextFile(b() + "/skip.bin", "not text");
  fs::create_directories(a() + "/Backup2");
  writeTextFile(a() + "/Backup2/kept.txt", "beside the destination");
  fs::create_directories(destination());

  const PlistValue result = run(R"(kMDItemFSName == "*.txt")");
  ASSERT_EQ(result.find("Error"), nullptr) << "the run failed";
  const std::vector<std::string> first = backedUp();
  // Both "one.txt" are there, one of them renamed, and the file beside the destination too.
  EXPECT_EQ(first, (std::vector<std::string>{"kept.txt", "one (2).txt", "one.txt"}));
  EXPECT_EQ(readTextFile(destination() + "/Spotlight/kept.txt"), "beside the destination");

  // A second run finds the copies inside the destination no more than the first did.
  ASSERT_EQ(run(R"(kMDItemFSName == "*.txt")").find("Error"), nullptr);
  EXPECT_EQ(backedUp(), first);
}

// A run as root of a script that belongs to a user backs up only what that user may read.
TEST_F(SmartFolderRunTest, RootRunFindsOnlyWhatTheScriptOwnerMayRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::optional<UserAccount> nobody = UserAccount::findByName("nobody");
  ASSERT_TRUE(nobody);
  fs::create_directories(a());
  fs::create_directories(b() + "/private");
  writeTextFile(a() + "/public.txt", "anyone");
  writeTextFile(a() + "/secret.txt", "root only");
  ASSERT_EQ(chmod((a() + "/secret.txt").c_str(), 0600), 0);
  writeTextFile(b() + "/private/inside.txt", "root only");
  ASSERT_EQ(chmod((b() + "/private").c_str(), 0700), 0);
  writeTextFile(b() + "/theirs.txt", "the owner's");
  ASSERT_EQ(chown((b() + "/theirs.txt").c_str(), nobody->uid, nobody->gid), 0);
  ASSERT_EQ(chmod((b() + "/theirs.txt").c_str(), 0600), 0);
  fs::create_directories(destination());

  ASSERT_EQ(run(R"(kMDItemFSName == "*.txt")", nobody->uid).find("Error"), nullptr);
  EXPECT_EQ(backedUp(), (std::vector<std::string>{"public.txt", "theirs.txt"}));
}

TEST_F(SmartFolderRunTest, UnparsableQueryEndsWith2003AndKeepsTheDestination) {
  fs::create_directories(a());
  fs::create_directories(b());
  // Enough files that removing one stays below the deletion warning's share.
  for (int i = 0; i < 12; ++i) writeTextFile(a() + "/file" + std::to_string(i) + ".txt", "text");
  fs::create_directories(destination());
  ASSERT_EQ(run(R"(kMDItemFSName == "*.txt")").find("Error"), nullptr);
  ASSERT_EQ(backedUp().size(), 12u);

  // The backup mirrors its source: a file the query no longer finds goes from the destination.
  fs::remove(a() + "/file0.txt");
  ASSERT_EQ(run(R"(kMDItemFSName == "*.txt")").find("Error"), nullptr);
  ASSERT_EQ(backedUp().size(), 11u);

  const PlistValue failed = run(R"(kMDItemFSName == "*.txt)");
  const PlistValue* error = failed.find("Error");
  ASSERT_NE(error, nullptr) << "an unparsable query must end the run";
  EXPECT_EQ(QarvError::fromPlist(*error).code(), QarvErrorQueryFailed);
  EXPECT_EQ(backedUp().size(), 11u);
}

}  // namespace

// The filter controller on real folders: the four ways of combining rules, the errors that leave items
// out, refused rule sets, the system's own exclusions with and without the default list file, mounts and
// unreadable items, disk-image files and the volume rules of a bootable backup.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "QarvBackupScript.h"
#include "QarvBootableBackupScript.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvScriptKindException.h"
#include "QarvScriptNameException.h"
#include "QarvScriptPathException.h"
#include "QarvUtilFilterController.h"
#include "ScopedEnv.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

namespace {

// The error number filter() left the item out with, or none when the item takes part.
std::optional<int> verdict(QarvUtilFilterController& controller, QarvFSObjectInfo* item) {
  // Only QarvCopyObjectException is caught, so any other exception escapes and fails the test
  // instead of being read as a verdict.
  try {
    controller.filter(item);
    return std::nullopt;
  } catch (const QarvCopyObjectException& error) {
    return error.getQarvErrorCode();
  }
}

// Builds a controller from the script only to see whether the constructor throws, and returns that
// error number or none; the controller is dropped at once.
std::optional<int> constructionError(const QarvScript& script) {
  try {
    QarvUtilFilterController controller(script);
    return std::nullopt;
  } catch (const QarvCopyObjectException& error) {
    return error.getQarvErrorCode();
  }
}

// Each test gets a fresh temporary folder, a backup script named "filters" with no rules and its
// own environment; the root of the folder is listed lazily by item().
class FilterController : public ::testing::Test {
 protected:
  // The system exclusions read their default list file from this data folder;
  // OwnFilesAreLeftOutEvenWithoutTheListFile points it at an empty folder to show what holds
  // without that file.
  FilterController() { env.set("STOVANE_DATA_DIR", sourceFile("engine/filters/data")); }

  // The root info is made on the first call, after the test has written its files, and is reused
  // by later calls; a name not found throws and fails the test.
  QarvFSObjectRef item(const std::string& name) {
    if (!root) root = QarvLocalFSObjectInfo::createWithPath(dir.path());
    QarvFSObjectRef found = storage_test::childNamed(root.get(), name);
    if (!found) throw std::runtime_error("no item " + name);
    return found;
  }
  // Rules go straight into the script's exceptions table, so each test adds them before it
  // constructs the controller that reads the script.
  static void addRule(QarvScript& script, std::unique_ptr<QarvScriptException> rule) {
    script.mutableExceptionsOptions().exceptionsTable.push_back(std::move(rule));
  }
  // A null value gives a name rule with no value at all, which the constructor refuses with 1000.
  static std::unique_ptr<QarvScriptException> nameRule(std::int64_t condition, const char* value) {
    return std::make_unique<QarvScriptNameException>(condition, value ? std::optional<std::string>(value) : std::nullopt);
  }
  static std::unique_ptr<QarvScriptException> kindRule(std::int64_t condition, std::int64_t kind) {
    return std::make_unique<QarvScriptKindException>(condition, kind, std::nullopt);
  }

  ScopedEnv env;
  TestTempDir dir;
  QarvFSObjectRef root;
  QarvBackupScript script{"filters"};
};

// The name rule matches tmpdir, tmpnotes.txt and tmp.jpg; going by the leave-out rows below, the
// kind rule matches photo.jpg and tmp.jpg only, and docs and a.txt match neither.
TEST_F(FilterController, FourModesOverOneFixture) {
  for (const char* folder : {"docs", "tmpdir"}) storage_test::check(::mkdir(dir.file(folder).c_str(), 0755) == 0, "mkdir");
  for (const char* file : {"a.txt", "photo.jpg", "tmpnotes.txt", "tmp.jpg"}) storage_test::writeFile(dir.file(file), "x");
  addRule(script, nameRule(QarvScriptException::kContains, "tmp"));
  addRule(script, kindRule(QarvScriptException::kEquals, 3));

  const std::vector<std::string> names = {"docs", "tmpdir", "a.txt", "photo.jpg", "tmpnotes.txt", "tmp.jpg"};
  struct Mode {
    bool all, leaveOut;
    std::vector<bool> takesPart;  // in the order of `names`
  };
  // Rows read: any and leave out drops the four items either rule matches; any and keep only
  // leaves out a.txt alone; all and leave out drops only tmp.jpg, the one item both rules match;
  // all and keep only keeps tmpdir and tmp.jpg.
  const Mode modes[] = {
      {false, true, {true, false, true, false, false, false}},
      {false, false, {true, true, false, true, true, true}},
      {true, true, {true, true, true, true, true, false}},
      {true, false, {false, true, false, false, false, true}},
  };
  // Each mode gets its own controller, made after the two options for that mode are set on the
  // shared script.
  for (const Mode& mode : modes) {
    script.mutableExceptionsOptions().allCretariasRequired = mode.all;
    script.mutableExceptionsOptions().doNoCopyExceptions = mode.leaveOut;
    QarvUtilFilterController controller(script);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::optional<int> left = verdict(controller, item(names[i]).get());
      EXPECT_EQ(!left.has_value(), mode.takesPart[i]) << names[i] << " all=" << mode.all << " leaveOut=" << mode.leaveOut;
      // Every item left out here must carry the rules' error number and not the system's; value_or
      // turns "takes part" into that same number so only a wrong number fails.
      EXPECT_EQ(left.value_or(QarvErrorExcludedByFilters), QarvErrorExcludedByFilters) << names[i];
    }
  }
}

// The rules' exclusion carries the item, so the error text must contain the file's name.
TEST_F(FilterController, ALeftOutItemIsNamedInTheError) {
  storage_test::writeFile(dir.file("old.tmp.txt"), "x");
  addRule(script, nameRule(QarvScriptException::kContains, "tmp"));
  QarvUtilFilterController controller(script);
  QarvFSObjectRef old = item("old.tmp.txt");
  try {
    controller.filter(old.get());
    FAIL() << "old.tmp.txt was not left out";
  } catch (const QarvCopyObjectException& error) {
    EXPECT_EQ(error.getQarvErrorCode(), QarvErrorExcludedByFilters);
    EXPECT_NE(std::string(error.what()).find("old.tmp.txt"), std::string::npos) << error.what();
  }
}

// The empty-rule cases show the leave-out and keep-only options are judged on their own: keep only
// with any, and leave out with all, are refused with 1000, while keep only with all is accepted.
TEST_F(FilterController, RuleSetsThatCannotRunAreRefused) {
  struct Case {
    const char* what;
    std::function<void(QarvScript&)> setUp;
    std::optional<int> error;
  };
  const Case cases[] = {
      {"no options", [](QarvScript&) {}, std::nullopt},
      {"keep only, no rule", [](QarvScript& s) { s.mutableExceptionsOptions().doNoCopyExceptions = false; }, 1000},
      {"leave out all, no rule", [](QarvScript& s) { s.mutableExceptionsOptions().allCretariasRequired = true; }, 1000},
      {"keep only all, no rule",
       [](QarvScript& s) {
         s.mutableExceptionsOptions().allCretariasRequired = true;
         s.mutableExceptionsOptions().doNoCopyExceptions = false;
       },
       std::nullopt},
      {"name without value", [](QarvScript& s) { addRule(s, nameRule(0, nullptr)); }, 1000},
      {"unknown name condition", [](QarvScript& s) { addRule(s, nameRule(9, "x")); }, 10000},
      {"kind without type", [](QarvScript& s) { addRule(s, kindRule(0, 42)); }, 10000},
      {".DS_Store kind, condition 1", [](QarvScript& s) { addRule(s, kindRule(1, 2)); }, 10000},
      {"office kind, condition 1, adds nothing", [](QarvScript& s) {
         // Condition 1 is refused for kind 2 but accepted for kind 7; the name rule is added
         // beside it so the set is not empty.
         addRule(s, kindRule(1, 7));
         addRule(s, nameRule(0, "x"));
       }, std::nullopt},
      {"missing path is skipped", [](QarvScript& s) {
         // A path rule naming a location that does not exist is skipped at construction rather
         // than refused.
         addRule(s, std::make_unique<QarvScriptPathException>(
                        0, std::make_unique<QarvLocalFileSystemObject>("/nonexistent/stovane-filter")));
       }, std::nullopt},
  };
  // Each case starts from a fresh script so rules from earlier cases do not build up; the
  // fixture's script is not used.
  for (const Case& c : cases) {
    QarvBackupScript fresh("refused");
    c.setUp(fresh);
    EXPECT_EQ(constructionError(fresh), c.error) << c.what;
  }
}

// Kind 2 leaves out the .DS_Store file, the path rule leaves out exactly the file it names, and a
// file matched by neither takes part.
TEST_F(FilterController, KindAndPathRules) {
  for (const char* file : {".DS_Store", "keep", "drop"}) storage_test::writeFile(dir.file(file), "x");
  addRule(script, kindRule(0, 2));
  addRule(script, std::make_unique<QarvScriptPathException>(
                      0, std::make_unique<QarvLocalFileSystemObject>(dir.file("drop"))));
  QarvUtilFilterController controller(script);
  EXPECT_EQ(verdict(controller, item(".DS_Store").get()), QarvErrorExcludedByFilters);
  EXPECT_EQ(verdict(controller, item("drop").get()), QarvErrorExcludedByFilters);
  EXPECT_EQ(verdict(controller, item("keep").get()), std::nullopt);
}

// The two engine files are left out by the system with or without the list file; .gvfs is left out
// only when the list file is found.
TEST_F(FilterController, OwnFilesAreLeftOutEvenWithoutTheListFile) {
  for (const char* file : {".QvSyncDB", ".ZelkScriptUsed.qrvscript", ".gvfs", "data"})
    storage_test::writeFile(dir.file(file), "x");
  struct Case {
    bool withList;
    std::optional<int> gvfs;
  };
  for (const Case c : {Case{true, QarvErrorExcludedBySystem}, Case{false, std::nullopt}}) {
    TestTempDir empty;
    ScopedEnv dataDir;
    // Only the second case points the data folder at an empty temporary folder, so no default list
    // file is there.
    if (!c.withList) dataDir.set("STOVANE_DATA_DIR", empty.path());
    QarvUtilFilterController controller(script);
    EXPECT_EQ(verdict(controller, item(".QvSyncDB").get()), QarvErrorExcludedBySystem) << c.withList;
    EXPECT_EQ(verdict(controller, item(".ZelkScriptUsed.qrvscript").get()), QarvErrorExcludedBySystem);
    EXPECT_EQ(verdict(controller, item(".gvfs").get()), c.gvfs) << "a name only the list file holds";
    EXPECT_EQ(verdict(controller, item("data").get()), std::nullopt);
  }
}

// These exclusions are switched on after construction on the same controller, and each verdict is
// checked both before and after.
TEST_F(FilterController, AppleDoubleNamesAndDiskImageFilesAreLeftOutSilently) {
  for (const char* file : {"._data", "data", "backup.img"}) storage_test::writeFile(dir.file(file), "x");
  script.setDestination(std::make_unique<QarvDiskImageFileSystemObject>(
      std::make_unique<QarvLocalFileSystemObject>(dir.path()), "backup"));
  QarvUtilFilterController controller(script);
  EXPECT_EQ(verdict(controller, item("._data").get()), std::nullopt);
  // Names starting with "._" stay in until this call adds their exclusion to the system filter.
  controller.getSystemFilter()->addFakeRessourceForksException();
  EXPECT_EQ(verdict(controller, item("._data").get()), QarvErrorExcludedBySystem);
  EXPECT_EQ(verdict(controller, item("backup.img").get()), std::nullopt);
  // The destination is a disk image named "backup" inside the source folder; only after this call
  // is its file backup.img left out, while other files are unaffected.
  controller.prepareDMGFilter();
  EXPECT_EQ(verdict(controller, item("backup.img").get()), QarvErrorExcludedBySystem);
  EXPECT_EQ(verdict(controller, item("data").get()), std::nullopt);
}

TEST_F(FilterController, AMountInsideTheTreeIsLeftOutAndAnUnreadableFileIsAnItemError) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "mounting and changing users need root";
  // The tmpfs mounted at mnt is another file system inside the tree, so the system leaves it out
  // with 13002.
  StorageTestTmpfs mounted(dir.file("mnt"), 1 << 20);
  storage_test::writeFile(dir.file("secret"), "x", 0000);
  storage_test::writeFile(dir.file("secret.skip"), "x", 0000);
  storage_test::writeFile(dir.file("open"), "x", 0644);
  // The folder is made listable by everyone so the dropped user reaches the files; only the files'
  // own mode 0000 makes them unreadable.
  storage_test::check(::chmod(dir.path().c_str(), 0755) == 0, "chmod");
  addRule(script, nameRule(QarvScriptException::kEndsWith, ".skip"));
  QarvUtilFilterController controller(script);
  EXPECT_EQ(verdict(controller, item("mnt").get()), QarvErrorExcludedBySystem);
  // Root reads everything; the script's user after the drop does not.
  EXPECT_EQ(verdict(controller, item("secret").get()), std::nullopt);
  // The verdicts are joined into one string because the block runs as another user; value_or(0)
  // writes 0 for an item that takes part.
  const std::string asUser = storage_test::runAsNobody([&] {
    QarvFSObjectRef lone = QarvLocalFSObjectInfo::createWithPath(dir.file("secret"));
    QarvFSObjectRef open = QarvLocalFSObjectInfo::createWithPath(dir.file("open"));
    QarvFSObjectRef skipped = QarvLocalFSObjectInfo::createWithPath(dir.file("secret.skip"));
    const std::optional<int> secret = verdict(controller, lone.get());
    return std::to_string(secret.value_or(0)) + " " + std::to_string(verdict(controller, open.get()).value_or(0)) +
           " " + std::to_string(verdict(controller, skipped.get()).value_or(0));
  });
  // An unreadable item the rules leave out stays a silent exclusion.
  EXPECT_EQ(asUser, std::to_string(QarvErrorFileNotCopied) + " 0 " + std::to_string(QarvErrorExcludedByFilters));
}

TEST_F(FilterController, ABootableBackupLeavesOutTheDefaultPathsOnceAndTopLevelHomeFiles) {
  if (!storage_test::isRoot()) GTEST_SKIP() << "a volume root needs a mount";
  // The tmpfs makes vol a volume root, which the bootable script's volume rules need.
  StorageTestTmpfs volume(dir.file("vol"), 1 << 20);
  for (const char* folder : {"proc", "tmp", "etc", "etc/home", "net"})
    storage_test::check(::mkdir(dir.file(std::string("vol/") + folder).c_str(), 0755) == 0, "mkdir");
  storage_test::writeFile(dir.file("vol/home"), "x");
  storage_test::writeFile(dir.file("vol/etc/net"), "x");
  QarvBootableBackupScript bootable("clone");
  QarvUtilFilterController controller(bootable);
  auto volumeRoot = QarvLocalFSObjectInfo::createWithPath(dir.file("vol"));
  // Registering the volume as a root lets the system filter judge which items lie at its top
  // level.
  controller.registerRootDirectory(volumeRoot.get());
  auto child = [&](QarvFSObjectInfo* folder, const std::string& name) { return storage_test::childNamed(folder, name); };
  auto proc = child(volumeRoot.get(), "proc");
  EXPECT_EQ(verdict(controller, proc.get()), QarvErrorExcludedBySystem);
  // The same proc item is judged twice: the first verdict uses up that default path, so the second
  // passes.
  EXPECT_EQ(verdict(controller, proc.get()), std::nullopt) << "each default path excludes once";
  EXPECT_EQ(verdict(controller, child(volumeRoot.get(), "tmp").get()), QarvErrorExcludedBySystem);
  // Here home is a plain file at the top of the volume, and it is still left out.
  EXPECT_EQ(verdict(controller, child(volumeRoot.get(), "home").get()), QarvErrorExcludedBySystem);
  EXPECT_EQ(verdict(controller, child(volumeRoot.get(), "net").get()), std::nullopt) << "a folder named net stays";
  auto etc = child(volumeRoot.get(), "etc");
  EXPECT_EQ(verdict(controller, etc.get()), std::nullopt);
  // A file named net inside etc is not at the top of the volume, so no top-level rule applies to
  // it.
  EXPECT_EQ(verdict(controller, child(etc.get(), "net").get()), std::nullopt) << "not at the top";
}

}  // namespace

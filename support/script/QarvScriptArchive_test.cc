/*
 * Tests the script file format end to end. fullScript builds one script of each kind with every
 * option group and location kind set away from its defaults. describe prints every field through
 * accessors, so a field lost in decoding shows up as a text difference. The round-trip test saves,
 * reloads and resaves in a forked child, then compares text and encoded forms. The other tests
 * damage stored files, add unknown keys, strip credentials from destination copies, and check the
 * file mode, the choice of stored path, the uid fallback and change detection.
 */
#include "QarvScriptArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "PlistCodec.h"
#include "PlistFile.h"
#include "QarvBackupScript.h"
#include "QarvBootableBackupScript.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvOpticalDiskFileSystemObject.h"
#include "QarvRestoreScriptForUI.h"
#include "QarvScriptCreationDateException.h"
#include "QarvScriptFileSizeException.h"
#include "QarvScriptKindException.h"
#include "QarvScriptLabelException.h"
#include "QarvScriptModificationDateException.h"
#include "QarvScriptNameException.h"
#include "QarvScriptPathException.h"
#include "QarvScriptVisibilityException.h"
#include "QarvSpotlightSmartFolderMutableFileSystemObject.h"
#include "QarvSynchronizeScript.h"
#include "TestSupport.h"

namespace {

const PlistDate kMay1 = PlistDate::fromUnix(1714550400);  // 2024-05-01 08:00 UTC

// The password goes into credentials, so the encoding tests can search the output for its text.
std::unique_ptr<QarvFileSystemObject> sftpFolder(const std::string& password) {
  auto server = std::make_unique<QarvNetworkFileSystemObject>(Url::parse("sftp://ann@backup.example:2222/vault"));
  server->setPassword(password);
  return server;
}

// Every option group and location kind, with values that differ from the defaults.
void fillCommonParts(QarvScript& script) {
  // An explicit uid keeps readFile's fallback to the file owner out of the round trips.
  script.setUid(1234);
  script.setRunAsRoot(true);
  script.setDoNotDeleteAnything(true);
  script.setIgnoredErrorCodesIndexes({3050, 10321, 30013});
  script.setLastExecutionURL("file:///var/log/stovane/Photos.qrvlogs/Description");
  // A few arbitrary bytes; describe compares only their count.
  script.setIconData({0x89, 'P', 'N', 'G', 0});
  script.addSource(std::make_unique<QarvLocalFileSystemObject>("/home/ann/Pictures"));
  script.addSource(std::make_unique<QarvSpotlightSmartFolderMutableFileSystemObject>(
      std::vector<std::string>{"kind == image", "size > 1000"}, std::vector<std::string>{"/home/ann"}));
  // This password is one of the two secrets DestinationCopyCarriesNoCredentials searches for.
  script.setDestination(sftpFolder("s3cret-destination"));

  QarvPrepOptions& prep = script.mutablePrepOptions();
  prep.executePrepApplication = true;
  prep.prepApplication = std::make_unique<QarvLocalFileSystemObject>("/usr/local/bin/before.sh");
  prep.scanFilesWithTcx = true;

  QarvExceptionsOptions& rules = script.mutableExceptionsOptions();
  rules.allCretariasRequired = true;
  rules.doNoCopyExceptions = false;
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptNameException>(3, "tmp"));
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptVisibilityException>(0, 0));
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptKindException>(4, 99, ".raw"));
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptFileSizeException>(8, 5000000000LL));
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptCreationDateException>(10, kMay1));
  // An unset date must come back unset, which describe prints as none.
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptModificationDateException>(11, std::nullopt));
  // A negative label checks that signed values survive the stored form.
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptLabelException>(4, -3));
  rules.exceptionsTable.push_back(std::make_unique<QarvScriptPathException>(
      0, std::make_unique<QarvLocalFileSystemObject>("/home/ann/Pictures/cache")));

  QarvPostExecutionOptions& post = script.mutablePostExecutionOptions();
  post.executeApplication = true;
  post.postApplication = std::make_unique<QarvLocalFileSystemObject>("/usr/local/bin/after.sh");
  post.postAction = QarvPostExecutionOptions::kLaunchScript;
  post.scriptURL = "file:///home/ann/next.stovane";
  post.unmountDestinationVolumeAction = QarvPostExecutionOptions::kUnmountNothing;

  QarvSchedulingOptions& scheduling = script.mutableSchedulingOptions();
  scheduling.schedulingEnabled = true;
  scheduling.wakeUpIfNeeded = true;
  scheduling.scheduleWhenUserIsNotLoggedIn = true;
  scheduling.autoexecuteEnabled = true;
  // The three entries differ in units and start dates, so a dropped or reordered entry changes
  // describe's output.
  scheduling.schedulingTable.emplace_back(1, QarvSchedulingEntry::kDays, kMay1);
  scheduling.schedulingTable.emplace_back(3, QarvSchedulingEntry::kMonths, PlistDate{kMay1.sinceReference + 90});
  scheduling.schedulingTable.emplace_back(0, QarvSchedulingEntry::kMinutes, PlistDate{kMay1.sinceReference + 7});
  // The scheduled volume is a disk image inside a local folder, so a nested parent location and a
  // second password also make the round trip.
  auto disk = std::make_unique<QarvDiskImageFileSystemObject>(std::make_unique<QarvLocalFileSystemObject>("/media/usb"),
                                                              "Vault.img");
  disk->setCompressed(true);
  disk->setCaseSensitive(true);
  disk->setPassword("image-secret");
  scheduling.scheduledFileSystemObject = std::move(disk);
}

// Any kind other than backup, sync or bootable yields a restore script.
std::unique_ptr<QarvScript> fullScript(const std::string& kind) {
  std::unique_ptr<QarvScript> script;
  if (kind == "backup") {
    auto backup = std::make_unique<QarvBackupScript>("Photos");
    QarvBackupOptions& options = backup->mutableBackupOptions();
    options.disableIncrementalBackup = false;
    options.overwriteDestination = true;
    options.incrementalBackupMode = QarvBackupOptions::kKeepAllPruneWhenFull;
    options.numberOfVersions = 9;
    options.dontUseHardlinksForIncrementalBackups = true;
    options.backupToDestinationRoot = true;
    options.resolveAliases = true;
    options.deleteSucessfullyCopiedItems = true;
    script = std::move(backup);
  } else if (kind == "sync") {
    auto sync = std::make_unique<QarvSynchronizeScript>("Photos");
    sync->mutableSynchronisationOptions().conflictsDefaults = 1007;
    script = std::move(sync);
  } else if (kind == "bootable") {
    auto bootable = std::make_unique<QarvBootableBackupScript>("Photos");
    bootable->mutableBootableBackupOptions().repairDestination = true;
    bootable->mutableBootableBackupOptions().repairPermissionsOnDestinaton = true;
    script = std::move(bootable);
  } else {
    auto restore = std::make_unique<QarvRestoreScriptForUI>("Photos");
    restore->setRestoredScriptPath("/home/ann/Photos.stovane");
    restore->setRestoreDate(kMay1);
    script = std::move(restore);
  }
  fillCommonParts(*script);
  // fillCommonParts adds two sources; here the list is replaced by a copy of source() alone.
  if (kind == "bootable") {  // a clone has exactly one source volume
    std::vector<std::unique_ptr<QarvFileSystemObject>> one;
    one.push_back(script->source()->copy());
    script->setSources(std::move(one));
  }
  return script;
}

// Present values are quoted, so an empty string and an absent one print differently.
std::string optionalText(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }

std::string dateText(const std::optional<PlistDate>& date) {
  return date ? std::to_string(date->sinceReference) : std::string("none");
}

// Every field of a location, through its accessors (secrets included: this is a test).
std::string describeLocation(const QarvFileSystemObject* location) {
  // Null prints as none, so absent locations compare like any other field.
  if (!location) return "none";
  std::ostringstream out;
  out << location->className() << " " << location->url() << " name=" << location->name();
  // Separate ifs rather than else-if, so an object that matches several of these types prints
  // every matching group.
  if (auto* server = dynamic_cast<const QarvNetworkFileSystemObject*>(location))
    out << " login=" << optionalText(server->login()) << " password=" << optionalText(server->password())
        << " guest=" << server->shouldConnectAsGuest();
  if (auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(location))
    out << " parent=(" << describeLocation(&image->parentFolder()) << ") compressed=" << image->compressed()
        << " caseSensitive=" << image->caseSensitive() << " password=" << optionalText(image->password());
  if (auto* drive = dynamic_cast<const QarvOpticalDiskFileSystemObject*>(location))
    out << " verifyOff=" << drive->disableVerify();
  if (auto* smart = dynamic_cast<const QarvSpotlightSmartFolderFileSystemObject*>(location)) {
    out << " query=" << smart->fixedPredicateString() << " latest=" << smart->copyOnlyTheLatestFileWhenConflicts();
    for (const auto& scope : smart->sources()) out << " scope=" << scope;
  }
  if (auto* smart = dynamic_cast<const QarvSpotlightSmartFolderMutableFileSystemObject*>(location)) {
    for (const auto& predicate : smart->fixedPredicates()) out << " predicate=" << predicate;
    for (const auto& scope : smart->allScopePaths()) out << " allScope=" << scope;
  }
  return out.str();
}

std::string describeRule(const QarvScriptException& rule) {
  std::ostringstream out;
  out << rule.className() << " condition=" << rule.condition() << " ";
  if (auto* r = dynamic_cast<const QarvScriptNameException*>(&rule)) out << optionalText(r->nameSearchValue());
  if (auto* r = dynamic_cast<const QarvScriptVisibilityException*>(&rule)) out << r->visibility();
  if (auto* r = dynamic_cast<const QarvScriptKindException*>(&rule))
    out << (r->kindValue() ? std::to_string(*r->kindValue()) : "none") << " " << optionalText(r->UIType());
  if (auto* r = dynamic_cast<const QarvScriptFileSizeException*>(&rule)) out << r->fileSizeValue();
  // Any rule deriving from QarvScriptDateException prints its date here; an unset date prints
  // none.
  if (auto* r = dynamic_cast<const QarvScriptDateException*>(&rule)) out << dateText(r->date());
  if (auto* r = dynamic_cast<const QarvScriptLabelException*>(&rule)) out << r->label();
  if (auto* r = dynamic_cast<const QarvScriptPathException*>(&rule)) out << describeLocation(r->pathSearchValue());
  return out.str();
}

// One line per field, read through the accessors, so that a field the decoder drops shows up even though
// the raw dictionary would still carry it.
std::string describe(const QarvScript& script) {
  std::ostringstream out;
  // One field per line, so a mismatch in gtest's string diff points at a single field.
  out << "class=" << script.className() << "\nname=" << script.name() << "\nuid=" << script.uid()
      << "\nroot=" << script.runAsRoot() << "\nnoDelete=" << script.doNotDeleteAnything()
      << "\nlast=" << optionalText(script.lastExecutionURL()) << "\nicon=" << script.iconData().size() << "\n";
  for (int code : script.ignoredErrorCodesIndexes()) out << "ignored=" << code << "\n";
  for (const auto& source : script.sources()) out << "source=" << describeLocation(source.get()) << "\n";
  out << "destination=" << describeLocation(script.destination()) << "\n";
  // Option groups are pointers and print only when present, so a kind lacking a group gets no line
  // for it rather than defaults.
  if (auto* prep = script.prepOptions())
    out << "prep=" << prep->executePrepApplication << " " << describeLocation(prep->prepApplication.get()) << " "
        << prep->scanFilesWithTcx << "\n";
  if (auto* rules = script.exceptionsOptions()) {
    out << "rules all=" << rules->allCretariasRequired << " leaveOut=" << rules->doNoCopyExceptions << "\n";
    for (const auto& rule : rules->exceptionsTable) out << "rule=" << describeRule(*rule) << "\n";
  }
  if (auto* post = script.postExecutionOptions())
    out << "post=" << post->executeApplication << " " << describeLocation(post->postApplication.get()) << " "
        << post->postAction << " " << optionalText(post->scriptURL) << " " << post->unmountDestinationVolumeAction
        << "\n";
  if (auto* s = script.schedulingOptions()) {
    out << "scheduling=" << s->schedulingEnabled << s->wakeUpIfNeeded << s->scheduleWhenUserIsNotLoggedIn
        << s->autoexecuteEnabled << " volume=" << describeLocation(s->scheduledFileSystemObject.get())
        << " next=" << dateText(s->nextExecution()) << "\n";
    for (const auto& entry : s->schedulingTable)
      out << "entry=" << entry.units() << " " << entry.recurrency() << " " << dateText(entry.startDate()) << " "
          << dateText(entry.nextDate()) << "\n";
  }
  if (auto* b = script.backupOptions())
    out << "backup=" << b->disableIncrementalBackup << b->overwriteDestination << " " << b->incrementalBackupMode << " "
        << b->numberOfVersions << " " << b->dontUseHardlinksForIncrementalBackups << b->backupToDestinationRoot
        << b->resolveAliases << b->deleteSucessfullyCopiedItems << "\n";
  if (auto* s = script.synchronisationOptions()) out << "sync=" << s->conflictsDefaults << "\n";
  if (auto* b = script.bootableBackupOptions())
    out << "bootable=" << b->repairDestination << b->repairPermissionsOnDestinaton << "\n";
  // Restore fields have no base accessor, so the dynamic type is checked.
  if (auto* r = dynamic_cast<const QarvRestoreScriptForUI*>(&script))
    out << "restore=" << optionalText(r->restoredScriptPath()) << " " << dateText(r->restoreDate()) << "\n";
  return out.str();
}

// Runs `body` in a forked child and returns its exit status; the child never returns into the test.
int inChild(const std::function<int()>& body) {
  // In the child, the exit status is 1 if body throws and otherwise body's return value. _exit
  // ends the child without atexit handlers or static destructors, so it never continues into the
  // rest of the test run.
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 11 gives 139, never 0, so ASSERT_EQ(0, ...) also fails on crashes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

PlistValue readStored(const std::string& path) { return PlistFile::read(path); }

// Depth-first search for a key name in dictionaries at any depth, inside arrays too; values
// themselves are not searched.
bool containsKey(const PlistValue& value, const std::string& key) {
  if (value.isDict()) {
    for (const auto& [k, child] : value.dict())
      if (k == key || containsKey(child, key)) return true;
  } else if (value.isArray()) {
    for (const auto& child : value.array())
      if (containsKey(child, key)) return true;
  }
  return false;
}

// Parameterised by the kind string that fullScript accepts.
class QarvScriptArchiveTest : public ::testing::TestWithParam<const char*> {
 protected:
  TestTempDir dir;
};

TEST_P(QarvScriptArchiveTest, EveryFieldSurvivesSaveAndReloadInAnotherProcess) {
  std::unique_ptr<QarvScript> original = fullScript(GetParam());
  std::string path = dir.file("photos.stovane");
  original->saveAs(path);

  // The child loads the file, writes what it read, and saves it again.
  std::string childView = dir.file("child-view.txt");
  // Loading in a separate process checks that the file alone carries the script, not state shared
  // in memory. The child's resave must then keep every field, which the parent's reload below
  // checks.
  ASSERT_EQ(0, inChild([&] {
              std::string error;
              // Returning 2 tells a failed load apart from a thrown exception, which exits with 1.
              auto loaded = QarvScript::scriptWithURL(path, &error);
              if (!loaded) return 2;
              writeTextFile(childView, describe(*loaded));
              loaded->synchronize();
              return 0;
            }));
  EXPECT_EQ(describe(*original), readTextFile(childView));

  std::string error;
  auto reloaded = QarvScript::scriptWithURL(path, &error);
  ASSERT_TRUE(reloaded) << error;
  EXPECT_EQ(describe(*original), describe(*reloaded));
  // Comparing encoded dictionaries also covers stored keys that describe does not print.
  EXPECT_EQ(QarvScriptArchive::encode(*original), QarvScriptArchive::encode(*reloaded));
  EXPECT_EQ(path, reloaded->scriptFilePath());
  EXPECT_TRUE(reloaded->validate());
}

// One round trip per script kind.
INSTANTIATE_TEST_SUITE_P(Kinds, QarvScriptArchiveTest, ::testing::Values("backup", "sync", "bootable", "restore"));

TEST(QarvScriptArchive, DamagedFilesGiveAClearErrorAndNoScript) {
  TestTempDir dir;
  std::string good = dir.file("good.stovane");
  fullScript("backup")->saveAs(good);
  std::string goodBytes = readTextFile(good);

  // Decodes the good file, applies one edit to its top dictionary and re-encodes it as XML, so
  // each case differs from a valid file in one place.
  auto storedWith = [&](const std::function<void(PlistDict&)>& change) {
    PlistValue stored = readStored(good);
    change(stored.dict());
    return PlistCodec::encode(stored, PlistFormat::Xml);
  };
  std::string garbage;
  // 4096 bytes from a fixed formula, so the bad input is the same on every run.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);

  struct Case {
    const char* name;
    std::string contents;  // empty: the path is a folder
    const char* expected;  // part of the error text besides the path; "" when the parser words it
  };
  // Cases cover the whole file (truncated, folder, garbage, blank), the top level (kind, version)
  // and nested values down to array elements, whose index must appear in the error path.
  const Case cases[] = {
      {"truncated", goodBytes.substr(0, goodBytes.size() / 2), ""},
      {"folder", "", "folder"},
      {"binary garbage", garbage, ""},
      {"blank file", " ", ""},
      {"unknown kind", storedWith([](PlistDict& d) { d["$class"] = "NSTask"; }), "\"NSTask\""},
      {"no kind", storedWith([](PlistDict& d) { d.erase("$class"); }), "no \"$class\""},
      {"not a dictionary", PlistCodec::encode(PlistArray{1, 2}, PlistFormat::Xml), "no \"$class\""},
      {"newer format", storedWith([](PlistDict& d) { d["$version"] = 99; }), "newer version"},
      {"unknown location", storedWith([](PlistDict& d) { d["destination"].dict()["$class"] = "NSURLSession"; }),
       "destination: "},
      {"wrong type", storedWith([](PlistDict& d) { d["backupOptions"].dict()["numberOfVersions"] = "nine"; }),
       "backupOptions.numberOfVersions: expected integer"},
      {"bad rule", storedWith([](PlistDict& d) {
         // Index 2 is the QarvScriptKindException, the third rule added in fillCommonParts.
         d["exceptionsOptions"].dict()["exceptionsTable"].array()[2].dict()["$class"] = "QarvScriptSpyException";
       }),
       "exceptionsOptions.exceptionsTable[2]"},
      {"bad server", storedWith([](PlistDict& d) { d["destination"].dict()["url"] = "nosuchscheme://x/"; }),
       "destination.url"},
      {"bad entry", storedWith([](PlistDict& d) {
         // Entry 1 is the second scheduling entry; a recurrency of 12 is expected to be rejected
         // with the full key path.
         d["schedulingOptions"].dict()["schedulingTable"].array()[1].dict()["recurrency"] = 12;
       }),
       "schedulingOptions.schedulingTable[1].recurrency"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string(c.name) + ".stovane");
    // Each case gets its own name, so a folder case cannot collide with a file case.
    if (c.contents.empty())
      ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    else
      writeTextFile(path, c.contents);
    std::string error;
    // The test expects no script, plus an error naming both the path and the failing key.
    EXPECT_EQ(nullptr, QarvScript::scriptWithURL(path, &error));
    EXPECT_NE(std::string::npos, error.find(path)) << error;
    EXPECT_NE(std::string::npos, error.find(c.expected)) << error;
  }
}

TEST(QarvScriptArchive, KeysThisVersionDoesNotKnowSurviveASave) {
  TestTempDir dir;
  std::string path = dir.file("s.stovane");
  fullScript("backup")->saveAs(path);
  PlistValue stored = readStored(path);
  // Unknown keys are placed at the top, in an option group, in a source, in a rule and in a
  // scheduling entry, so every nested stored object must keep its own dictionary.
  stored.dict()["futureTopLevel"] = "kept";
  stored.dict()["backupOptions"].dict()["futureOption"] = 42;
  stored.dict()["sources"].array()[0].dict()["futureVolumeId"] = "abc";
  stored.dict()["exceptionsOptions"].dict()["exceptionsTable"].array()[0].dict()["futureRuleFlag"] = true;
  stored.dict()["schedulingOptions"].dict()["schedulingTable"].array()[0].dict()["futureEntryKey"] = 1.5;
  PlistFile::write(path, stored);

  auto script = QarvScript::load(path);
  // Known fields change too, checking that known keys are rewritten over the kept dictionary while
  // unknown ones stay.
  script->setName("Renamed");
  dynamic_cast<QarvBackupScript&>(*script).mutableBackupOptions().numberOfVersions = 3;
  script->synchronize();

  PlistValue saved = readStored(path);
  EXPECT_EQ("Renamed", saved.dict()["name"].string());
  EXPECT_EQ(3, saved.dict()["backupOptions"].dict()["numberOfVersions"].integer());
  EXPECT_EQ("kept", saved.dict()["futureTopLevel"].string());
  EXPECT_EQ(42, saved.dict()["backupOptions"].dict()["futureOption"].integer());
  EXPECT_EQ("abc", saved.dict()["sources"].array()[0].dict()["futureVolumeId"].string());
  EXPECT_TRUE(
      saved.dict()["exceptionsOptions"].dict()["exceptionsTable"].array()[0].dict()["futureRuleFlag"].boolean());
  EXPECT_EQ(1.5,
            saved.dict()["schedulingOptions"].dict()["schedulingTable"].array()[0].dict()["futureEntryKey"].real());
}

TEST(QarvScriptArchive, DestinationCopyCarriesNoCredentials) {
  auto script = fullScript("backup");
  // Precondition: the full encoding does carry credentials, otherwise the absence checks below
  // would prove nothing.
  ASSERT_TRUE(containsKey(QarvScriptArchive::encode(*script), QarvStoredObject::kCredentialsKey));

  std::string copy = script->copyForDestination();
  // The destination password and the disk image password are both searched as raw text, which
  // covers nested locations.
  for (const char* secret : {"s3cret-destination", "image-secret"}) EXPECT_EQ(std::string::npos, copy.find(secret));
  PlistValue stored = PlistCodec::decode(copy);
  EXPECT_FALSE(containsKey(stored, QarvStoredObject::kCredentialsKey));

  // The copy is still a script naming the same places and login, for restoring from the backup.
  auto fromCopy = QarvScriptArchive::decode(stored);
  auto& server = dynamic_cast<const QarvNetworkFileSystemObject&>(*fromCopy->destination());
  EXPECT_EQ("ann", server.login().value_or(""));
  EXPECT_FALSE(server.password());
  EXPECT_TRUE(fromCopy->hasSameSourcesAs(*script));
  // The original keeps its secrets.
  EXPECT_EQ("s3cret-destination",
            dynamic_cast<const QarvNetworkFileSystemObject&>(*script->destination()).password().value_or(""));
}

TEST(QarvScriptArchive, FileIsPrivateEvenOverAnOpenFileAndUnderAnOpenUmask) {
  TestTempDir dir;
  std::string path = dir.file("s.stovane");
  writeTextFile(path, "old");
  // The old file is world-readable and the umask is 0, so a final mode of 0600 must come from the
  // save itself.
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  mode_t previous = umask(0);
  fullScript("sync")->saveAs(path);
  umask(previous);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // 07777 keeps the permission bits plus setuid, setgid and sticky, so those must be clear as
  // well.
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST(QarvScriptArchive, StoredLocationIsUsedOnlyWhenAsked) {
  TestTempDir dir;
  auto script = fullScript("backup");
  script->saveAs(dir.file("Photos.stovane"));
  // A destination copy under another name; the path stored inside it is the original's.
  std::string copy = dir.file(".ZelkBackupScript");
  writeTextFile(copy, script->copyForDestination());

  // A default load ignores the stored path and uses the file's own path.
  EXPECT_EQ(copy, QarvScript::load(copy)->scriptFilePath());
  auto stored = QarvScript::load(copy, /*useStoredURL=*/true);
  EXPECT_EQ(dir.file("Photos.stovane"), stored->scriptFilePath());
  EXPECT_TRUE(stored->isEqualTo(*script));
}

TEST(QarvScriptArchive, ScriptWithoutUidBelongsToTheFileOwner) {
  TestTempDir dir;
  std::string path = dir.file("s.stovane");
  fullScript("backup")->saveAs(path);
  PlistValue stored = readStored(path);
  // Without a uid, readFile falls back to the file's owner, which here is this process's uid
  // because it wrote the file.
  stored.dict().erase("uid");
  PlistFile::write(path, stored);
  auto script = QarvScript::load(path);
  EXPECT_EQ(getuid(), script->uid());
  EXPECT_EQ(getuid(), script->fileOwnerUid());
}

TEST(QarvScriptArchive, NoticesChangesOfItsFile) {
  TestTempDir dir;
  std::string path = dir.file("s.stovane");
  auto script = fullScript("backup");
  script->saveAs(path);
  // Right after its own save the script sees no change. A save by another object to the same path
  // counts as a change, and so does deleting the file.
  EXPECT_FALSE(script->fileChangedOnDisk());
  auto other = QarvScript::load(path);
  other->setName("Changed elsewhere");
  other->synchronize();
  EXPECT_TRUE(script->fileChangedOnDisk());
  unlink(path.c_str());
  EXPECT_TRUE(other->fileChangedOnDisk());
}

}  // namespace

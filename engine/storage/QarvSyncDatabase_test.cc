/*
 * Tests the sync database with real files in a fresh temporary folder opened as a directory
 * descriptor. The tests cover round trips and the file's mode, reading by Python's plistlib,
 * reading other formats and short records, and the rejection of links, folders, foreign, writable
 * or corrupt files. They also cover replacing a link on write, keeping the file whole when a
 * writer is killed at random, the failure of a write as another user, and reading through a local
 * folder object. Cases that need root are skipped otherwise.
 */
#include "QarvSyncDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "PlistFile.h"
#include "QarvCopyObjectException.h"
#include "QarvFd.h"
#include "StorageTestHelpers.h"
#include "TestSupport.h"

using namespace storage_test;
namespace fs = std::filesystem;

namespace {

class SyncDatabaseTest : public ::testing::Test {
 public:
  // dir is declared before folder, so the temporary folder exists when it is opened here; every
  // database in a test is written through this descriptor.
  SyncDatabaseTest() : folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  std::string dbPath() const { return dir.file(QarvSyncDatabase::kFileName); }

  // A record whose every byte says which name it belongs to.
  static QarvDBInfo recordFilledWith(std::uint8_t value) {
    QarvDBInfo record;
    record.bytes.fill(value);
    return record;
  }

  // A valid database with one record, written where it can be read.
  void writeValidDatabase() {
    QarvSyncDatabase database;
    // A failed ASSERT leaves only this helper, not the calling test, though the failure is still
    // recorded.
    ASSERT_TRUE(database.set("a", recordFilledWith(1)));
    database.write(folder.get());
  }

  TestTempDir dir;
  QarvFd folder;
};

TEST_F(SyncDatabaseTest, RecordsSurviveTheRoundTripAndTheFileIsPrivate) {
  QarvSyncDatabase database;
  ASSERT_TRUE(database.set("plain", recordFilledWith(1)));
  ASSERT_TRUE(database.set("caf\xC3\xA9 space.txt", recordFilledWith(2)));
  ASSERT_TRUE(database.set("plain", recordFilledWith(3)));  // replaces
  EXPECT_FALSE(database.set("bad\xFF" "name", recordFilledWith(4)));
  // Three accepted sets over two distinct names, plus one name refused for its 0xFF byte, leave 2
  // records.
  EXPECT_EQ(database.size(), 2u);
  database.write(folder.get());

  const QarvSyncDatabase read = QarvSyncDatabase::read(folder.get());
  ASSERT_TRUE(read.isPresent()) << read.absenceReason();
  EXPECT_EQ(read.size(), 2u);
  ASSERT_TRUE(read.find("plain"));
  EXPECT_EQ(*read.find("plain"), recordFilledWith(3));
  ASSERT_TRUE(read.find("caf\xC3\xA9 space.txt"));
  EXPECT_EQ(*read.find("caf\xC3\xA9 space.txt"), recordFilledWith(2));
  EXPECT_FALSE(read.find("bad\xFF" "name"));
  EXPECT_FALSE(read.find("missing"));

  struct stat st {};
  ASSERT_EQ(::lstat(dbPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // 07777 keeps the permission and special bits and drops the file type from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Written in the binary format, and no temporary file left beside it.
  EXPECT_EQ(readFile(dbPath()).substr(0, 8), "bplist00");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SyncDatabaseTest, PythonPlistlibReadsTheDatabase) {
  QarvSyncDatabase database;
  QarvDBInfo::Side side;
  side.owner = 501;
  side.node = 77;
  // The same side is given for both arguments; the expected output below pins slices of the
  // resulting record.
  ASSERT_TRUE(database.set("x.txt", QarvDBInfo::calculate(&side, &side)));
  ASSERT_TRUE(database.set("\xC3\xA9t\xC3\xA9", recordFilledWith(9)));
  database.write(folder.get());

  // FMT_BINARY makes plistlib refuse any other format. The script prints each key's UTF-8 bytes in
  // hex, the value's type and length, bytes 40 to 43 and bytes 120 to the end.
  const CommandResult python = runCommand(
      {"/usr/bin/python3", "-c",
       "import plistlib, sys\n"
       "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f, fmt=plistlib.FMT_BINARY)\n"
       "for k in sorted(d): print(k.encode().hex(), type(d[k]).__name__, len(d[k]), d[k][40:44].hex(), d[k][120:].hex())\n",
       dbPath()});
  ASSERT_EQ(python.exitStatus, 0) << python.err;
  // Python sorts the keys, so "x.txt" (0x78) comes before "été" (0xC3...). The record filled with
  // 9 shows 09 in every slice.
  EXPECT_EQ(python.out,
            "782e747874 bytes 128 f5010000 4d0000004d000000\n"
            "c3a974c3a9 bytes 128 09090909 0909090909090909\n");
}

TEST_F(SyncDatabaseTest, AnyFormatIsReadAndShortOrOtherValuesArePadded) {
  // An XML list as another writer may have left it: a short record and a value that is no data.
  PlistFile::write(dbPath(), PlistValue(PlistDict{{"short", PlistData(100, 0x11)}, {"odd", PlistValue("text")}}),
                   PlistFormat::Xml, 0644);
  // Mode 0644 and the test's own user pass the checks, which refuse only group and other write
  // bits.
  const QarvSyncDatabase read = QarvSyncDatabase::read(folder.get());
  ASSERT_TRUE(read.isPresent()) << read.absenceReason();
  ASSERT_TRUE(read.find("short"));
  // The 100-byte value fills bytes 0 to 99, and bytes 100 to 127 of the record read as zero.
  EXPECT_EQ(read.find("short")->byte(99), 0x11);
  EXPECT_EQ(read.find("short")->byte(100), 0);
  EXPECT_EQ(read.find("short")->byte(127), 0);
  ASSERT_TRUE(read.find("odd"));
  EXPECT_EQ(*read.find("odd"), QarvDBInfo());
}

TEST_F(SyncDatabaseTest, AFileThatCannotBeTrustedOrParsedReadsAsAbsent) {
  using State = QarvSyncDatabase::State;
  // Each case builds its own bad file at the name; rootOnly marks the chown case, which needs root
  // to give the file to user 65534.
  struct Case {
    const char* what;
    void (*make)(SyncDatabaseTest& test);
    State expected;
    bool rootOnly;
  } cases[] = {
      {"no file", [](SyncDatabaseTest&) {}, State::Missing, false},
      {"group-writable", [](SyncDatabaseTest& t) { t.writeValidDatabase(); ::chmod(t.dbPath().c_str(), 0620); },
       State::Untrusted, false},
      {"writable by others", [](SyncDatabaseTest& t) { t.writeValidDatabase(); ::chmod(t.dbPath().c_str(), 0602); },
       State::Untrusted, false},
      {"owned by another user", [](SyncDatabaseTest& t) { t.writeValidDatabase(); check(::chown(t.dbPath().c_str(), 65534, 65534) == 0, "chown"); },
       State::Untrusted, true},
      {"a symbolic link to a valid database",
       [](SyncDatabaseTest& t) {
         t.writeValidDatabase();
         // The valid file is moved away and linked to, so the link is refused even though its
         // target would read fine.
         fs::rename(t.dbPath(), t.dir.file("elsewhere"));
         fs::create_symlink(t.dir.file("elsewhere"), t.dbPath());
       },
       State::Untrusted, false},
      {"a folder", [](SyncDatabaseTest& t) { fs::create_directory(t.dbPath()); }, State::Untrusted, false},
      {"corrupt", [](SyncDatabaseTest& t) { writeFile(t.dbPath(), "bplist00 this is not a list", 0600); },
       State::Unparsable, false},
      {"a list but no dictionary",
       [](SyncDatabaseTest& t) { PlistFile::write(t.dbPath(), PlistValue(PlistArray{1, 2}), PlistFormat::Binary); },
       State::Unparsable, false},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && !isRoot()) continue;
    // remove_all also clears a folder left by an earlier case, so each case starts with nothing at
    // the name.
    fs::remove_all(dbPath());
    c.make(*this);
    const QarvSyncDatabase read = QarvSyncDatabase::read(folder.get());
    EXPECT_EQ(read.state(), c.expected) << c.what;
    EXPECT_EQ(read.size(), 0u) << c.what;
    // Every rejected file reads as empty and carries a reason for the log.
    EXPECT_FALSE(read.absenceReason().empty()) << c.what;
  }
}

TEST_F(SyncDatabaseTest, WritingOverASymbolicLinkReplacesTheLinkNotItsTarget) {
  writeFile(dir.file("target"), "precious", 0644);
  // The link points at a file whose text the write must leave untouched.
  fs::create_symlink(dir.file("target"), dbPath());
  QarvSyncDatabase database;
  ASSERT_TRUE(database.set("a", recordFilledWith(5)));
  database.write(folder.get());

  // The target's text is unchanged and the name is no longer a link, so write() replaced the link
  // instead of writing through it.
  EXPECT_EQ(readFile(dir.file("target")), "precious");
  EXPECT_FALSE(fs::is_symlink(dbPath()));
  const QarvSyncDatabase read = QarvSyncDatabase::read(folder.get());
  ASSERT_TRUE(read.isPresent()) << read.absenceReason();
  EXPECT_EQ(*read.find("a"), recordFilledWith(5));
}

TEST_F(SyncDatabaseTest, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOneComplete) {
  // 2000 records make each file large, so a write spans more time for the kill to fall into.
  constexpr std::size_t kRecords = 2000;
  auto filledWith = [](std::uint8_t value) {
    QarvSyncDatabase database;
    for (std::size_t i = 0; i < kRecords; ++i) database.set("item-" + std::to_string(i), recordFilledWith(value));
    return database;
  };
  // The file first holds value 1; the child then alternates 2 and 3.
  filledWith(1).write(folder.get());
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 20; ++round) {
    int written[2];
    ASSERT_EQ(::pipe(written), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Rewrites the file with alternating contents until killed, saying after each write.
      ::close(written[0]);
      try {
        for (std::uint8_t value = 2;; value = value == 2 ? 3 : 2) {
          filledWith(value).write(folder.get());
          // One byte on the pipe after each completed write; _exit leaves the child without
          // running the parent's exit handlers.
          if (::write(written[1], "w", 1) != 1) ::_exit(1);
        }
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(written[1]);
    // Once a first new file is in place, kill the writer somewhere in a later write.
    char done = 0;
    // Once this byte arrives, the file already holds 2 or 3, so reading 1 afterwards would be a
    // failure.
    ASSERT_EQ(::read(written[0], &done, 1), 1) << "the writer failed before its first write";
    // A delay of 0 to 19999 microseconds places the kill at a random point of a later write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(written[0]);
    // The child loops until it fails, so ending by itself means a write threw.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself in round " << round;

    const QarvSyncDatabase read = QarvSyncDatabase::read(folder.get());
    ASSERT_TRUE(read.isPresent()) << "round " << round << ": " << read.absenceReason();
    ASSERT_EQ(read.size(), kRecords) << "round " << round;
    // Item-0's first byte decides which write is expected; every record must match it, so a file
    // mixing two writes fails.
    const std::uint8_t value = read.find("item-0")->byte(0);
    EXPECT_TRUE(value == 2 || value == 3) << "round " << round;
    for (std::size_t i = 0; i < kRecords; ++i)
      ASSERT_EQ(*read.find("item-" + std::to_string(i)), recordFilledWith(value)) << "round " << round << " item " << i;
  }
}

TEST_F(SyncDatabaseTest, AFailedWriteIs10500AndLeavesTheOldFile) {
  writeValidDatabase();
  const std::string before = readFile(dbPath());
  // The valid database is written before the skip, by the test's own user, so the later write's
  // user does not own the folder.
  if (!isRoot()) GTEST_SKIP() << "needs root to drop privileges";
  // Another user may not create the temporary file in this folder.
  const std::string outcome = runAsNobody([&] {
    QarvSyncDatabase database;
    database.set("b", recordFilledWith(6));
    try {
      database.write(folder.get());
    } catch (const QarvCopyObjectException& e) {
      // Returns the error code and the OS errno as text, compared below with 10500 and EACCES.
      return std::to_string(e.getQarvErrorCode()) + " " + std::to_string(e.getOSErrorCode());
    }
    return std::string("written");
  });
  EXPECT_EQ(outcome, "10500 " + std::to_string(EACCES));
  EXPECT_EQ(readFile(dbPath()), before);
  // The old file is byte for byte unchanged, and it is the only entry, so no temporary file was
  // left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SyncDatabaseTest, ALocalFolderReadsItsOwnDatabase) {
  fs::create_directory(dir.file("sub"));
  const QarvFd sub(::open(dir.file("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  QarvSyncDatabase database;
  ASSERT_TRUE(database.set("in-sub", recordFilledWith(7)));
  database.write(sub.get());

  auto root = QarvLocalFSObjectInfo::createWithPath(dir.path());
  // Only sub got a database, so the root folder's reads as Missing.
  EXPECT_EQ(root->copySyncDB().state(), QarvSyncDatabase::State::Missing);
  auto listed = childNamed(root.get(), "sub");
  ASSERT_TRUE(listed);
  // copySyncDB is reached through the local object type, the child being returned as the base
  // reference.
  const QarvSyncDatabase read = static_cast<QarvLocalFSObjectInfo*>(listed.get())->copySyncDB();
  ASSERT_TRUE(read.isPresent()) << read.absenceReason();
  ASSERT_TRUE(read.find("in-sub"));
  EXPECT_EQ(*read.find("in-sub"), recordFilledWith(7));
}

}  // namespace

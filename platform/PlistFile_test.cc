/*
 * Checks PlistFile end to end in a temporary directory: a round trip in both formats with the
 * default file mode, the message and cause() for each kind of unreadable file, and that failed
 * writes leave the previous file readable. System failures must carry their errc, and parse
 * failures must carry an empty cause.
 */
#include "PlistFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "TestSupport.h"

namespace {

// Mixes a multi-byte UTF-8 string, a negative integer and a date, so both encoders must handle
// non-ASCII text, signed integers and dates.
const PlistValue kSettings = PlistDict{{"name", "Nightly \xE2\x80\x93 home"}, {"count", -3}, {"when", PlistDate{1e8}}};

}  // namespace

TEST(PlistFileTest, WritesPrivateFilesInEitherFormatAndReadsThemBack) {
  TestTempDir dir;
  PlistFile::write(dir.file("a.plist"), kSettings);
  PlistFile::write(dir.file("b.plist"), kSettings, PlistFormat::Binary);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("a.plist").c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so the default mode 0600 is compared exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(readTextFile(dir.file("a.plist")).starts_with("<?xml"));
  EXPECT_TRUE(readTextFile(dir.file("b.plist")).starts_with("bplist00"));
  EXPECT_EQ(PlistFile::read(dir.file("a.plist")), kSettings);
  EXPECT_EQ(PlistFile::read(dir.file("b.plist")), kSettings);
}

TEST(PlistFileTest, UnreadableFilesGiveAnErrorNamingThePathAndTheCause) {
  TestTempDir dir;
  PlistFile::write(dir.file("good.plist"), kSettings);
  const std::string xml = readTextFile(dir.file("good.plist"));
  // Half of a valid XML file cuts it mid-element: the header still looks like XML, so the failure
  // must be reported as malformed, not as an unknown format.
  writeTextFile(dir.file("truncated.plist"), xml.substr(0, xml.size() / 2));
  // The length is passed explicitly so that the embedded zero bytes stay in the string. The
  // content starts with neither the XML nor the binary header.
  writeTextFile(dir.file("garbage.plist"), std::string("\x7F"
                                                       "ELF\x02\x01\x01\x00\x00\xFF\xFE",
                                                       12));
  // A directory with a plist name makes the read fail at the system level, with is_a_directory as
  // the cause.
  std::filesystem::create_directory(dir.file("folder.plist"));

  struct Case {
    const char* name;
    const char* messagePart;
    std::optional<std::errc> cause;
  } cases[] = {
      {"truncated.plist", "malformed", std::nullopt},
      {"garbage.plist", "not a property list", std::nullopt},
      {"folder.plist", "folder", std::errc::is_a_directory},
      {"missing.plist", "opening", std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PlistFile::read(dir.file(c.name));
      ADD_FAILURE() << "read without error";
    } catch (const PlistError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(dir.file(c.name)), std::string::npos) << what;
      EXPECT_NE(what.find(c.messagePart), std::string::npos) << what;
      if (c.cause)
        EXPECT_EQ(e.cause(), *c.cause);
      else
        EXPECT_FALSE(e.cause());
    }
  }
}

TEST(PlistFileTest, AFailedWriteKeepsTheOldFile) {
  TestTempDir dir;
  PlistFile::write(dir.file("state.plist"), kSettings);
  // A value XML cannot hold fails before anything is written.
  EXPECT_THROW(PlistFile::write(dir.file("state.plist"), PlistValue("bell\x07")), PlistError);
  // The rejected write must not have replaced or truncated the file written just before.
  EXPECT_EQ(PlistFile::read(dir.file("state.plist")), kSettings);
  try {
    // A regular file used as a directory fails with not_a_directory, and the message must still
    // contain the full requested path.
    PlistFile::write(dir.file("state.plist/inner"), kSettings);
    ADD_FAILURE() << "wrote under a file";
  } catch (const PlistError& e) {
    EXPECT_EQ(e.cause(), std::errc::not_a_directory);
    EXPECT_NE(std::string(e.what()).find(dir.file("state.plist/inner")), std::string::npos) << e.what();
  }
}

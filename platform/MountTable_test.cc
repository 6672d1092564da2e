#include "MountTable.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <stdexcept>

// The four lines cover optional fields, none or two of them, escaped paths and a source holding an
// escaped backslash.
TEST(MountTableTest, ReadsEntriesWithOptionalFieldsAndEscapedPaths) {
  const MountTable table = MountTable::parse(
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "45 27 7:3 / /media/my\\040disk rw,nosuid,nodev,relatime - ext4 /dev/loop3 rw\n"
      "46 27 7:3 /sub /srv/bound rw,relatime master:2 shared:7 - ext4 /dev/loop3 rw\n"
      "47 45 0:40 / /media/my\\040disk ro,nosuidx - tmpfs tmp\\134fs rw\n");
  ASSERT_EQ(table.entries().size(), 4u);
  const MountEntry& disk = table.entries()[1];
  EXPECT_EQ(disk.mountPoint, "/media/my disk");
  EXPECT_EQ(disk.device, makedev(7, 3));
  EXPECT_EQ(disk.source, "/dev/loop3");
  EXPECT_EQ(disk.fileSystemType, "ext4");
  EXPECT_TRUE(disk.hasOption("nosuid"));
  EXPECT_TRUE(disk.hasOption("relatime"));
  EXPECT_FALSE(disk.hasOption("ro"));
  // "\134" in the source decodes to a single backslash.
  EXPECT_EQ(table.entries()[3].source, "tmp\\fs");
  // The test also asserts that "ro" is absent from entry 1 even though it appears in entry 3.
  EXPECT_FALSE(table.entries()[3].hasOption("nosuid"));  // "nosuidx" is another word

  // The mount stacked last on a folder is the one seen there; a bind of a sub-folder is not the volume.
  ASSERT_NE(table.entryAt("/media/my disk"), nullptr);
  // Entries 45 and 47 share the mount point; 47 comes later in the text, so it is the one found.
  EXPECT_EQ(table.entryAt("/media/my disk")->id, 47);
  EXPECT_EQ(table.entryAt("/nowhere"), nullptr);
  // Entry 46 is on the same device but has root "/sub", so only the mount point of entry 45 is
  // listed.
  EXPECT_EQ(table.mountPointsOf(makedev(7, 3)), std::vector<std::string>{"/media/my disk"});
}

TEST(MountTableTest, RefusesMalformedLines) {
  // One line has no "-" separator, one has a device field that is not major:minor, and one has the
  // separator with no type or source after it.
  for (const char* text : {"27 1 254:0 / / rw\n", "27 1 x / / rw - ext4 /dev/vda rw\n", "27 1 254:0 / / rw -\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(MountTable::parse(text), std::runtime_error);
  }
}

// Reads the live table of this process and expects an entry at "/".
TEST(MountTableTest, ReadsThisProcessTable) {
  const MountTable table = MountTable::current();
  EXPECT_NE(table.entryAt("/"), nullptr);
}

/*
 * Parses one sample table that mixes a comment, a tab-indented line, an escaped space, a line
 * without options, a swap entry and a one-field line. It then checks which entries survive, the
 * share found for each path and the user-mount options.
 */
#include "FileSystemTable.h"

#include <gtest/gtest.h>

namespace {

const char* kTable =
    "# <file system> <mount point> <type> <options> <dump> <pass>\n"
    "UUID=1234  /            ext4   errors=remount-ro 0 1\n"
    "\t//nas/backups  /mnt/nas\\040backups cifs credentials=/etc/nas.cred,user 0 0\n"
    "me@host:/srv  /mnt/ssh  fuse.sshfs  noauto,users,IdentityFile=/root/.ssh/id 0 0\n"
    "host:/export  /mnt/ssh/nested  nfs4  noauto 0 0\n"
    "host:/other   /mnt/share  nfs\n"
    "/swapfile none swap sw 0 0\n"
    "broken-line\n";

TEST(FileSystemTableTest, ReadsEntriesAndFindsTheShareHoldingAPath) {
  const FileSystemTable table = FileSystemTable::parse(kTable);
  // The kept entries are /, /mnt/nas backups, /mnt/ssh, /mnt/ssh/nested and /mnt/share, in that
  // order.
  ASSERT_EQ(table.entries().size(), 5u);  // the comment, swap and the broken line name no folder
  EXPECT_EQ(table.entries()[1].mountPoint, "/mnt/nas backups");
  // The /mnt/share line has only three fields, so its options default.
  EXPECT_EQ(table.entries()[4].options, "defaults");

  struct Case {
    const char* path;
    const char* share;  // its mount point, or null
  } cases[] = {
      {"/mnt/nas backups/Mac", "/mnt/nas backups"},
      {"/mnt/ssh", "/mnt/ssh"},
      {"/mnt/ssh/nested/deeper", "/mnt/ssh/nested"},  // the deepest share holds it
      {"/mnt/share2/x", nullptr},                      // whole components only
      {"/home/me", nullptr},                           // on "/", which is no share
  };
  for (const Case& c : cases) {
    const FileSystemTableEntry* entry = table.networkShareHolding(c.path);
    EXPECT_EQ(entry ? entry->mountPoint : "(none)", c.share ? c.share : "(none)") << c.path;
  }
}

TEST(FileSystemTableTest, UsersMayMountOnlyEntriesThatSaySo) {
  const FileSystemTable table = FileSystemTable::parse(kTable);
  EXPECT_TRUE(table.entries()[1].usersMayMount());   // user
  EXPECT_TRUE(table.entries()[2].usersMayMount());   // users
  // Entry 3 is the nfs4 share, whose only option is noauto.
  EXPECT_FALSE(table.entries()[3].usersMayMount());  // noauto only
  EXPECT_FALSE(table.entries()[0].isNetworkShare());
}

}  // namespace

// A real ext4 image, attached, found by its UUID and label, mounted, unmounted and detached.

#include "LoopDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "BlockDeviceProbe.h"
#include "FileSystemMount.h"
#include "MountTable.h"
#include "TestSupport.h"

namespace {

// One UUID for every test in this file, made during static initialisation; mkfs writes it into the
// image and the probes look it up.
const std::string kUuid = freshVolumeUuid();

}  // namespace

TEST(LoopDeviceTest, AttachedImageIsFoundMountedNosuidNodevAndFreedAfterUnmount) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TestTempDir dir;
  const std::string image = dir.file("disk.img");
  // An 8 MB image with a known UUID and label, so findDevice can be checked against both tags.
  CommandResult made = runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", kUuid, "-L", "StvLoopTest", image, "8M"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_EQ(BlockDeviceProbe::fileSystemUuid(image), kUuid);

  const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  std::string device;
  {
    LoopDevice loop = LoopDevice::attach(file, false);
    ::close(file);
    device = loop.path();
    EXPECT_TRUE(loopDeviceBacks(device, image));
    EXPECT_EQ(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Uuid, kUuid), device);
    EXPECT_EQ(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Label, "StvLoopTest"), device);
    EXPECT_FALSE(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Uuid, "00000000-0000-0000-0000-000000000000"));
    ASSERT_EQ(BlockDeviceProbe::fileSystemType(device), "ext4");

    const std::string folder = dir.file("mnt");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    FileSystemMount::mount(device, folder, "ext4", false);
    // The options are read back from the live mount table, so the checks see what the kernel
    // applied, not what was asked for.
    const MountTable mounted = MountTable::current();
    const MountEntry* entry = mounted.entryAt(folder);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->hasOption("nosuid"));
    EXPECT_TRUE(entry->hasOption("nodev"));
    EXPECT_TRUE(entry->hasOption("rw"));
    struct stat node;
    ASSERT_EQ(stat(device.c_str(), &node), 0);
    // st_rdev is the loop device's own number, so exactly one folder must be listed as mounted
    // from it.
    EXPECT_EQ(mounted.mountPointsOf(node.st_rdev), std::vector<std::string>{folder});

    FileSystemMount::unmount(folder);
    EXPECT_EQ(MountTable::current().entryAt(folder), nullptr);
    // A second unmount of the now plain folder must fail.
    EXPECT_THROW(FileSystemMount::unmount(folder), std::system_error);
  }
  // Nothing mounts it and nobody holds it: the kernel detached it.
  EXPECT_TRUE(loopDeviceLetGo(device, image));
}

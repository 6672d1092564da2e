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

constexpr const char* kUuid = "0c4f1a52-77d2-4a8e-9b1e-5d2f8e3a6c11";

bool loopDevicesUsable() { return geteuid() == 0 && access("/dev/loop-control", R_OK | W_OK) == 0; }

bool attachedToAFile(const std::string& device) {
  const std::string name = device.substr(device.rfind('/') + 1);
  return std::filesystem::exists("/sys/block/" + name + "/loop/backing_file");
}

}  // namespace

TEST(LoopDeviceTest, AttachedImageIsFoundMountedNosuidNodevAndFreedAfterUnmount) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TestTempDir dir;
  const std::string image = dir.file("disk.img");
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
    EXPECT_TRUE(attachedToAFile(device));
    EXPECT_EQ(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Uuid, kUuid), device);
    EXPECT_EQ(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Label, "StvLoopTest"), device);
    EXPECT_FALSE(BlockDeviceProbe::findDevice(BlockDeviceProbe::Tag::Uuid, "00000000-0000-0000-0000-000000000000"));
    ASSERT_EQ(BlockDeviceProbe::fileSystemType(device), "ext4");

    const std::string folder = dir.file("mnt");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    FileSystemMount::mount(device, folder, "ext4", false);
    const MountTable mounted = MountTable::current();
    const MountEntry* entry = mounted.entryAt(folder);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->hasOption("nosuid"));
    EXPECT_TRUE(entry->hasOption("nodev"));
    EXPECT_TRUE(entry->hasOption("rw"));
    struct stat node;
    ASSERT_EQ(stat(device.c_str(), &node), 0);
    EXPECT_EQ(mounted.mountPointsOf(node.st_rdev), std::vector<std::string>{folder});

    FileSystemMount::unmount(folder);
    EXPECT_EQ(MountTable::current().entryAt(folder), nullptr);
    EXPECT_THROW(FileSystemMount::unmount(folder), std::system_error);
  }
  // Nothing mounts it and nobody holds it: the kernel detached it.
  EXPECT_FALSE(attachedToAFile(device));
}

// The mount helper with real loop devices and ext4 images: it mounts only what it was told about,
// always nosuid and nodev, and unmounts what it mounted when asked or when the run goes away.

#include "QarvMountHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "BlockDeviceProbe.h"
#include "MountTable.h"
#include "QarvCopyObjectException.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvFd.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"

namespace {

// An ext4 image with a known UUID, attached to a loop device with losetup for the test's life.
class AttachedImage {
 public:
  AttachedImage(const std::string& path, const std::string& uuid) : path_(path) {
    CommandResult made = runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", uuid, path, "8M"});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    CommandResult attached = runCommand({"/usr/sbin/losetup", "-f", "--show", path});
    EXPECT_EQ(attached.exitStatus, 0) << attached.err;
    device_ = attached.out.substr(0, attached.out.find('\n'));
  }
  ~AttachedImage() {
    if (!device_.empty()) runCommand({"/usr/sbin/losetup", "-d", device_});
  }
  const std::string& device() const { return device_; }

 private:
  std::string path_;
  std::string device_;
};

std::unique_ptr<QarvLocalFileSystemObject> volumeByUuid(const std::string& uuid) {
  auto location = std::make_unique<QarvLocalFileSystemObject>("/media/backup");
  location->setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid, uuid, ""});
  return location;
}

// The mounts below `folder`, as the kernel sees them now.
std::vector<MountEntry> mountsUnder(const std::string& folder) {
  std::vector<MountEntry> found;
  const MountTable table = MountTable::current();
  for (const MountEntry& entry : table.entries())
    if (entry.mountPoint.rfind(folder + "/", 0) == 0) found.push_back(entry);
  return found;
}

QarvErrorNumber errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QarvCopyObjectException& e) {
    return e.getQarvErrorCode();
  }
  return 0;
}

const std::string kNamedUuid = freshVolumeUuid();
const std::string kOtherUuid = freshVolumeUuid();

class QarvMountHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  }
  TestTempDir dir_;
};

TEST_F(QarvMountHelperTest, MountsOnlyTheNamedVolumeNosuidNodevAndUnmountsIt) {
  AttachedImage named(dir_.file("named.img"), kNamedUuid);
  AttachedImage other(dir_.file("other.img"), kOtherUuid);
  const std::string mountRoot = dir_.file("mounts");
  std::vector<std::unique_ptr<QarvFileSystemObject>> allowed;
  allowed.push_back(volumeByUuid(kNamedUuid));
  auto helper = QarvMountHelper::start(std::move(allowed), mountRoot);

  // A device the script does not name stays unmounted, whatever the run asks.
  EXPECT_EQ(errorOf([&] { helper->mount(*volumeByUuid(kOtherUuid)); }), QarvErrorLocationNotReachable);
  EXPECT_EQ(errorOf([&] { helper->unmount(*volumeByUuid(kNamedUuid)); }), QarvErrorLocationNotReachable);
  EXPECT_TRUE(mountsUnder(mountRoot).empty());

  QarvMountHelper::Mounted mounted = helper->mount(*volumeByUuid(kNamedUuid));
  EXPECT_TRUE(mounted.mountedHere);
  std::vector<MountEntry> mounts = mountsUnder(mountRoot);
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].mountPoint, mounted.mountPoint);
  EXPECT_EQ(mounts[0].source, named.device());
  EXPECT_TRUE(mounts[0].hasOption("nosuid"));
  EXPECT_TRUE(mounts[0].hasOption("nodev"));
  // The volume is now found where the helper put it.
  EXPECT_EQ(volumeByUuid(kNamedUuid)->currentPath(), mounted.mountPoint);
  // Asking again gives the same place without a second mount.
  QarvMountHelper::Mounted again = helper->mount(*volumeByUuid(kNamedUuid));
  EXPECT_EQ(again.mountPoint, mounted.mountPoint);
  EXPECT_FALSE(again.mountedHere);

  helper->unmount(*volumeByUuid(kNamedUuid));
  EXPECT_TRUE(mountsUnder(mountRoot).empty());
  EXPECT_FALSE(std::filesystem::exists(mounted.mountPoint));
}

// The run, no longer root, cannot probe devices: the helper tells it whether a volume it waits for
// has come, for the script's own locations only.
TEST_F(QarvMountHelperTest, TellsWhetherTheScriptsVolumesAreConnected) {
  constexpr const char* kMissingUuid = "5b0e4c2a-1f7d-4e11-8a3c-9d6b2f4e7a03";
  AttachedImage named(dir_.file("named.img"), kNamedUuid);
  AttachedImage other(dir_.file("other.img"), kOtherUuid);
  std::vector<std::unique_ptr<QarvFileSystemObject>> allowed;
  allowed.push_back(volumeByUuid(kNamedUuid));
  allowed.push_back(volumeByUuid(kMissingUuid));
  auto helper = QarvMountHelper::start(std::move(allowed), dir_.file("mounts"));

  EXPECT_TRUE(helper->isConnected(*volumeByUuid(kNamedUuid)));
  EXPECT_FALSE(helper->isConnected(*volumeByUuid(kMissingUuid)));
  EXPECT_EQ(errorOf([&] { helper->isConnected(*volumeByUuid(kOtherUuid)); }), QarvErrorLocationNotReachable);
  EXPECT_TRUE(mountsUnder(dir_.file("mounts")).empty()) << "asking mounts nothing";
}

TEST_F(QarvMountHelperTest, AttachesOnlyTheNamedImageFileAndUnmountsEverythingWhenTheRunGoes) {
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", dir_.file("vault.img"), "8M"}).exitStatus, 0);
  writeTextFile(dir_.file("decoy.img"), "not the image");
  QarvDiskImageFileSystemObject image(std::make_unique<QarvLocalFileSystemObject>(dir_.path()), "vault.img");
  const std::string mountRoot = dir_.file("mounts");
  std::vector<std::unique_ptr<QarvFileSystemObject>> allowed;
  allowed.push_back(image.copy());
  auto helper = QarvMountHelper::start(std::move(allowed), mountRoot);

  QarvFd decoy(::open(dir_.file("decoy.img").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(errorOf([&] { helper->mount(image, decoy.get()); }), QarvErrorDiskImageNotAttached);
  EXPECT_EQ(errorOf([&] { helper->mount(image); }), QarvErrorDiskImageNotAttached);
  EXPECT_TRUE(mountsUnder(mountRoot).empty());

  QarvFd file(::open(dir_.file("vault.img").c_str(), O_RDWR | O_CLOEXEC));
  QarvMountHelper::Mounted mounted = helper->mount(image, file.get());
  ASSERT_EQ(mountsUnder(mountRoot).size(), 1u);
  EXPECT_TRUE(mountsUnder(mountRoot)[0].hasOption("nosuid"));
  writeTextFile(mounted.mountPoint + "/kept.txt", "written through the mount");
  const std::string device = mountsUnder(mountRoot)[0].source;
  EXPECT_TRUE(loopDeviceBacks(device, dir_.file("vault.img")));

  helper.reset();  // the run's end of the channel closes
  EXPECT_TRUE(mountsUnder(mountRoot).empty());
  EXPECT_FALSE(std::filesystem::exists(mounted.mountPoint));
  EXPECT_TRUE(loopDeviceLetGo(device, dir_.file("vault.img")));
  CommandResult listed = runCommand({"/usr/sbin/debugfs", "-R", "cat /kept.txt", dir_.file("vault.img")});
  EXPECT_NE(listed.out.find("written through the mount"), std::string::npos) << listed.err;
}

// A restore server's helper knows no locations: it attaches any image file the server could open
// for reading, only read-only, and nothing else.
TEST_F(QarvMountHelperTest, ForARestoreAttachesOnlyImagesOpenedForReadingAndOnlyReadOnly) {
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", dir_.file("vault.img"), "8M"}).exitStatus, 0);
  AttachedImage volume(dir_.file("volume.img"), kNamedUuid);
  QarvDiskImageFileSystemObject image(std::make_unique<QarvLocalFileSystemObject>(dir_.path()), "vault.img");
  const std::string mountRoot = dir_.file("mounts");
  auto helper = QarvMountHelper::startForRestore(mountRoot);

  QarvFd writable(::open(dir_.file("vault.img").c_str(), O_RDWR | O_CLOEXEC));
  QarvFd located(::open(dir_.file("vault.img").c_str(), O_PATH | O_CLOEXEC));
  EXPECT_EQ(errorOf([&] { helper->mount(image, writable.get()); }), QarvErrorDiskImageNotAttached);
  EXPECT_EQ(errorOf([&] { helper->mount(image, located.get()); }), QarvErrorDiskImageNotAttached);
  EXPECT_EQ(errorOf([&] { helper->mount(*volumeByUuid(kNamedUuid)); }), QarvErrorLocationNotReachable);
  EXPECT_EQ(errorOf([&] { helper->isConnected(*volumeByUuid(kNamedUuid)); }), QarvErrorLocationNotReachable);
  EXPECT_TRUE(mountsUnder(mountRoot).empty());

  QarvFd readable(::open(dir_.file("vault.img").c_str(), O_RDONLY | O_CLOEXEC));
  QarvMountHelper::Mounted mounted = helper->mount(image, readable.get());
  EXPECT_TRUE(mounted.mountedHere);
  std::vector<MountEntry> mounts = mountsUnder(mountRoot);
  ASSERT_EQ(mounts.size(), 1u);
  for (const char* option : {"ro", "nosuid", "nodev"}) EXPECT_TRUE(mounts[0].hasOption(option)) << option;
  const std::string device = mounts[0].source;

  helper.reset();  // the server ends
  EXPECT_TRUE(mountsUnder(mountRoot).empty());
  EXPECT_TRUE(loopDeviceLetGo(device, dir_.file("vault.img")));
}

}  // namespace

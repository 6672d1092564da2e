// Where a run reaches what its script names: a disk image kept on a volume named by UUID mounts
// the volume first, then the image; the script's unmount choice is kept; without the root helper
// nothing is mounted and the error says why.

#include "QarvRunVolumes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "MountTable.h"
#include "QarvBackupScript.h"
#include "QarvCopyObjectException.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMountHelper.h"
#include "QarvPostExecutionOptions.h"
#include "TestSupport.h"

namespace {

constexpr const char* kUuid = "2e6f0b3c-8d41-4a7f-b5c2-6a9d1e0f4b73";

std::unique_ptr<QarvLocalFileSystemObject> onVolume(const std::string& pathInVolume) {
  auto location = std::make_unique<QarvLocalFileSystemObject>("/media/outer/" + pathInVolume);
  location->setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid, kUuid, pathInVolume});
  return location;
}

std::size_t mountsUnder(const std::string& folder) {
  const MountTable table = MountTable::current();
  std::size_t count = 0;
  for (const MountEntry& entry : table.entries()) count += entry.mountPoint.rfind(folder + "/", 0) == 0;
  return count;
}

TEST(QarvRunVolumesTest, ImageOnAVolumeNamedByUuidMountsBothAndTheScriptsChoiceOfUnmountingHolds) {
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0)
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TestTempDir dir;
  std::filesystem::create_directories(dir.file("outer/images"));
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", dir.file("outer/images/inner.img"), "4M"}).exitStatus, 0);
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", kUuid, "-d", dir.file("outer"), dir.file("outer.img"),
                        "16M"}).exitStatus, 0);
  CommandResult attached = runCommand({"/usr/sbin/losetup", "-f", "--show", dir.file("outer.img")});
  ASSERT_EQ(attached.exitStatus, 0) << attached.err;
  const std::string device = attached.out.substr(0, attached.out.find('\n'));

  QarvBackupScript script("Images");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir.path()));
  script.setDestination(std::make_unique<QarvDiskImageFileSystemObject>(onVolume("images"), "inner.img"));
  const std::string mountRoot = dir.file("mounts");
  {
    auto helper = QarvMountHelper::start(QarvMountHelper::mountableLocations(script), mountRoot);
    QarvRunVolumes volumes(helper.get());

    const std::string inside = volumes.locate(*script.destination(), false);
    EXPECT_EQ(volumes.mountedCount(), 2u);
    EXPECT_EQ(mountsUnder(mountRoot), 2u);
    EXPECT_TRUE(std::filesystem::exists(inside + "/lost+found"));
    // Asked again, the run answers where it already mounted the image.
    EXPECT_EQ(volumes.locate(*script.destination(), false), inside);

    volumes.unmountMountedDrives(QarvPostExecutionOptions::kUnmountNothing, script.destination());
    EXPECT_EQ(mountsUnder(mountRoot), 2u);
    volumes.unmountMountedDrives(QarvPostExecutionOptions::kUnmountMounted, script.destination());
    EXPECT_EQ(mountsUnder(mountRoot), 0u);
    EXPECT_EQ(volumes.mountedCount(), 0u);
  }
  runCommand({"/usr/sbin/losetup", "-d", device});
}

TEST(QarvRunVolumesTest, WithoutTheRootHelperNothingIsMounted) {
  QarvRunVolumes volumes(nullptr);
  TestTempDir dir;
  EXPECT_EQ(volumes.locate(QarvLocalFileSystemObject(dir.path()), false), dir.path());
  try {
    volumes.locate(*onVolume("data"), false);
    FAIL() << "an unmounted volume was reached";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorLocationNotReachable);
    ASSERT_TRUE(e.getInfoDict());
    EXPECT_NE(PlistValue(*e.getInfoDict()).get("reason", "").stringOr("").find("system-wide service"), std::string::npos);
  }
  QarvDiskImageFileSystemObject image(std::make_unique<QarvLocalFileSystemObject>(dir.path()), "vault.img");
  try {
    volumes.locate(image, false);
    FAIL() << "a disk image was attached";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorDiskImageNotAttached);
  }
}

}  // namespace

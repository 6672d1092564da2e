// Where a run reaches what its script names: a disk image kept on a volume named by UUID mounts
// the volume first, then the image; the script's unmount choice is kept; without the root helper
// nothing is mounted and the error says why. A volume that is not connected is asked for with
// alert 2000: one attached during the wait ends it at once and is mounted; nothing attached ends
// in error 2000 when the wait runs out; nothing is waited for when the location only leads to
// another, when restoring, or with nobody to ask.

#include "QarvRunVolumes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "MountTable.h"
#include "QarvBackupScript.h"
#include "QarvCopyObjectException.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvMountHelper.h"
#include "QarvPostExecutionOptions.h"
#include "QarvUtilAlert.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Each test disk gets its UUID from freshVolumeUuid, so a filesystem formatted here is found only
// through that UUID and not through one left by an earlier run.
const std::string kUuid = freshVolumeUuid();
const std::string kArrivingUuid = freshVolumeUuid();
// No disk in these tests is ever formatted with this UUID, so a descriptor carrying it can only
// end in waiting or in error.
constexpr const char* kAbsentUuid = "5b1e7c42-0d93-4e6a-8f27-c3a9d0b6e184";

// The /media/outer path is nominal: the Volume entry ties the location to the filesystem with that
// UUID and to the path inside it, so locate has to find or mount that volume. An empty
// pathInVolume names the volume's root.
std::unique_ptr<QarvLocalFileSystemObject> onVolume(const std::string& pathInVolume, const std::string& uuid = kUuid) {
  auto location = std::make_unique<QarvLocalFileSystemObject>("/media/outer/" + pathInVolume);
  location->setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid, uuid, pathInVolume});
  return location;
}

// Counts mount points strictly below folder: the trailing slash keeps a sibling such as "mounts2"
// and the folder itself out. For example, with folder "/t/mounts", "/t/mounts/a" counts 1 and
// "/t/mounts" counts 0.
std::size_t mountsUnder(const std::string& folder) {
  const MountTable table = MountTable::current();
  std::size_t count = 0;
  for (const MountEntry& entry : table.entries()) count += entry.mountPoint.rfind(folder + "/", 0) == 0;
  return count;
}

// The run's real alerts, with a record of every wait and how it ended.
class RecordedAlerts : public QarvRunAlerts {
 public:
  struct Wait {
    QarvErrorNumber number;
    PlistDict info;
    QarvAlertResult result;
  };

  // Wraps a real QarvUtilAlert built on its own script and the given clock, so the clock sets how
  // long a wait really lasts.
  explicit RecordedAlerts(const Clock& clock) : alerts_(script_, {}, clock) {}

  // The wait is recorded only after it returns, so waits() lists finished waits with the result
  // the volume code acted on.
  QarvAlertResult waitForAlert(QarvErrorNumber number, const PlistDict& info, double seconds) override {
    const QarvAlertResult result = alerts_.waitForAlert(number, info, seconds);
    waits_.push_back({number, info, result});
    return result;
  }
  bool displayWithCallback(QarvErrorNumber number, std::function<void(QarvAlertResult)> answered) override {
    return alerts_.displayWithCallback(number, std::move(answered));
  }
  bool answerCurrentAlertIf(QarvErrorNumber number, QarvAlertResult result) override {
    return alerts_.answerCurrentAlertIf(number, result);
  }
  void dismissCurrentAlert() override { alerts_.dismissCurrentAlert(); }

  // The user thread polls this to learn that the connect-volume alert is up before it attaches the
  // disk.
  bool isShowing() const { return alerts_.currentAlertPropertyList().has_value(); }
  const std::vector<Wait>& waits() const { return waits_; }

 private:
  QarvBackupScript script_{"Alerts"};
  QarvUtilAlert alerts_;
  std::vector<Wait> waits_;  // written by the run thread only
};

// Passes only for a QarvCopyObjectException carrying LocationNotReachable and exactly this reason.
// Any other exception type escapes and fails the test, and no throw at all is recorded as a
// failure.
void expectNotReachable(const std::function<void()>& reach, const std::string& reason) {
  try {
    reach();
    ADD_FAILURE() << "a missing volume was reached";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorLocationNotReachable);
    ASSERT_TRUE(e.getInfoDict());
    EXPECT_EQ(PlistValue(*e.getInfoDict()).get("reason", "").stringOr(""), reason);
  }
}

TEST(QarvRunVolumesTest, AVolumeAttachedWhileTheAlertWaitsEndsTheWaitAndIsMounted) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TestTempDir dir;
  // The image is formatted with kArrivingUuid but not attached, so no device carries that UUID
  // when locate starts and the alert must be raised.
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", kArrivingUuid, dir.file("disk.img"), "16M"}).exitStatus, 0);
  QarvBackupScript script("Waits");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir.path()));
  script.setDestination(onVolume("", kArrivingUuid));
  const std::string mountRoot = dir.file("mounts");
  // The helper is given the script's mountable locations and mountRoot, so what it mounts lands
  // under mountRoot, where mountsUnder counts it.
  auto helper = QarvMountHelper::start(QarvMountHelper::mountableLocations(script), mountRoot);
  const Clock realTime(1);
  RecordedAlerts alerts(realTime);
  QarvRunVolumes volumes(helper.get(), &alerts);

  // The disk is connected a moment after the user was asked for it.
  std::string device;
  // Waits up to 500 × 20 ms = 10 s for the alert, then 1.5 s more, so the disk arrives during the
  // wait. losetup prints the new device, and its first line is kept for the detach.
  std::thread user([&] {
    for (int i = 0; i < 500 && !alerts.isShowing(); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(1500ms);
    CommandResult attached = runCommand({"/usr/sbin/losetup", "-f", "--show", dir.file("disk.img")});
    device = attached.out.substr(0, attached.out.find('\n'));
  });
  std::string reached;
  // locate blocks here for the whole wait. join() must come before device is read, because the
  // user thread writes it.
  EXPECT_NO_THROW(reached = volumes.locate(*script.destination(), false));
  user.join();
  ASSERT_FALSE(device.empty());

  ASSERT_EQ(alerts.waits().size(), 1u);
  const RecordedAlerts::Wait& wait = alerts.waits().front();
  EXPECT_EQ(wait.number, QarvAlertConnectVolume);
  EXPECT_EQ(PlistValue(wait.info).get("itemData", PlistDict{}).get("description", "").stringOr(""),
            script.destination()->displayDescription());
  // Dismissed rather than TimedOut: the attached volume ended the wait, and the alert is gone once
  // it did.
  EXPECT_EQ(wait.result, QarvAlertResultDismissed);
  EXPECT_FALSE(alerts.isShowing());

  // Only the volume itself was mounted. lost+found shows it is the fresh ext4 filesystem, and the
  // write and read-back show the run can store on it.
  EXPECT_EQ(volumes.mountedCount(), 1u);
  EXPECT_EQ(mountsUnder(mountRoot), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(reached + "/lost+found"));
  writeTextFile(reached + "/saved.txt", "backed up");
  EXPECT_EQ(readTextFile(reached + "/saved.txt"), "backed up");
  volumes.unmountMountedDrives(QarvPostExecutionOptions::kUnmountMounted, script.destination());
  EXPECT_EQ(mountsUnder(mountRoot), 0u);
  // The loop device outlives the run and is detached by the test itself.
  runCommand({"/usr/sbin/losetup", "-d", device});
}

TEST(QarvRunVolumesTest, NothingConnectedEndsTheWaitWithTheAlertsTimeOutAndError2000) {
  std::unique_ptr<const QarvLocalFileSystemObject> named = onVolume("data", kAbsentUuid);
  const QarvLocalFileSystemObject removable("/media/stovane-absent-disk/data");
  // 30 seconds last 0.6 s.
  const Clock shortened(0.02);
  // One location is named by UUID and one by a plain path under /media. With no helper but someone
  // to ask, both are still asked for before failing.
  for (const QarvLocalFileSystemObject* location : {named.get(), &removable}) {
    SCOPED_TRACE(location->displayDescription());
    RecordedAlerts alerts(shortened);
    QarvRunVolumes volumes(nullptr, &alerts);
    // Both end with the same reason, so a plain path under the removable volumes' folder counts as
    // an unconnected volume too.
    expectNotReachable([&] { volumes.locate(*location, false); }, "its volume was not connected");
    ASSERT_EQ(alerts.waits().size(), 1u);
    EXPECT_EQ(alerts.waits().front().number, QarvAlertConnectVolume);
    EXPECT_EQ(alerts.waits().front().result, QarvAlertResultTimedOut);
  }
}

// noWait, forRestore and a missing alerts object each skip the alert and fall through to the
// no-helper reason. One RecordedAlerts object is shared across these calls, so an empty waits()
// covers every one of them.
TEST(QarvRunVolumesTest, NothingIsWaitedForWithoutSomeoneToAskOrForALocationThatLeadsElsewhere) {
  auto missing = onVolume("data", kAbsentUuid);
  RecordedAlerts alerts(Clock(0.02));
  QarvRunVolumes asking(nullptr, &alerts);
  const std::string noHelper = "its volume is not mounted, and mounting needs the system-wide service";
  expectNotReachable([&] { asking.locate(*missing, false, true); }, noHelper);
  expectNotReachable([&] { asking.locate(*missing, true); }, noHelper);
  EXPECT_TRUE(alerts.waits().empty());
  QarvRunVolumes alone(nullptr, nullptr);
  expectNotReachable([&] { alone.locate(*missing, false); }, noHelper);
  // A folder outside the removable volumes' folders is simply missing.
  expectNotReachable([&] { asking.locate(QarvLocalFileSystemObject("/tmp/stovane-missing-folder"), false); },
                     "/tmp/stovane-missing-folder does not exist");
  EXPECT_TRUE(alerts.waits().empty());
}

TEST(QarvRunVolumesTest, ImageOnAVolumeNamedByUuidMountsBothAndTheScriptsChoiceOfUnmountingHolds) {
  if (!loopDevicesUsable()) GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  TestTempDir dir;
  // inner.img is formatted inside outer/images, and -d then copies that folder into outer.img, so
  // the UUID volume holds images/inner.img.
  std::filesystem::create_directories(dir.file("outer/images"));
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", dir.file("outer/images/inner.img"), "4M"}).exitStatus, 0);
  ASSERT_EQ(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", kUuid, "-d", dir.file("outer"), dir.file("outer.img"),
                        "16M"}).exitStatus, 0);
  CommandResult attached = runCommand({"/usr/sbin/losetup", "-f", "--show", dir.file("outer.img")});
  ASSERT_EQ(attached.exitStatus, 0) << attached.err;
  const std::string device = attached.out.substr(0, attached.out.find('\n'));

  QarvBackupScript script("Images");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>(dir.path()));
  // The destination is inner.img in the folder "images" of the kUuid volume, so reaching it takes
  // two mounts: the volume, then the image.
  script.setDestination(std::make_unique<QarvDiskImageFileSystemObject>(onVolume("images"), "inner.img"));
  const std::string mountRoot = dir.file("mounts");
  {
    auto helper = QarvMountHelper::start(QarvMountHelper::mountableLocations(script), mountRoot);
    QarvRunVolumes volumes(helper.get());

    const std::string inside = volumes.locate(*script.destination(), false);
    // Two entries are listed, the volume and the image, both under mountRoot.
    EXPECT_EQ(volumes.mountedCount(), 2u);
    EXPECT_EQ(mountsUnder(mountRoot), 2u);
    EXPECT_TRUE(std::filesystem::exists(inside + "/lost+found"));
    // Asked again, the run answers where it already mounted the image.
    EXPECT_EQ(volumes.locate(*script.destination(), false), inside);

    // kUnmountNothing leaves both mounts in place. kUnmountMounted then removes both and also
    // empties the run's list.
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
  // A folder that exists is returned as it stands, and nothing needs mounting.
  EXPECT_EQ(volumes.locate(QarvLocalFileSystemObject(dir.path()), false), dir.path());
  try {
    volumes.locate(*onVolume("data"), false);
    FAIL() << "an unmounted volume was reached";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorLocationNotReachable);
    ASSERT_TRUE(e.getInfoDict());
    EXPECT_NE(PlistValue(*e.getInfoDict()).get("reason", "").stringOr("").find("system-wide service"), std::string::npos);
  }
  // Even though its folder exists, an image with no helper ends in the disk-image error, not
  // LocationNotReachable.
  QarvDiskImageFileSystemObject image(std::make_unique<QarvLocalFileSystemObject>(dir.path()), "vault.img");
  try {
    volumes.locate(image, false);
    FAIL() << "a disk image was attached";
  } catch (const QarvCopyObjectException& e) {
    EXPECT_EQ(e.getQarvErrorCode(), QarvErrorDiskImageNotAttached);
  }
}

}  // namespace

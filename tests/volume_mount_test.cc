// Volumes named by file-system UUID in real runs: a system daemon starts the engine as root, the
// engine forks its mount helper and drops to the script's user, the helper mounts the loop-attached
// ext4 image the script names, and whatever the run mounted is unmounted when it ends, whether the
// backup succeeded or failed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "DaemonUnderTest.h"
#include "MountTable.h"
#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

constexpr uid_t kNobody = 65534;
const std::string kUuid = freshVolumeUuid();

// An ext4 image owned by nobody at its root, filled from `contents` when given, attached with losetup
// at once or when the test says.
class AttachedImage {
 public:
  explicit AttachedImage(const std::string& path, const std::string& contents = "", bool attachNow = true)
      : path_(path) {
    std::vector<std::string> mkfs{"/usr/sbin/mkfs.ext4", "-q", "-F", "-U", kUuid, "-E", "root_owner=65534:65534"};
    if (!contents.empty()) mkfs.insert(mkfs.end(), {"-d", contents});
    mkfs.insert(mkfs.end(), {path, "16M"});
    CommandResult made = runCommand(mkfs);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    if (attachNow) attach();
  }
  void attach() {
    CommandResult attached = runCommand({"/usr/sbin/losetup", "-f", "--show", path_});
    EXPECT_EQ(attached.exitStatus, 0) << attached.err;
    device_ = attached.out.substr(0, attached.out.find('\n'));
  }
  ~AttachedImage() {
    if (!device_.empty()) runCommand({"/usr/sbin/losetup", "-d", device_});
  }

  // Whether the image holds `path` (debugfs reads it without mounting).
  bool holds(const std::string& path) const {
    CommandResult listed = runCommand({"/usr/sbin/debugfs", "-R", "stat " + path, device_});
    return listed.exitStatus == 0 && listed.err.find("File not found") == std::string::npos;
  }

 private:
  std::string path_;
  std::string device_;
};

std::unique_ptr<QarvLocalFileSystemObject> onVolume(const std::string& pathInVolume) {
  auto location = std::make_unique<QarvLocalFileSystemObject>("/media/backup/" + pathInVolume);
  location->setVolume(QarvLocalFileSystemObject::Volume{QarvLocalFileSystemObject::VolumeTag::Uuid, kUuid, pathInVolume});
  return location;
}

class VolumeMountRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!loopDevicesUsable())
      GTEST_SKIP() << "loop devices and a system daemon need root";
    chmod(dir_.path().c_str(), 0755);
    std::filesystem::create_directories(dir_.file("src"));
    writeTextFile(dir_.file("src/report.txt"), "quarterly figures");
    chmod(dir_.file("src").c_str(), 0755);
    chmod(dir_.file("src/report.txt").c_str(), 0644);
    ASSERT_TRUE(daemon_.waitUntilReady(milliseconds(5000)));
  }

  // Runs a backup script of nobody's through the daemon and waits for the end of the run, which
  // "stovane run" tells in its exit status.
  void runBackup(std::unique_ptr<QarvFileSystemObject> source, std::unique_ptr<QarvFileSystemObject> destination,
                 int expectedStatus = 0) {
    QarvBackupScript script("Volume");
    script.addSource(std::move(source));
    script.setDestination(std::move(destination));
    script.setUid(kNobody);
    const std::string file = dir_.file("volume.stovane");
    script.saveAs(file);
    std::map<std::string, std::string> env;
    for (const std::string& entry : daemon_.environment()) env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    CommandResult run = runCommand({builtProgram("stovane"), "run", file}, env);
    ASSERT_EQ(run.exitStatus, expectedStatus) << run.out << run.err;
  }

  std::vector<MountEntry> helperMounts() const {
    std::vector<MountEntry> found;
    const std::string folder = daemon_.runtimeFolder() + "/mounts/";
    const MountTable table = MountTable::current();
    for (const MountEntry& entry : table.entries())
      if (entry.mountPoint.rfind(folder, 0) == 0) found.push_back(entry);
    return found;
  }
  std::string log() const { return readTextFile(daemon_.logFile()); }

  TestTempDir dir_;
  // On real time: a run waits the full 30 s for a volume that is not connected.
  DaemonUnderTest daemon_{"system", {}, DaemonUnderTest::Time::Real};
};

TEST_F(VolumeMountRunTest, DestinationNamedByUuidIsMountedForTheRunAndUnmountedAfterIt) {
  AttachedImage image(dir_.file("backup.img"));
  runBackup(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")), onVolume(""));

  EXPECT_NE(log().find("Mounted /dev/loop"), std::string::npos) << log();
  EXPECT_NE(log().find("Unmounted "), std::string::npos) << log();
  EXPECT_TRUE(helperMounts().empty());
  EXPECT_TRUE(image.holds("/src/report.txt")) << log();
}

// The disk is connected only while the run waits for it: the run, no longer root, learns from its
// mount helper that the volume has come, mounts it and backs up.
TEST_F(VolumeMountRunTest, DestinationConnectedWhileTheRunWaitsIsMountedAndUsed) {
  AttachedImage image(dir_.file("late.img"), "", false);
  std::thread connect([&] {
    for (int i = 0; i < 300 && log().find("Waiting for the volume") == std::string::npos; ++i)
      std::this_thread::sleep_for(milliseconds(50));
    image.attach();
  });
  runBackup(std::make_unique<QarvLocalFileSystemObject>(dir_.file("src")), onVolume(""));
  connect.join();

  EXPECT_NE(log().find("Waiting for the volume"), std::string::npos) << log();
  EXPECT_NE(log().find("was connected"), std::string::npos) << log();
  EXPECT_NE(log().find("Mounted /dev/loop"), std::string::npos) << log();
  EXPECT_TRUE(helperMounts().empty());
  EXPECT_TRUE(image.holds("/src/report.txt")) << log();
}

TEST_F(VolumeMountRunTest, RunThatFailsAfterMountingStillUnmounts) {
  std::filesystem::create_directories(dir_.file("contents/data"));
  writeTextFile(dir_.file("contents/data/photo.raw"), "pixels");
  AttachedImage image(dir_.file("source.img"), dir_.file("contents"));
  // The source volume mounts; the destination is missing, so the run ends with 2000.
  runBackup(onVolume("data"), std::make_unique<QarvLocalFileSystemObject>(dir_.file("no-such-destination")), 1);

  EXPECT_NE(log().find("Mounted /dev/loop"), std::string::npos) << log();
  EXPECT_NE(log().find("Exceptions error 2000"), std::string::npos) << log();
  EXPECT_TRUE(helperMounts().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("no-such-destination")));
}

}  // namespace

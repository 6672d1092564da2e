// The watcher wakes for a mount and an unmount made after it was set up, runs out when nothing
// changes, and a wake() from another thread ends its wait.

#include "MountChangeWatcher.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"

using namespace std::chrono_literals;

TEST(MountChangeWatcherTest, WakesForAMountAndAnUnmount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TestTempDir dir;
  MountChangeWatcher watcher;
  EXPECT_EQ(watcher.wait(0ms), MountChangeWatcher::Woken::TimedOut);
  ASSERT_EQ(::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m"), 0);
  EXPECT_EQ(watcher.wait(5000ms), MountChangeWatcher::Woken::MountsChanged);
  // One change is answered once.
  EXPECT_EQ(watcher.wait(0ms), MountChangeWatcher::Woken::TimedOut);
  ASSERT_EQ(::umount(dir.path().c_str()), 0);
  EXPECT_EQ(watcher.wait(5000ms), MountChangeWatcher::Woken::MountsChanged);
}

TEST(MountChangeWatcherTest, AWakeFromAnotherThreadEndsTheWait) {
  MountChangeWatcher watcher;
  std::thread waker([&watcher] { watcher.wake(); });
  EXPECT_EQ(watcher.wait(60000ms), MountChangeWatcher::Woken::Interrupted);
  waker.join();
  // The wake-up was used up by that wait.
  EXPECT_EQ(watcher.wait(0ms), MountChangeWatcher::Woken::TimedOut);
}

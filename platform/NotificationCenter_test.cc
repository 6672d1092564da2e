/*
 * Exercises NotificationCenter end to end on a fresh bus folder per test. Forked observer
 * processes and posters check that the kernel-reported sender reaches callbacks and that each
 * observer's PeerRule filters posts. An in-process center checks name and object matching and an
 * observer removing itself during its own callback. A raw datagram and an oversized payload check
 * the error paths. Children report lines back to the parent, which reads them with timeouts, and
 * the first test expects to run as root.
 */
#include "NotificationCenter.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ForkedChild.h"
#include "TestSupport.h"
#include "UnixSocketAddress.h"

using namespace std::chrono_literals;

namespace {

// A uid other than root, so rootOrSameUser observers running as root refuse its posts; it appears
// as uid=65534 in the expected lines.
constexpr uid_t kNobody = 65534;

// Flattens a notification into one comparable line, e.g. name test.ping, object real, userInfo
// n=42, uid 0, pid 812 gives "test.ping real n=42 uid=0 pid=812"; a missing object shows "-" and a
// missing userInfo adds no n= part.
std::string describe(const Notification& n) {
  std::string line = n.name + " " + n.object.value_or("-");
  if (n.userInfo) line += " n=" + std::to_string(n.userInfo->get("n", -1).integer());
  return line + " uid=" + std::to_string(n.sender.uid) + " pid=" + std::to_string(n.sender.pid);
}

// Counts observers by their socket files; lstat keeps a symbolic link to a socket from counting.
// The folder must exist.
std::vector<std::string> socketFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    std::string path = folder + "/" + entry->d_name;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

class NotificationCenterTest : public ::testing::Test {
 protected:
  // The temporary directory is opened to 0755 so children switched to another uid can reach the
  // bus, and the bus gets 01777 through chmod because mkdir's mode is cut by the umask.
  void SetUp() override {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bus.c_str(), 0755), 0);
    ASSERT_EQ(chmod(bus.c_str(), 01777), 0);  // shared by observers of every user
  }

  TestTempDir dir;
  // Declared after dir, so dir is constructed first and dir.file() is usable here.
  std::string bus = dir.file("bus");
};

}  // namespace

TEST_F(NotificationCenterTest, PostsReachLiveObserversWithTheKernelsSenderAndDropUnwantedOnes) {
  std::vector<std::unique_ptr<ForkedChild>> observers;
  // Each child waits to report ready until its observers are added, and the parent waits for that
  // line, so all three socket files exist before anything is posted.
  for (int i = 0; i < 3; ++i) {
    observers.push_back(std::make_unique<ForkedChild>([this](ForkedChild& self) {
      RunLoop loop;
      NotificationCenter center(loop, bus);
      // Only root (this observer's own uid) may post "test.ping" to the first observer; the second
      // takes anyone's post, but only with the object "forged".
      center.addObserver("test.ping", std::nullopt, PeerRule::rootOrSameUser(),
                         [&](const Notification& n) { self.report("strict " + describe(n)); });
      center.addObserver("test.ping", "forged", PeerRule::anyone(),
                         [&](const Notification& n) { self.report("open " + describe(n)); });
      self.report("ready");
      loop.run();
      return 0;
    }));
    ASSERT_EQ(observers.back()->nextLine(5s), "ready");
  }
  ASSERT_EQ(socketFiles(bus).size(), 3u);
  // The killed observer leaves its socket file with no reader, so a post to it is refused and the
  // poster should remove the file.
  observers[2]->kill(SIGKILL);
  observers[2]->wait();

  // runAs switches the child's uid before its center is built, so receivers see that uid from the
  // kernel; each poster exits after one post.
  auto poster = [this](std::optional<uid_t> runAs, std::string object) {
    return std::make_unique<ForkedChild>([this, runAs, object](ForkedChild&) {
      if (runAs) ForkedChild::becomeUser(*runAs, *runAs);
      RunLoop loop;
      NotificationCenter(loop, bus).post("test.ping", object, PlistValue(PlistDict{{"n", 42}, {"who", object}}));
      return 0;
    });
  };
  // The forger is waited for before the real sender starts, which fixes the order of the two
  // datagrams in every observer's queue.
  auto forger = poster(kNobody, "forged");
  ASSERT_EQ(forger->wait(), 0);
  auto sender = poster(std::nullopt, "real");
  ASSERT_EQ(sender->wait(), 0);

  // The forged post passes only the open observer (anyone, object forged); the real post from uid
  // 0 passes only the strict one, since its object is "real".
  const std::string forged = "test.ping forged n=42 uid=65534 pid=" + std::to_string(forger->pid());
  const std::string real = "test.ping real n=42 uid=0 pid=" + std::to_string(sender->pid());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("observer " + std::to_string(i));
    // Datagrams queue in sending order, so a forged post the strict observer took would come first.
    EXPECT_EQ(observers[static_cast<size_t>(i)]->nextLine(5s), "open " + forged);
    EXPECT_EQ(observers[static_cast<size_t>(i)]->nextLine(5s), "strict " + real);
  }
  // The killed observer's socket file was removed by the first post that found it dead.
  EXPECT_EQ(socketFiles(bus).size(), 2u);
}

// This center both posts and observes, so the sender it reports is this process's effective uid
// and pid.
TEST_F(NotificationCenterTest, ObserversFilterByNameAndObjectAndMayRemoveThemselves) {
  RunLoop loop;
  NotificationCenter center(loop, bus);
  std::vector<std::string> seen;
  // Declared before the lambda, which captures it by reference, so the callback sees the id
  // assigned on the next line.
  NotificationCenter::ObserverId once = 0;
  center.addObserver("a", "x", PeerRule::sameUser(), [&](const Notification& n) { seen.push_back("x " + describe(n)); });
  once = center.addObserver("a", std::nullopt, PeerRule::anyone(), [&](const Notification& n) {
    seen.push_back("once " + n.object.value_or("-"));
    center.removeObserver(once);
  });

  // Traced: "b" matches nobody; "a" with y matches only the once observer, which removes itself;
  // "a" with x then reaches only the x observer.
  center.post("b", "x");
  center.post("a", "y");
  center.post("a", "x", PlistValue(PlistDict{{"n", 1}}));
  loop.runUntil([&] { return seen.size() >= 2; }, 5s);
  // One more short turn after two deliveries would catch a third callback that should not happen.
  loop.runOnce(50ms);

  const std::string self = " uid=" + std::to_string(geteuid()) + " pid=" + std::to_string(getpid());
  EXPECT_EQ(seen, (std::vector<std::string>{"once y", "x a x n=1" + self}));
}

// A datagram that is not a property list must be logged as unreadable without stopping the real
// post that follows it.
TEST_F(NotificationCenterTest, JunkDatagramsAreDroppedAndOversizedPostsRefused) {
  RunLoop loop;
  NotificationCenter center(loop, bus);
  std::vector<std::string> logs;
  int delivered = 0;
  center.setLog([&](const std::string& line) { logs.push_back(line); });
  center.addObserver("n", std::nullopt, PeerRule::anyone(), [&](const Notification&) { ++delivered; });

  auto files = socketFiles(bus);
  ASSERT_EQ(files.size(), 1u);
  UnixSocketAddress address(bus, files[0]);
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(sendto(sock, "junk", 4, 0, address.get(), address.size()), 4);
  close(sock);
  center.post("n");
  loop.runUntil([&] { return delivered == 1; }, 5s);
  EXPECT_EQ(delivered, 1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("unreadable"), std::string::npos);

  // kMaxBytes bytes of data plus the plist framing and the name exceed the limit, so post throws
  // std::length_error.
  PlistValue huge(PlistData(NotificationCenter::kMaxBytes, 0));
  EXPECT_THROW(center.post("n", std::nullopt, huge), std::length_error);
}

/*
 * Sends two messages over a fresh pair, the first with an open file, then closes the sending end
 * and reads them back. It checks that the same file arrives close-on-exec, that the plain message
 * carries no descriptor, and that receive() then reports the end.
 */
#include "SeqPacketChannel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "TestSupport.h"

TEST(SeqPacketChannelTest, CarriesMessagesWithAnOpenFileAndEndsWhenThePeerCloses) {
  TestTempDir dir;
  writeTextFile(dir.file("image"), "contents");
  auto [left, right] = SeqPacketChannel::makePair();
  const int file = ::open(dir.file("image").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);

  left.send(PlistValue(PlistDict{{"op", "mount"}}), file);
  left.send(PlistValue(PlistDict{{"op", "plain"}}));
  ::close(file);
  // Messages already queued are still delivered after the sender closes; only the read after them
  // finds the end.
  left.close();

  std::optional<SeqPacketChannel::Received> first = right.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message.get("op", "").stringOr(""), "mount");
  ASSERT_GE(first->fd, 0);
  struct stat passed, original;
  ASSERT_EQ(fstat(first->fd, &passed), 0);
  ASSERT_EQ(stat(dir.file("image").c_str(), &original), 0);
  // Equal inode numbers show that the received descriptor refers to the file that was sent.
  EXPECT_EQ(passed.st_ino, original.st_ino);
  EXPECT_TRUE(fcntl(first->fd, F_GETFD) & FD_CLOEXEC);
  ::close(first->fd);

  std::optional<SeqPacketChannel::Received> second = right.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message.get("op", "").stringOr(""), "plain");
  EXPECT_EQ(second->fd, -1);
  EXPECT_FALSE(right.receive());
}

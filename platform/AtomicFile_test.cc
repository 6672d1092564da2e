/*
 * Tests AtomicFile on a temporary folder: exact modes whatever the umask, replacement that leaves
 * no temporary, failures that keep the old item, and read's refusals. Helpers give a folder's
 * names sorted and capture the thrown std::system_error. One case forks a child with a file size
 * limit so that the write fails partway.
 */
#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "TestSupport.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // Keeps permission and special bits; 0 when lstat fails, which matches no expected mode.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorting makes the comparisons independent of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs f and returns the system error it throws; fails the test when it throws nothing.
std::system_error thrownBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::system_error& e) {
    return e;
  }
  ADD_FAILURE() << "no std::system_error thrown";
  // An empty error lets the caller's checks run and fail instead of the test crashing.
  return std::system_error(std::error_code());
}

}  // namespace

TEST(AtomicFileTest, WritesTheExactModeWhateverTheUmask) {
  TestTempDir dir;
  // Under umask 077 a mode passed through open would lose 0644's group and other bits; the second
  // write checks the default 0600 under umask 0.
  const mode_t old = umask(077);
  AtomicFile::write(dir.file("shared"), "x", 0644);
  umask(0);
  AtomicFile::write(dir.file("private"), "y");
  // The process umask is restored for later tests.
  umask(old);
  EXPECT_EQ(modeOf(dir.file("shared")), 0644u);
  EXPECT_EQ(modeOf(dir.file("private")), 0600u);
  EXPECT_EQ(readTextFile(dir.file("private")), "y");
}

TEST(AtomicFileTest, ReplacesTheFileAndLeavesNoTemporaryBehind) {
  TestTempDir dir;
  AtomicFile::write(dir.file("state"), "first version, longer than the second");
  AtomicFile::write(dir.file("state"), "second");
  // An empty string still creates an empty file; writeAll's loop simply does not run.
  AtomicFile::write(dir.file("empty"), "");
  EXPECT_EQ(readTextFile(dir.file("state")), "second");
  EXPECT_EQ(readTextFile(dir.file("empty")), "");
  // Only the two targets remain, so no hidden temporary sibling was left.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "state"}));
}

TEST(AtomicFileTest, FailedWritesLeaveTheOldItemAsItWas) {
  TestTempDir dir;
  writeTextFile(dir.file("state"), "old contents");
  std::filesystem::create_directory(dir.file("folder"));
  writeTextFile(dir.file("folder/inside"), "kept");

  // Target is a non-empty folder: the rename over it fails.
  std::system_error overFolder = thrownBy([&] { AtomicFile::write(dir.file("folder"), "new"); });
  // The message carries the target path.
  EXPECT_NE(std::string(overFolder.what()).find(dir.file("folder")), std::string::npos) << overFolder.what();
  EXPECT_EQ(readTextFile(dir.file("folder/inside")), "kept");

  // Parent is a regular file: no temporary can be made (fails for root too).
  std::system_error underFile = thrownBy([&] { AtomicFile::write(dir.file("state/child"), "new"); });
  // mkostemp under a regular file fails with ENOTDIR, which no permission can override.
  EXPECT_EQ(underFile.code(), std::errc::not_a_directory);
  EXPECT_NE(std::string(underFile.what()).find(dir.file("state/child")), std::string::npos);

  // The write itself fails half-way: a child process limited to 100-byte files.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With SIGXFSZ ignored, crossing the limit makes write fail with EFBIG instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    // 1000 bytes against a 100-byte limit: the first write stores 100, the next fails, exercising
    // writeAll's loop and the cleanup.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      AtomicFile::write(dir.file("state"), std::string(1000, 'n'));
    } catch (const std::system_error& e) {
      // Exit 0 means the expected error, 2 another error, 1 none at all.
      _exit(e.code() == std::errc::file_too_large ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  EXPECT_EQ(readTextFile(dir.file("state")), "old contents");
  // The failed child's temporary was removed, so only the original names remain.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "state"}));
  EXPECT_EQ(namesIn(dir.file("folder")), std::vector<std::string>{"inside"});
}

TEST(AtomicFileTest, ReadRefusesWhatIsNotASmallRegularFile) {
  TestTempDir dir;
  writeTextFile(dir.file("small"), "12345");
  writeTextFile(dir.file("big"), std::string(101, 'b'));
  std::filesystem::create_directory(dir.file("folder"));
  // read opens with O_NONBLOCK, so this FIFO is refused rather than waiting for a writer.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);

  // A file of exactly maxBytes is accepted; only a larger size is refused.
  EXPECT_EQ(AtomicFile::read(dir.file("small"), 5), "12345");
  struct Case {
    const char* name;
    std::errc expected;
  } cases[] = {
      {"folder", std::errc::is_a_directory},
      {"big", std::errc::file_too_large},
      {"missing", std::errc::no_such_file_or_directory},
      {"fifo", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal must name the path and carry the expected code.
    std::system_error e = thrownBy([&] { AtomicFile::read(dir.file(c.name), 100); });
    EXPECT_EQ(e.code(), c.expected) << e.what();
    EXPECT_NE(std::string(e.what()).find(dir.file(c.name)), std::string::npos) << e.what();
  }
}

/*
 * Tests ConsoleUser against files in a temporary folder, with the test-file variable set or
 * cleared through ScopedEnv. It covers the order of the three sources, the texts that mean nobody,
 * the utmp filters and what counts as a seat. loginRecord builds one utmp record, and writeUtmp
 * writes records back to back as raw bytes, the layout uidFromUtmp reads.
 */
#include "ConsoleUser.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <fstream>

#include "ScopedEnv.h"
#include "TestSupport.h"

namespace {

constexpr uid_t kNobody = 65534;

// ut_host is left empty, so only ut_line decides whether the login is on the console.
utmp loginRecord(short type, const char* user, const char* line, pid_t pid, long when) {
  utmp entry{};
  entry.ut_type = type;
  entry.ut_pid = pid;
  std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
  std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
  entry.ut_tv.tv_sec = static_cast<int32_t>(when);
  return entry;
}

void writeUtmp(const std::string& path, const std::vector<utmp>& entries) {
  std::ofstream out(path, std::ios::binary);
  for (const utmp& e : entries) out.write(reinterpret_cast<const char*>(&e), sizeof e);
}

}  // namespace

TEST(ConsoleUserTest, TestFileWinsWhenSet) {
  TestTempDir dir;
  writeTextFile(dir.file("seat0"), "ACTIVE_UID=0\n");
  ScopedEnv env;
  env.set("STOVANE_CONSOLE_USER_FILE", dir.file("console"));
  ConsoleUser console(dir.file("seat0"), dir.file("utmp"));

  // The seat file names uid 0, yet the test file's uid wins. The name check relies on the host's
  // password database mapping 65534 to "nobody".
  writeTextFile(dir.file("console"), std::to_string(kNobody) + "\n");
  auto session = console.current();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->uid, kNobody);
  EXPECT_EQ(session->name, "nobody");

  // Empty, blank, non-numeric and negative texts each mean nobody is at the console.
  for (const char* nobodyThere : {"", "\n", "not-a-uid", "-5"}) {
    writeTextFile(dir.file("console"), nobodyThere);
    EXPECT_FALSE(console.current().has_value()) << nobodyThere;
  }
  // A missing test file also gives nobody rather than falling back to the seat file.
  unlink(dir.file("console").c_str());
  EXPECT_FALSE(console.current().has_value());
}

TEST(ConsoleUserTest, SeatFileGivesTheActiveUser) {
  TestTempDir dir;
  ScopedEnv env;
  env.unset("STOVANE_CONSOLE_USER_FILE");
  ConsoleUser console(dir.file("seat0"), dir.file("utmp"));
  // A utmp login that the seat file, being present, must override.
  writeUtmp(dir.file("utmp"), {loginRecord(USER_PROCESS, "root", "tty1", getpid(), 100)});

  // Only the ACTIVE_UID line matters; the other logind keys around it are skipped.
  writeTextFile(dir.file("seat0"), "# written by logind\nIS_SEAT0=1\nACTIVE=c2\nACTIVE_UID=" +
                                       std::to_string(kNobody) + "\nSESSIONS=c2 c1\n");
  auto session = console.current();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->uid, kNobody);

  writeTextFile(dir.file("seat0"), "IS_SEAT0=1\n");  // seat with nobody active
  // A seat file without ACTIVE_UID gives nobody, even though utmp holds a live root login on tty1.
  EXPECT_FALSE(console.current().has_value());
}

TEST(ConsoleUserTest, UtmpGivesTheLatestLiveConsoleLogin) {
  TestTempDir dir;
  ScopedEnv env;
  env.unset("STOVANE_CONSOLE_USER_FILE");
  // "no-seat" is not created, so current() falls through to utmp.
  ConsoleUser console(dir.file("no-seat"), dir.file("utmp"));
  // The test's own pid passes kill(pid, 0).
  pid_t live = getpid();
  pid_t gone = 0x7ffffff0;  // above any pid the kernel hands out
  writeUtmp(dir.file("utmp"), {
                                  loginRecord(USER_PROCESS, "root", "tty1", live, 100),
                                  loginRecord(USER_PROCESS, "nobody", "tty2", live, 200),
                                  loginRecord(USER_PROCESS, "root", "pts/0", live, 300),   // remote shell
                                  loginRecord(DEAD_PROCESS, "root", "tty3", live, 400),    // logged out
                                  loginRecord(USER_PROCESS, "root", "tty4", gone, 500),    // stale record
                              });
  // Traced through the records: root on tty1 at 100 is superseded by nobody on tty2 at 200. pts/0
  // is not a console, the DEAD_PROCESS record is skipped, and tty4's pid fails the liveness probe,
  // so nobody's uid is the answer.
  auto session = console.current();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->uid, kNobody);

  // With only a remote shell left, there is no console login.
  writeUtmp(dir.file("utmp"), {loginRecord(USER_PROCESS, "root", "pts/1", live, 100)});
  EXPECT_FALSE(console.current().has_value());
  // Without a utmp file, open fails and the answer is nobody.
  unlink(dir.file("utmp").c_str());
  EXPECT_FALSE(console.current().has_value());
}

TEST(ConsoleUserTest, OnlyAGraphicalSeatOrThePresentTestFileIsASeat) {
  TestTempDir dir;
  ScopedEnv env;
  env.unset("STOVANE_CONSOLE_USER_FILE");
  ConsoleUser console(dir.file("seat0"), dir.file("utmp"));
  EXPECT_FALSE(console.hasSeat());  // no logind
  writeTextFile(dir.file("seat0"), "IS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=0\n");
  EXPECT_FALSE(console.hasSeat());  // a server's text consoles
  // CAN_GRAPHICAL=1 makes the seat, whatever the other keys say.
  writeTextFile(dir.file("seat0"),
                "IS_SEAT0=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\nACTIVE_UID=" + std::to_string(kNobody) + "\n");
  EXPECT_TRUE(console.hasSeat());

  // With the variable set, the graphical seat file no longer counts. Only the test file's
  // existence matters, and that file does not exist yet.
  env.set("STOVANE_CONSOLE_USER_FILE", dir.file("console"));
  EXPECT_FALSE(console.hasSeat());
  // An empty test file means nobody is at the console, but it still makes a seat.
  writeTextFile(dir.file("console"), "");
  EXPECT_TRUE(console.hasSeat());
}

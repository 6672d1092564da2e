/*
 * Finds the uid of whoever is at the console from the first source that applies: the variable's
 * test file, the logind seat file, or utmp. It then looks up the group and name in the password
 * database. Helpers trim and check uid text, copy fixed-width utmp fields, tell console lines from
 * remote ones and test whether a login's process still exists. Each call reads its source afresh
 * and keeps nothing between calls.
 */
#include "ConsoleUser.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "UserAccount.h"

namespace {

// Only digits are accepted after blanks and line ends are trimmed: " 1000\n" gives 1000, while "",
// "-5" and "12a" give nothing. More than ten digits is refused before conversion.
std::optional<uid_t> parseUid(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::nullopt;
  size_t end = text.find_last_not_of(" \t\r\n");
  std::string digits = text.substr(start, end - start + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) return std::nullopt;
  unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
  // (uid_t)-1 and anything above it are refused; with a 32-bit uid_t, "4294967295" yields nothing.
  if (value >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<uid_t> uidFromTestFile(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  return parseUid(text);
}

// utmp text fields are fixed arrays with no terminating NUL when full; strnlen stops at N, so a
// full field gives all N characters.
template <size_t N>
std::string field(const char (&chars)[N]) {
  return std::string(chars, strnlen(chars, N));
}

// A virtual terminal ("tty1") or the first graphical display (":0"), not a pseudo-terminal.
bool isConsoleLine(const utmp& entry) {
  std::string line = field(entry.ut_line);
  std::string host = field(entry.ut_host);
  // "tty" followed by one or more digits only: "tty1" and "tty12" pass, while "tty" and "ttyS0" do
  // not.
  bool virtualTerminal = line.size() > 3 && line.compare(0, 3, "tty") == 0 &&
                         line.find_first_not_of("0123456789", 3) == std::string::npos;
  return virtualTerminal || line == ":0" || host == ":0" || host.rfind(":0.", 0) == 0;
}

// Signal 0 only probes the process, and EPERM means it exists under another user. A pid of 0 or
// less counts as alive, since there is nothing to probe.
bool alive(pid_t pid) { return pid <= 0 || kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

ConsoleUser::ConsoleUser() : ConsoleUser("/run/systemd/seats/seat0", _PATH_UTMP) {}

ConsoleUser::ConsoleUser(std::string seatFile, std::string utmpFile)
    : seatFile_(std::move(seatFile)), utmpFile_(std::move(utmpFile)) {}

std::optional<ConsoleUser::Session> ConsoleUser::current() const {
  std::optional<uid_t> uid;
  // Once the variable is set, its file alone decides, and an unreadable or empty file means nobody
  // with no fallback. The seat file's existence, not its content, picks logind over utmp.
  if (const char* testFile = std::getenv("STOVANE_CONSOLE_USER_FILE"))
    uid = uidFromTestFile(testFile);
  else if (access(seatFile_.c_str(), F_OK) == 0)
    uid = uidFromSeat();
  else
    uid = uidFromUtmp();
  if (!uid) return std::nullopt;

  // Group (gid_t)-1 and an empty name stay unless the account lookup fills them; a lookup that
  // finds nothing or throws still leaves a session with the uid.
  Session session{*uid, static_cast<gid_t>(-1), {}};
  try {
    if (auto account = UserAccount::findByUid(*uid)) {
      session.gid = account->gid;
      session.name = account->name;
    }
  } catch (const std::exception&) {
    // The uid alone still names the console user.
  }
  return session;
}

bool ConsoleUser::hasSeat() const {
  // With the variable set, the test file's existence alone makes a seat, even when the file is
  // empty.
  if (const char* testFile = std::getenv("STOVANE_CONSOLE_USER_FILE")) return access(testFile, F_OK) == 0;
  std::ifstream in(seatFile_);
  std::string line;
  // Only the exact line CAN_GRAPHICAL=1 counts; a missing seat file reads no lines and gives
  // false.
  while (std::getline(in, line))
    if (line == "CAN_GRAPHICAL=1") return true;
  return false;
}

std::optional<uid_t> ConsoleUser::uidFromSeat() const {
  std::ifstream in(seatFile_);
  std::string line;
  // The first ACTIVE_UID= line decides, and 11 is that prefix's length. A seat file without one
  // gives nobody, and utmp is not consulted.
  while (std::getline(in, line))
    if (line.rfind("ACTIVE_UID=", 0) == 0) return parseUid(line.substr(11));
  return std::nullopt;
}

std::optional<uid_t> ConsoleUser::uidFromUtmp() const {
  int fd = open(utmpFile_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<utmp> latest;
  utmp entry{};
  // Records are read whole and back to back; a short read at the end stops the loop.
  while (read(fd, &entry, sizeof entry) == static_cast<ssize_t>(sizeof entry)) {
    if (entry.ut_type != USER_PROCESS || !isConsoleLine(entry) || !alive(entry.ut_pid)) continue;
    // Because the test is ">=", a later record with the same second wins, so file order breaks
    // ties.
    if (!latest || entry.ut_tv.tv_sec >= latest->ut_tv.tv_sec) latest = entry;
  }
  close(fd);
  if (!latest) return std::nullopt;
  try {
    // utmp holds only the user name, so it goes back to a uid through the password database; an
    // unknown name or a failed lookup gives nobody.
    if (auto account = UserAccount::findByName(field(latest->ut_user))) return account->uid;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

#pragma once
// Who is logged in at the computer's console, asked afresh on every call. Sources, first that applies:
//   1. the file named by STOVANE_CONSOLE_USER_FILE when that variable is set (tests): a uid, or
//      empty for nobody; a missing file stands for a computer without a seat;
//   2. logind's seat file (/run/systemd/seats/seat0) when it exists: its ACTIVE_UID;
//   3. utmp: the most recent live login on a virtual terminal (ttyN) or the first display (:0).
//
// A computer has a seat when people log in at its screen: logind's seat0 can show graphics. A
// server without a display, a container or a system without logind has none; that a user is not
// at its console then says nothing about whether the user is away.
//
// Threads: any; a ConsoleUser holds only the file names. Never throws: an unreadable source means
// nobody is at the console.

#include <sys/types.h>

#include <optional>
#include <string>

class ConsoleUser {
 public:
  struct Session {
    uid_t uid;
    gid_t gid;         // (gid_t)-1 when the uid is not in the password database
    std::string name;  // empty when the uid is not in the password database
  };

  ConsoleUser();
  ConsoleUser(std::string seatFile, std::string utmpFile);

  std::optional<Session> current() const;
  bool hasSeat() const;

 private:
  std::optional<uid_t> uidFromSeat() const;
  std::optional<uid_t> uidFromUtmp() const;

  std::string seatFile_;
  std::string utmpFile_;
};

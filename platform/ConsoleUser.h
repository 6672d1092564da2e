#pragma once
// Who is logged in at the computer's console, asked afresh on every call. Sources, first that applies:
//   1. the file named by STOVANE_CONSOLE_USER_FILE when that variable is set (tests): a uid, or
//      empty / missing for nobody;
//   2. logind's seat file (/run/systemd/seats/seat0) when it exists: its ACTIVE_UID;
//   3. utmp: the most recent live login on a virtual terminal (ttyN) or the first display (:0).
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

 private:
  std::optional<uid_t> uidFromSeat() const;
  std::optional<uid_t> uidFromUtmp() const;

  std::string seatFile_;
  std::string utmpFile_;
};

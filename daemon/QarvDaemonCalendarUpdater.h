#pragma once
// Mirrors the scripts' schedules into one iCalendar file per user,
// <home>/.local/share/stovane/schedule.ics, the home folder taken from the password database
// (under STOVANE_ROOT, the same path inside that folder). Users whose preferences have
// "iCalIntegrationEnabled" get one event per repeating entry of each scheduled script; every
// user's earlier events from the scheduler, and events older than "RemoveIcalEventsOlderThanMonth"
// months of 30 days (6 when unset), are removed. A script belongs to the owner of its file. Each
// calendar is changed by StovaneSchedulerHelper running as its user; a home folder the user does
// not own is skipped.
//
// Owns one worker thread. update() is called on the daemon's main thread and returns at once;
// updates run one at a time on the worker, and a newer request replaces one not yet started.
// Failures are logged, never thrown.

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlistValue.h"
#include "QarvScript.h"
#include "UserAccount.h"

class QarvDaemonCalendarUpdater {
 public:
  QarvDaemonCalendarUpdater();
  ~QarvDaemonCalendarUpdater();
  QarvDaemonCalendarUpdater(const QarvDaemonCalendarUpdater&) = delete;
  QarvDaemonCalendarUpdater& operator=(const QarvDaemonCalendarUpdater&) = delete;

  void update(std::vector<std::unique_ptr<QarvScript>> scripts, PlistDict userPrefs);
  // Blocks until every request made so far has been carried out (tests, shutdown).
  void waitUntilIdle();

  // Where the calendar of `user` lives.
  static std::string calendarPath(const UserAccount& user);
  // The account of `uid` when a calendar may be written for it: a known user who owns their home
  // folder.
  static std::optional<UserAccount> calendarOwner(uid_t uid);
  // Held while StovaneSchedulerHelper rewrites a calendar: the schedule's updates and the events of
  // finished runs (QarvDaemonAfterRunWork) change the same files from different threads.
  static std::mutex& fileLock();

 private:
  struct Request {
    std::vector<std::unique_ptr<QarvScript>> scripts;
    PlistDict userPrefs;
  };

  void serve();
  void carryOut(const Request& request);
  void updateUser(uid_t uid, const std::vector<const QarvScript*>& scripts, const PlistDict& userPrefs);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Request> pending_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

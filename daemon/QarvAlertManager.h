#pragma once
// The daemon's channel to the agent in a user's session. Errors for a user are queued in that
// user's "Errors" preference (without duplicates); each queued error is announced on the bus
// (kQarvAlertsErrorSentNotificationName, no object), and when its user sits at the console the
// agent is started by touching the signal file of Paths::agentSignal() (made 0644 when missing),
// which a watcher in the user sessions follows. A user who logs in later finds the agent started
// then ("UxLoginNotification" re-checks). The agent takes the errors one at a time with 4201.
//
// Backup reminders: for each user with "reminderEnabled" and a "reminderDayInterval" above 0, a
// timer falls due "reminderDayInterval" days after "lastReminderDate" (or at "nextReminderDate"
// when that is later). A reminder shown to the user at the console queues error 20001 with
// {"lastBackup": "lastReminderDate"} and comes back a day later; one that finds the user away is
// tried again half an hour later. No reminder is armed while the master switch is off. The first
// look at the preferences is kFirstRefreshDelay after start; every change announcement re-arms.
//
// Requests (the sender's own entry only): 4129 starts the agent (engines and root), 4201 takes the
// next queued error of the sender (the reply is the error, empty when none; it is removed before
// the reply leaves), 4202 {"reminderEnabled": bool, "reminderDayInterval": days} sets either or
// both and answers true, or false when a value is of the wrong kind.
//
// Owns the reminder timers and the login-notifier it watches when the process has none. Main
// thread, except displayError(), which any thread may call. Nothing throws out of a handler or a
// timer: failures are logged.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "ConsoleUser.h"
#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"
#include "QarvError.h"
#include "RunLoop.h"

class UxLoginLogoutNotifier;

class QarvAlertManager : public QarvDaemonManager {
 public:
  // Nominal durations (timers go through the shortenable clock, except the reminder dates, which
  // are calendar dates).
  static constexpr std::chrono::milliseconds kFirstRefreshDelay{10000};
  static constexpr double kShownReminderRepeatSeconds = 86400;
  static constexpr double kMissedReminderRetrySeconds = 1800;
  static constexpr double kSecondsPerDay = 86400;

  // Queues `error` for `uid` and starts the agent when that user is at the console. Any thread:
  // from another thread the work is posted to the main loop.
  void displayError(const QarvError& error, uid_t uid);
  // Touches the agent's signal file.
  void launchAlert();
  // Starts the agent when the console's user has errors waiting.
  void displayErrorIfNeeded();
  // Re-arms the reminders from the preferences.
  void refreshPrefs();

  ~QarvAlertManager() override;

 private:
  friend class QarvDaemonManager;
  QarvAlertManager();
  bool initManager() override;
  void registerMessages();
  void watchLogins();
  void queueNow(const QarvError& error, uid_t uid);
  void displayAlert(uid_t uid);
  void removeReminderTimers();
  std::optional<uid_t> consoleUID() const;

  std::optional<PlistValue> takeNextError(const PeerCredentials& sender);
  std::optional<PlistValue> setReminder(const std::optional<PlistValue>& argument, const PeerCredentials& sender);

  RunLoop* loop_ = nullptr;
  std::thread::id mainThread_;
  ConsoleUser console_;
  std::unique_ptr<UxLoginLogoutNotifier> ownNotifier_;
  std::map<uid_t, RunLoop::SourceId> reminderTimers_;
};

/*
 * Keeps each user's queue of errors and their backup reminders in the daemon's preferences, and
 * gets the agent of the user at the console to show them. Queuing always ends in queueNow() on the
 * main thread. It stores an error once, announces it and touches the signal file when the
 * console's user has errors waiting; the agent then drains the queue through the next-error
 * request. refreshPrefs() drops every reminder timer and arms one wall-clock timer per eligible
 * user. A timer that fires reaches displayAlert(), which moves nextReminderDate on and may queue a
 * reminder error. Each preference write is followed by notifyChange(), whose announcement brings
 * refreshPrefs() back.
 */
#include "QarvAlertManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonPreferencesManager.h"
#include "QarvDistributedNotificationNames.h"
#include "SystemLog.h"
#include "UxLoginLogoutNotifier.h"

namespace {

// These keys are read inside one user's entry of the preferences; "Errors" holds the queue as an
// array of error plists, oldest first.
constexpr const char* kErrorsKey = "Errors";
constexpr const char* kReminderEnabledKey = "reminderEnabled";
constexpr const char* kReminderDayIntervalKey = "reminderDayInterval";
constexpr const char* kLastReminderDateKey = "lastReminderDate";
constexpr const char* kNextReminderDateKey = "nextReminderDate";

// This is null when no preferences manager exists, and every caller checks for that before use.
QarvDaemonPreferencesManager* preferencesManager() {
  return QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>();
}

// The users' entries, without making any.
const PlistValue* usersEntries(const QarvDaemonPreferencesManager& preferences) {
  // The result is also null when the preferences have no users key at all; callers then treat the
  // console's user as having nothing queued.
  auto users = preferences.preferences().find(QarvDaemonPreferencesManager::kUsersKey);
  return users == preferences.preferences().end() ? nullptr : &users->second;
}

// A value of another type under the key counts as absent rather than throwing.
std::optional<PlistDate> dateValue(const PlistDict& user, const char* key) {
  auto found = user.find(key);
  if (found == user.end() || !found->second.isDate()) return std::nullopt;
  return found->second.date();
}

// The Unix seconds arrive as a double, and duration_cast truncates them toward zero to the system
// clock's tick.
std::chrono::system_clock::time_point wallClock(PlistDate date) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(date.toUnix())));
}

// When a user's reminder falls due: "nextReminderDate" when it is later than the last run, else
// the interval after the last run.
PlistDate reminderDate(const PlistDict& user, PlistDate last, std::int64_t days) {
  std::optional<PlistDate> next = dateValue(user, kNextReminderDateKey);
  // For example, with last at t and days 7, a missing nextReminderDate (or one at or before t)
  // gives t + 7 × 86400 = t + 604800 seconds, while a nextReminderDate of t + 1800 is returned as
  // it stands.
  if (next && *next > last) return *next;
  return PlistDate{last.sinceReference + static_cast<double>(days) * QarvAlertManager::kSecondsPerDay};
}

}  // namespace

QarvAlertManager::QarvAlertManager() = default;
QarvAlertManager::~QarvAlertManager() = default;

bool QarvAlertManager::initManager() {
  // The thread that calls initManager becomes the one whose displayError() calls queue directly;
  // calls from any other thread are posted to loop_.
  loop_ = &QarvDaemonEnvironment::current().runLoop();
  mainThread_ = std::this_thread::get_id();
  // The first look waits until the daemon has settled; change announcements re-arm from then on.
  loop_->addTimer(QarvDaemonEnvironment::timerDelay(kFirstRefreshDelay), [this] {
    // The observer is added only once this first timer fires, so changes announced before then arm
    // nothing; the refreshPrefs() call right after covers them.
    if (auto* preferences = preferencesManager()) preferences->addObserver([this] { refreshPrefs(); });
    refreshPrefs();
  });
  // Logins and requests are watched at once, without the delay that the first look at the
  // preferences waits for.
  watchLogins();
  registerMessages();
  return true;
}

void QarvAlertManager::watchLogins() {
  UxLoginLogoutNotifier* notifier = UxLoginLogoutNotifier::sharedInstance();
  try {
    // The process-wide notifier is used when there is one; otherwise one is built on this loop and
    // kept in ownNotifier_. If building it throws, initManager still reports success.
    if (!notifier) {
      ownNotifier_ = std::make_unique<UxLoginLogoutNotifier>(*loop_);
      notifier = ownNotifier_.get();
    }
  } catch (const std::exception& e) {
    SystemLog::write(std::string("logins are not watched; queued errors wait for the next one: ") + e.what());
    return;
  }
  notifier->addObserver([this](const std::string& name, const PlistDict&) {
    // Every other notification name is ignored. A login re-checks the console user's queue, so
    // errors queued while nobody was there get shown.
    if (name == kUxLoginNotification) displayErrorIfNeeded();
  });
}

void QarvAlertManager::registerMessages() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  // The argument and the sender are ignored, and the reply carries no value.
  port->setObserver(kQarvMsgLaunchAlert, [this](const std::optional<PlistValue>&, const PeerCredentials&) {
    launchAlert();
    return std::optional<PlistValue>();
  });
  port->setObserver(kQarvMsgNextError, [this](const std::optional<PlistValue>&, const PeerCredentials& sender) {
    // The sender's uid chooses which user's queue is drained.
    return takeNextError(sender);
  });
  port->setObserver(kQarvMsgSetReminder,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return setReminder(argument, sender);
                    });
}

void QarvAlertManager::displayError(const QarvError& error, uid_t uid) {
  // The preferences belong to the main thread; a worker hands the error over.
  if (std::this_thread::get_id() == mainThread_) {
    queueNow(error, uid);
    return;
  }
  // The error is copied into the posted closure, so the caller's object may be gone before the
  // loop runs it.
  loop_->post([this, error, uid] { queueNow(error, uid); });
}

void QarvAlertManager::queueNow(const QarvError& error, uid_t uid) {
  auto* preferences = preferencesManager();
  if (!preferences) return;
  // operator[] adds the "Errors" key when it is absent, and a value of any other type is replaced
  // by an empty array.
  PlistValue& errors = preferences->preferencesForUser(uid)[kErrorsKey];
  if (!errors.isArray()) errors = PlistArray{};
  const PlistValue stored = error.toPlist();
  // Duplicates are found by comparing the whole stored plist, so the same number with different
  // info is queued twice. A repeat is not added, but it is still announced and still starts the
  // agent.
  if (std::find(errors.array().begin(), errors.array().end(), stored) == errors.array().end())
    errors.array().push_back(stored);
  try {
    // A failed announcement is only logged; the change is still published and the agent is still
    // started.
    QarvDaemonEnvironment::current().notifications().post(kQarvAlertsErrorSentNotificationName);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("the agents were not told of a queued error: ") + e.what());
  }
  preferences->notifyChange();
  displayErrorIfNeeded();
}

std::optional<uid_t> QarvAlertManager::consoleUID() const {
  std::optional<ConsoleUser::Session> session = console_.current();
  // Without a console session there is no uid, and callers treat that as nobody present.
  if (!session) return std::nullopt;
  return session->uid;
}

void QarvAlertManager::displayErrorIfNeeded() {
  std::optional<uid_t> uid = consoleUID();
  auto* preferences = preferencesManager();
  if (!uid || !preferences) return;
  const PlistValue* users = usersEntries(*preferences);
  // The walk only reads: the users dictionary, then the entry keyed by the uid in decimal, then
  // its "Errors". Any step that is missing means there is nothing to show.
  const PlistValue* user = users ? users->find(std::to_string(*uid)) : nullptr;
  const PlistValue* errors = user ? user->find(kErrorsKey) : nullptr;
  // Only a non-empty array starts the agent; the queue itself stays untouched until the agent
  // takes from it.
  if (errors && errors->isArray() && !errors->array().empty()) launchAlert();
}

void QarvAlertManager::launchAlert() {
  const std::string signal = QarvDaemonEnvironment::current().paths().agentSignal();
  // Readable by every user, whose watchers follow its modification time; never through a link.
  const int fd = open(signal.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SystemLog::write("cannot start the agent: " + signal + ": " + std::strerror(errno));
    return;
  }
  // fchmod sets 0644 on an existing file too, and futimens with null sets both times to now, which
  // is what the watchers notice. A failure is logged, and the descriptor is closed anyway.
  if (fchmod(fd, 0644) != 0 || futimens(fd, nullptr) != 0)
    SystemLog::write("cannot start the agent: " + signal + ": " + std::strerror(errno));
  close(fd);
}

void QarvAlertManager::removeReminderTimers() {
  // Each timer is taken off the loop before the map is cleared, so no timer from an earlier pass
  // fires after a refresh.
  for (const auto& [uid, timer] : reminderTimers_) loop_->remove(timer);
  reminderTimers_.clear();
}

void QarvAlertManager::refreshPrefs() {
  removeReminderTimers();
  auto* preferences = preferencesManager();
  // With the master switch off, every reminder stays disarmed, and queued errors are not
  // re-checked on this path either.
  if (!preferences || !preferences->lumbrelEnabled()) return;
  const PlistValue* users = usersEntries(*preferences);
  if (users && users->isDict()) {
    for (const auto& [key, entry] : users->dict()) {
      if (!entry.isDict()) continue;
      const PlistDict& user = entry.dict();
      // A missing interval reads as 0 and a missing switch reads as false, so either one skips the
      // user.
      const std::int64_t days = entry.get(kReminderDayIntervalKey, PlistValue(0)).integerOr(0);
      if (days <= 0 || !entry.get(kReminderEnabledKey, PlistValue(false)).boolOr(false)) continue;
      uid_t uid = 0;
      try {
        // The key must parse as an unsigned decimal; a key that stoul rejects skips the user.
        uid = static_cast<uid_t>(std::stoul(key));
      } catch (const std::exception&) {
        continue;
      }
      std::optional<PlistDate> last = dateValue(user, kLastReminderDateKey);
      if (!last) {
        // The cycle starts now; the announcement runs this again for everybody.
        preferences->preferencesForUser(uid)[kLastReminderDateKey] = PlistDate::now();
        preferences->notifyChange();
        // Timers armed earlier in this pass stay in reminderTimers_ until the next pass's
        // removeReminderTimers() takes them off.
        return;
      }
      try {
        // The timer erases its own map entry before showing the reminder, so
        // removeReminderTimers() never hands the loop an id that has already fired.
        reminderTimers_[uid] = loop_->addWallClockTimer(
            wallClock(reminderDate(user, *last, days)),
            [this, uid] {
              reminderTimers_.erase(uid);
              displayAlert(uid);
            },
            [] {});
      } catch (const std::exception& e) {
        SystemLog::write("no backup reminder for uid " + key + ": " + e.what());
      }
    }
  }
  displayErrorIfNeeded();
}

void QarvAlertManager::displayAlert(uid_t uid) {
  auto* preferences = preferencesManager();
  if (!preferences) return;
  PlistDict& user = preferences->preferencesForUser(uid);
  // Both retry dates count from now, so a user who is away is retried at now + 1800 and a reminder
  // that is shown repeats at now + 86400.
  const double now = PlistDate::now().sinceReference;
  // Comparing the optional with the uid makes a missing console session count as away too.
  if (consoleUID() != uid) {
    // Not shown to a user who is away: tried again later, never dropped.
    user[kNextReminderDateKey] = PlistDate{now + kMissedReminderRetrySeconds};
    preferences->notifyChange();
    return;
  }
  // nextReminderDate moves ahead before the error is queued, so the refreshPrefs() that the change
  // brings arms the next timer from that date instead of from lastReminderDate.
  user[kNextReminderDateKey] = PlistDate{now + kShownReminderRepeatSeconds};
  PlistDict info;
  // "lastBackup" is included only when lastReminderDate holds a date.
  if (std::optional<PlistDate> last = dateValue(user, kLastReminderDateKey)) info["lastBackup"] = *last;
  preferences->notifyChange();
  // Timers run on the loop's thread, so the error is queued directly without going through
  // displayError().
  queueNow(QarvError::errorWithNumber(QarvMessageBackupReminder, std::move(info)), uid);
}

std::optional<PlistValue> QarvAlertManager::takeNextError(const PeerCredentials& sender) {
  auto* preferences = preferencesManager();
  if (!preferences) return std::nullopt;
  PlistDict& user = preferences->preferencesForUser(sender.uid);
  auto errors = user.find(kErrorsKey);
  // The reply carries no value when the entry has no "Errors" array or that array is empty.
  if (errors == user.end() || !errors->second.isArray() || errors->second.array().empty()) return std::nullopt;
  // Taken off the queue before it is shown: a message that fails to show is not shown again.
  PlistArray& queue = errors->second.array();
  // First in, first out: the front is moved out and erased, and notifyChange() publishes the
  // shorter queue.
  PlistValue next = std::move(queue.front());
  queue.erase(queue.begin());
  preferences->notifyChange();
  return next;
}

std::optional<PlistValue> QarvAlertManager::setReminder(const std::optional<PlistValue>& argument,
                                                        const PeerCredentials& sender) {
  // Every refusal is logged with the sender's uid and answered with false.
  auto refuse = [&](const std::string& why) {
    SystemLog::write("reminder settings of uid " + std::to_string(sender.uid) + " refused: " + why);
    return std::optional<PlistValue>(false);
  };
  if (!argument || !argument->isDict()) return refuse("not a dictionary");
  const PlistValue* enabled = argument->find(kReminderEnabledKey);
  const PlistValue* days = argument->find(kReminderDayIntervalKey);
  // Either key alone is enough. A key that is present but of the wrong kind refuses the whole
  // request, so nothing is half-written. An interval of 0 is accepted, and refreshPrefs() treats
  // it as off.
  if (!enabled && !days) return refuse("neither \"reminderEnabled\" nor \"reminderDayInterval\" is given");
  if (enabled && !enabled->isBool()) return refuse("\"reminderEnabled\" is not a boolean");
  if (days && (!days->isInteger() || days->integer() < 0))
    return refuse("\"reminderDayInterval\" is not a number of days");
  auto* preferences = preferencesManager();
  if (!preferences) return refuse("the preferences are not available");
  PlistDict& user = preferences->preferencesForUser(sender.uid);
  // The values are stored as given; the change announcement then lets refreshPrefs() re-arm the
  // timers with them.
  if (enabled) user[kReminderEnabledKey] = *enabled;
  if (days) user[kReminderDayIntervalKey] = *days;
  preferences->notifyChange();
  return PlistValue(true);
}

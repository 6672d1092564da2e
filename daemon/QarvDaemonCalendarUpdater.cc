/*
 * Rebuilds each user's schedule calendar on a worker thread. update() leaves the latest scripts
 * and preferences in a single pending slot, serve() takes it, and carryOut() groups the scripts by
 * file owner and sends one request per user to the helper running as that user. The mutex and
 * condition variable guard the slot and the busy and stopping flags, and they wake both the worker
 * and waitUntilIdle(). fileLock() is a separate process-wide mutex held around every helper call
 * that rewrites a calendar.
 */
#include "QarvDaemonCalendarUpdater.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "PlistCodec.h"
#include "QarvCalendarEvent.h"
#include "QarvDaemonUserHelper.h"
#include "SystemLog.h"

namespace {

constexpr std::int64_t kSecondsPerMonth = 2592000;  // 30 days
constexpr std::int64_t kDefaultRetentionMonths = 6;

const PlistValue* preferencesOf(const PlistDict& userPrefs, uid_t uid) {
  auto found = userPrefs.find(std::to_string(uid));
  // Preferences are keyed by the uid in decimal, for example "501". An entry that is not a
  // dictionary counts as none, giving no integration and the default retention.
  return found != userPrefs.end() && found->second.isDict() ? &found->second : nullptr;
}

bool integrationEnabled(const PlistValue* prefs) {
  const PlistValue* enabled = prefs ? prefs->find("iCalIntegrationEnabled") : nullptr;
  return enabled && enabled->boolOr(false);
}

PlistDate retentionLimit(const PlistValue* prefs) {
  const PlistValue* months = prefs ? prefs->find("RemoveIcalEventsOlderThanMonth") : nullptr;
  const std::int64_t count = months && months->isInteger() ? months->integer() : kDefaultRetentionMonths;
  // With the default of 6 months the limit is now minus 6 × 2592000 = 15552000 seconds. A value
  // that is not an integer falls back to 6.
  return PlistDate::fromUnix(static_cast<double>(std::time(nullptr) - count * kSecondsPerMonth));
}

std::string homeOf(const UserAccount& user) {
  const char* root = std::getenv("STOVANE_ROOT");
  // Only an absolute STOVANE_ROOT is used as a prefix. A root of "/tmp/r" with home "/home/a"
  // gives "/tmp/r/home/a", while a relative or unset root leaves the home unchanged.
  return (root && root[0] == '/' ? std::string(root) : std::string()) + user.home;
}

}  // namespace

// worker_ is the last member, so the mutex, the condition variable and the flags exist before
// serve() starts on the new thread.
QarvDaemonCalendarUpdater::QarvDaemonCalendarUpdater() : worker_([this] { serve(); }) {}

QarvDaemonCalendarUpdater::~QarvDaemonCalendarUpdater() {
  {
    std::lock_guard lock(mutex_);
    // The worker checks stopping_ before pending_, so a request not yet taken is dropped, while
    // one being carried out finishes before join() returns.
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

std::string QarvDaemonCalendarUpdater::calendarPath(const UserAccount& user) {
  return homeOf(user) + "/.local/share/stovane/schedule.ics";
}

std::optional<UserAccount> QarvDaemonCalendarUpdater::calendarOwner(uid_t uid) {
  std::optional<UserAccount> user = UserAccount::findByUid(uid);
  if (!user || user->home.empty()) return std::nullopt;
  struct stat st {};
  const std::string home = homeOf(*user);
  // lstat does not follow a link, so a home that is a symbolic link gets no calendar, and neither
  // does a folder owned by another uid.
  if (lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
  return user;
}

std::mutex& QarvDaemonCalendarUpdater::fileLock() {
  static std::mutex lock;
  return lock;
}

void QarvDaemonCalendarUpdater::update(std::vector<std::unique_ptr<QarvScript>> scripts, PlistDict userPrefs) {
  {
    std::lock_guard lock(mutex_);
    // Replaces any request the worker has not yet taken, so only the latest schedule is written.
    pending_ = Request{std::move(scripts), std::move(userPrefs)};
  }
  changed_.notify_all();
}

void QarvDaemonCalendarUpdater::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !busy_; });
}

void QarvDaemonCalendarUpdater::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_; });
    if (stopping_) return;
    Request request = std::move(*pending_);
    pending_.reset();
    busy_ = true;
    // Unlocked while working, so update() can leave a newer request; waitUntilIdle() keeps waiting
    // because busy_ is still set.
    lock.unlock();
    carryOut(request);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void QarvDaemonCalendarUpdater::carryOut(const Request& request) {
  std::map<uid_t, std::vector<const QarvScript*>> byUser;
  // A script belongs to the owner of its file, whatever the file says inside.
  for (const auto& script : request.scripts) byUser[script->fileOwnerUid()].push_back(script.get());
  for (const auto& [uid, scripts] : byUser) {
    try {
      // Caught per user, so one user's failure does not stop the other users' calendars.
      updateUser(uid, scripts, request.userPrefs);
    } catch (const std::exception& e) {
      SystemLog::write("Exception " + std::string(e.what()) + " occured while synchronizing with iCal");
    }
  }
}

void QarvDaemonCalendarUpdater::updateUser(uid_t uid, const std::vector<const QarvScript*>& scripts,
                                           const PlistDict& userPrefs) {
  const std::optional<UserAccount> user = calendarOwner(uid);
  if (!user) return;

  const PlistValue* prefs = preferencesOf(userPrefs, uid);
  PlistArray events;
  // A user without integration still gets a request with an empty event list and the retention
  // limit. This lets the helper clear that user's earlier scheduler events.
  if (integrationEnabled(prefs)) {
    for (const QarvScript* script : scripts) {
      const QarvSchedulingOptions* options = script->schedulingOptions();
      if (!options || !options->schedulingEnabled) continue;
      for (std::size_t i = 0; i < options->schedulingTable.size(); ++i) {
        auto event = QarvCalendarEvent::fromEntry(options->schedulingTable[i], script->scriptFileURL(),
                                                  static_cast<int>(i), script->name());
        if (event) events.push_back(event->toPlist());
      }
    }
  }
  const PlistValue request = PlistDict{
      {"calendar", calendarPath(*user)}, {"removeBefore", retentionLimit(prefs)}, {"events", std::move(events)}};
  std::lock_guard lock(fileLock());
  QarvDaemonUserHelper::run(*user, {"calendar"}, PlistCodec::encode(request, PlistFormat::Binary));
}

/*
 * Holds the daemon's preferences dictionary: it loads the file at start, saves on a repeating
 * timer, answers the preferences messages and announces changes. initManager must run first,
 * because it sets loop_ and file_, which notifyChange, writeToDisk and readFromDisk use. Every
 * change passes through notifyChange, which marks the dictionary for the next save and restarts a
 * single announcement timer. The registered script paths of each uid become a list of
 * registrations. The script list expanded from them is cached under scriptsMutex_ until the
 * registrations change or a clear is requested.
 */
#include "QarvDaemonPreferencesManager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "PlistFile.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonExceptionReport.h"
#include "QarvDaemonMailSettings.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonPreferencesAccess.h"
#include "QarvDistributedNotificationNames.h"
#include "SystemLog.h"

bool QarvDaemonPreferencesManager::initManager() {
  auto& environment = QarvDaemonEnvironment::current();
  loop_ = &environment.runLoop();
  file_ = environment.paths().preferencesFile();
  // This runs after loop_ is set, because its notifyChange posts to the loop, and it already marks
  // the preferences as changed.
  setLumbrelEnabled(true);
  readFromDisk();
  // The first save comes one period after start and then once every period, and writeToDisk
  // returns at once when nothing changed.
  loop_->addRepeatingTimer(QarvDaemonEnvironment::timerDelay(kSavePeriod),
                           QarvDaemonEnvironment::timerDelay(kSavePeriod), [this] { writeToDisk(); });
  registerMessages();
  try {
    environment.notifications().addObserver(kQarvScriptUpdatedDistributedNotificationName, std::nullopt,
                                            PeerRule::anyone(), [this](const Notification& notification) {
                                              // A notification from this process is ignored, so
                                              // only another process's script change clears the
                                              // cache and announces.
                                              if (notification.sender.pid == getpid()) return;
                                              clearAllScriptsCache();
                                              notifyChange();
                                            });
  } catch (const std::exception& e) {
    // Failing to observe is only logged, and initManager still returns true.
    SystemLog::write(std::string("script changes made elsewhere will not be seen: ") + e.what());
  }
  return true;
}

void QarvDaemonPreferencesManager::registerMessages() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  port->setObserver(kQarvMsgPreferences, [this](const std::optional<PlistValue>&, const PeerCredentials& sender) {
    PlistDict view = QarvDaemonPreferencesAccess::viewFor(preferences_, sender);
    // The view is a copy, so hiding passwords in it leaves preferences_ unchanged.
    QarvDaemonMailSettings::hidePasswords(view);
    return std::optional<PlistValue>(std::move(view));
  });
  port->setObserver(kQarvMsgSetPreferences,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return handleSetPreferences(argument, sender);
                    });
  // The sender is not consulted, so every sender gets the same answer.
  port->setObserver(kQarvMsgUidHavingErrors, [this](const std::optional<PlistValue>&, const PeerCredentials&) {
    return std::optional<PlistValue>(uidHavingErrors());
  });
}

std::optional<PlistValue> QarvDaemonPreferencesManager::handleSetPreferences(const std::optional<PlistValue>& argument,
                                                                             const PeerCredentials& sender) {
  if (!argument || !argument->isDict()) {
    SystemLog::write("preferences from uid " + std::to_string(sender.uid) + " are not a dictionary; nothing changed");
    // Every path of this handler returns nullopt, so a refusal shows only in the log.
    return std::nullopt;
  }
  PlistValue incoming = *argument;
  // Passwords are sealed in the incoming copy before anything is stored or merged, for root and
  // for other users alike.
  sealMailPasswords(incoming, sender.uid);
  if (sender.uid == 0) {
    // Root's dictionary replaces the whole preferences, and setPreferences refreshes and announces
    // only when it differs from the stored one.
    setPreferences(incoming.dict());
    return std::nullopt;
  }
  if (QarvDaemonPreferencesAccess::mergeUserEntry(preferences_, incoming, sender.uid)) {
    // After a merge the registrations are refreshed and a change is announced, even when the
    // merged values equal the stored ones.
    refreshRegistrations();
    notifyChange();
  }
  return std::nullopt;
}

void QarvDaemonPreferencesManager::sealMailPasswords(PlistValue& incoming, uid_t sender) const {
  PlistValue* users = incoming.find(kUsersKey);
  if (!users || !users->isDict()) return;
  auto storedUsers = preferences_.find(kUsersKey);
  const QarvDaemonMailSettings mail(QarvDaemonEnvironment::current().paths().stateFolder());
  for (auto& [key, entry] : users->dict()) {
    // Only root's requests carry other users' entries; a user's are merged for that user alone.
    if (sender != 0 && key != std::to_string(sender)) continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(key.c_str(), &end, 10);
    // end points past the last character only when the whole key parsed, so keys like "abc" or
    // "12x" are skipped.
    if (key.empty() || *end != '\0') continue;
    // stored is the user's entry before this change, or nullptr when there is none, and is handed
    // to sealIncoming with the incoming entry.
    const PlistValue* stored = storedUsers == preferences_.end() ? nullptr : storedUsers->second.find(key);
    mail.sealIncoming(entry, stored, static_cast<uid_t>(uid));
  }
}

void QarvDaemonPreferencesManager::setPreferences(PlistDict preferences) {
  // An equal dictionary triggers neither a registration refresh nor an announcement.
  if (preferences == preferences_) return;
  preferences_ = std::move(preferences);
  refreshRegistrations();
  notifyChange();
}

PlistDict& QarvDaemonPreferencesManager::preferencesForUser(uid_t uid) {
  // A missing "users" or uid entry, or one that is not a dictionary, is replaced by an empty
  // dictionary, so the returned reference can always be written into; no change is announced here.
  PlistValue& users = preferences_[kUsersKey];
  if (!users.isDict()) users = PlistDict{};
  PlistValue& entry = users.dict()[std::to_string(uid)];
  if (!entry.isDict()) entry = PlistDict{};
  return entry.dict();
}

std::string QarvDaemonPreferencesManager::uidHavingErrors() const {
  auto users = preferences_.find(kUsersKey);
  if (users == preferences_.end() || !users->second.isDict()) return "0";
  // Returns the first uid key, in the dictionary's order, whose "Errors" list is non-empty, and
  // "0" when there is none or "users" is missing.
  for (const auto& [uid, entry] : users->second.dict()) {
    const PlistValue* errors = entry.find("Errors");
    if (errors && errors->isArray() && !errors->array().empty()) return uid;
  }
  return "0";
}

void QarvDaemonPreferencesManager::recordLastResult(const RegisteredScript& script, PlistDict result) {
  PlistValue& results = preferencesForUser(script.owner)[kLastResultsKey];
  if (!results.isDict()) results = PlistDict{};
  // Results are keyed by script path, so a newer result for the same script replaces the older
  // one.
  results.dict()[script.path] = std::move(result);
  notifyChange();
}

void QarvDaemonPreferencesManager::refreshRegistrations() {
  std::vector<Registration> registrations;
  auto users = preferences_.find(kUsersKey);
  if (users != preferences_.end() && users->second.isDict()) {
    for (const auto& [key, entry] : users->second.dict()) {
      const PlistValue* paths = entry.find(kRegisteredScriptPathsKey);
      if (!paths || !paths->isArray()) continue;
      Registration registration{};
      try {
        // A key that does not start with a number is skipped; stoul stops at the first non-digit,
        // so "12x" still gives uid 12.
        registration.uid = static_cast<uid_t>(std::stoul(key));
      } catch (const std::exception&) {
        continue;
      }
      for (const PlistValue& path : paths->array()) {
        if (path.isString()) registration.paths.push_back(path.string());
      }
      registrations.push_back(std::move(registration));
    }
  }
  std::lock_guard lock(scriptsMutex_);
  // The cached script list is dropped only when the registrations differ, so storing the same
  // paths again keeps the cache.
  if (registrations != registrations_) allScripts_.reset();
  registrations_ = std::move(registrations);
}

std::vector<QarvDaemonPreferencesManager::RegisteredScript> QarvDaemonPreferencesManager::allScripts() {
  std::lock_guard lock(scriptsMutex_);
  // The list is built lazily on the first call after a reset, and a copy is returned so callers
  // use it without the lock.
  if (!allScripts_) allScripts_ = buildScriptList();
  return *allScripts_;
}

std::vector<QarvDaemonPreferencesManager::RegisteredScript> QarvDaemonPreferencesManager::buildScriptList() const {
  std::vector<RegisteredScript> scripts;
  for (const Registration& registration : registrations_) {
    for (RegisteredScript& script : QarvRegisteredScriptList::expand(
             registration.paths, registration.uid, [](const std::string& line) { SystemLog::write(line); })) {
      // A script reached through two paths or two registrations is listed once, at its first
      // position; the search is linear in the list.
      if (std::find(scripts.begin(), scripts.end(), script) == scripts.end()) scripts.push_back(std::move(script));
    }
  }
  return scripts;
}

void QarvDaemonPreferencesManager::clearAllScriptsCache() {
  std::lock_guard lock(scriptsMutex_);
  allScripts_.reset();
}

void QarvDaemonPreferencesManager::delayedClearAllScriptsCache() {
  // The timer id is not kept, so each call arms a separate clear.
  loop_->addTimer(QarvDaemonEnvironment::timerDelay(kClearCacheDelay), [this] { clearAllScriptsCache(); });
}

void QarvDaemonPreferencesManager::setLumbrelEnabled(bool enabled) {
  lumbrelEnabled_ = enabled;
  notifyChange();
}

QarvDaemonPreferencesManager::ObserverId QarvDaemonPreferencesManager::addObserver(Observer observer) {
  const ObserverId id = nextObserverId_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void QarvDaemonPreferencesManager::removeObserver(ObserverId id) { observers_.erase(id); }

void QarvDaemonPreferencesManager::notifyChange() {
  // The save flag is set at once, while the announcement itself is only scheduled on the loop.
  changedSinceLastSave_ = true;
  // Several changes within the delay make one announcement; the timer lives on the main thread.
  loop_->post([this] {
    // Each call cancels the pending timer and arms a new one. For example, three changes 100 ms
    // apart, with kAnnounceDelay longer than that, give one announcement kAnnounceDelay after the
    // last change.
    if (announceTimer_) loop_->remove(announceTimer_);
    announceTimer_ = loop_->addTimer(QarvDaemonEnvironment::timerDelay(kAnnounceDelay), [this] {
      announceTimer_ = 0;
      announceNow();
    });
  });
}

void QarvDaemonPreferencesManager::announceNow() {
  // Observers may add or remove observers while they are called.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    try {
      // An observer that throws is logged, and the remaining observers are still called.
      observer();
    } catch (const std::exception& e) {
      QarvDaemonExceptionReport::log(e);
    }
  }
  // Other processes learn only that something changed and fetch what they may see with 4096, so
  // no user's mail settings travel to every session.
  try {
    QarvDaemonEnvironment::current().notifications().post(kQarvDaemonPreferencesDidUpdateNotificationName);
  } catch (const std::exception& e) {
    QarvDaemonExceptionReport::log(e);
  }
}

void QarvDaemonPreferencesManager::writeToDisk() {
  // Cleared first, so a change announced while the file is written is saved next time.
  if (!changedSinceLastSave_.exchange(false)) return;
  try {
    PlistFile::write(file_, PlistValue(preferences_), PlistFormat::Binary, 0600);
    return;
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Cannot write preferences as a binary property list (") + e.what() + "); trying XML");
  }
  // The changed flag is set again, so the next save tries the binary form again.
  changedSinceLastSave_ = true;
  try {
    PlistFile::write(file_, PlistValue(preferences_), PlistFormat::Xml, 0600);
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Cannot write preferences (Error while writing:") + e.what() + ")");
  }
}

void QarvDaemonPreferencesManager::readFromDisk() {
  PlistDict read;
  try {
    PlistValue value = PlistFile::read(file_);
    if (value.isDict())
      read = std::move(value.dict());
    else
      SystemLog::write("the preferences file " + file_ + " holds no dictionary; starting with empty preferences");
  } catch (const PlistError& e) {
    // A missing file, as on a first start, is not logged; other read errors are.
    if (e.cause() != std::errc::no_such_file_or_directory)
      SystemLog::write(std::string("cannot read the preferences: ") + e.what() + "; starting with empty preferences");
  }
  // Always called, so a missing or unreadable file leaves the daemon with empty preferences.
  setPreferences(std::move(read));
}

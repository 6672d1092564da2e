#pragma once
// The system's shared preferences: one dictionary kept by the daemon, saved to the preferences
// file of Paths (a binary property list, XML when that cannot be written; written atomically with
// mode 0600), served to each user through messages 4096/4097/4130, and announced when it changes.
// It also keeps the list of registered scripts and the master switch for automatic runs.
//
//   "users"           user id as decimal text -> that user's preferences
//   "autoWakupPrefs"  the wake-up currently scheduled by the scheduler
//   other keys        kept and saved as they are (root alone may write them)
//
// A user's "registeredScriptPaths" lists folders (every script in them) or single script files;
// only what the user owns counts. "lastResults" (script path -> the last run's result) is kept by
// the daemon and cannot be set by a client.
//
// Owns the dictionary, the script list and the change observers. Main thread, except allScripts(),
// clearAllScriptsCache() and notifyChange(), which any thread may call. Nothing here throws: a
// file that cannot be read or written is logged and the daemon goes on with what it has.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"
#include "QarvRegisteredScriptList.h"
#include "RunLoop.h"

class QarvDaemonPreferencesManager : public QarvDaemonManager {
 public:
  // One registered script: the file and the user who owns it (the user the script runs for).
  using RegisteredScript = QarvRegisteredScriptList::Entry;

  using ObserverId = std::uint64_t;
  using Observer = std::function<void()>;

  static constexpr const char* kUsersKey = "users";
  static constexpr const char* kRegisteredScriptPathsKey = "registeredScriptPaths";
  static constexpr const char* kLastResultsKey = "lastResults";
  static constexpr std::chrono::milliseconds kSavePeriod{90000};
  static constexpr std::chrono::milliseconds kAnnounceDelay{1000};
  static constexpr std::chrono::milliseconds kClearCacheDelay{5000};

  // The whole dictionary, for the daemon's own managers.
  const PlistDict& preferences() const { return preferences_; }
  // Replaces the whole dictionary (root's 4097, and reading the file); announces a change unless
  // it is the one already held.
  void setPreferences(PlistDict preferences);
  // That user's dictionary, created empty when missing.
  PlistDict& preferencesForUser(uid_t uid);
  // The decimal id of the first user with pending "Errors", or "0".
  std::string uidHavingErrors() const;

  // The registered scripts, built on first use from every user's "registeredScriptPaths" and kept
  // until the cache is cleared; entries a user does not own are left out.
  std::vector<RegisteredScript> allScripts();
  void clearAllScriptsCache();
  void delayedClearAllScriptsCache();

  // Records the result of a script's last run under its owner's "lastResults".
  void recordLastResult(const RegisteredScript& script, PlistDict result);

  // The master switch for automatic runs; on at every start, never saved.
  bool lumbrelEnabled() const { return lumbrelEnabled_; }
  void setLumbrelEnabled(bool enabled);

  // In-process observers of the change announcement (at most one per second).
  ObserverId addObserver(Observer observer);
  void removeObserver(ObserverId id);
  // Marks the preferences changed (so the next writeToDisk saves them) and asks for a change
  // announcement; any thread.
  void notifyChange();

  // Saves when something changed since the last successful save.
  void writeToDisk();
  void readFromDisk();

 private:
  friend class QarvDaemonManager;
  QarvDaemonPreferencesManager() = default;
  bool initManager() override;
  void registerMessages();
  void announceNow();
  // Copies every user's registered paths for allScripts(), which may run on another thread.
  void refreshRegistrations();
  std::vector<RegisteredScript> buildScriptList() const;

  struct Registration {
    uid_t uid;
    std::vector<std::string> paths;
    bool operator==(const Registration&) const = default;
  };

  // Seals the mail passwords a client sent as text and keeps the stored ones where it sent none,
  // so that neither the dictionary nor its file ever holds a password in the clear.
  void sealMailPasswords(PlistValue& incoming, uid_t sender) const;
  std::optional<PlistValue> handleSetPreferences(const std::optional<PlistValue>& argument,
                                                 const PeerCredentials& sender);

  RunLoop* loop_ = nullptr;
  std::string file_;
  PlistDict preferences_;
  std::atomic<bool> changedSinceLastSave_{false};
  bool lumbrelEnabled_ = true;
  RunLoop::SourceId announceTimer_ = 0;
  std::map<ObserverId, Observer> observers_;
  ObserverId nextObserverId_ = 1;

  // Guards the two below: the registered paths per user, and the list built from them.
  std::mutex scriptsMutex_;
  std::vector<Registration> registrations_;
  std::optional<std::vector<RegisteredScript>> allScripts_;
};

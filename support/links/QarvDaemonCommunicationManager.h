#pragma once
// Client of the daemon's port "Quarnel StovaneDaemon": the engine, the agent and the command line
// reach the daemon only through this object.
//
// Owns one port client and the preferences last fetched. Any thread: requests are sent one at a
// time. The daemon's mode (and so its socket) comes from STOVANE_MODE when set, else the system
// daemon when its socket exists, else the user's own daemon.
// Requests throw MessagePortError when the daemon cannot be reached or answers too late;
// isLumbreldReady() never throws.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MessagePortClient.h"
#include "Paths.h"
#include "PlistValue.h"
#include "QarvDaemonMessage.h"

class QarvDaemonCommunicationManager {
 public:
  static QarvDaemonCommunicationManager& sharedInstance();
  // A manager for the daemon of the given paths (tests, and the command line's explicit modes).
  explicit QarvDaemonCommunicationManager(const Paths& paths);

  // The mode of the daemon this process should talk to (see above).
  static Paths::Mode daemonMode();

  // True once the daemon answers ping with "pong".
  bool isLumbreldReady();

  // Fetches the whole preferences dictionary (as much of it as the daemon shows this user).
  void loadPreferences();
  // The preferences of one user from the last fetch; an empty dictionary when there are none.
  PlistDict userPreferencesForUID(uid_t uid) const;

  // A run announces its start, its log entries and its results.
  std::optional<PlistValue> startScript(const PlistValue& script);
  void addLogEntry(const PlistValue& entry);
  void stopScriptWithResults(const PlistDict& results);
  void saveCurrentScriptExecution();

  // After-run requests of a run.
  void sleepComputer();
  void shutdownComputer();
  void launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL);

  // Any request of the catalogue; the reply, or nothing for an empty reply.
  std::optional<PlistValue> send(QarvDaemonMessage message, const std::optional<PlistValue>& argument = std::nullopt,
                                 bool wantReply = true);

  static constexpr std::chrono::milliseconds kRequestTimeout{30000};
  static constexpr std::chrono::milliseconds kPingTimeout{2000};

 private:
  MessagePortClient client_;
  mutable std::mutex preferencesMutex_;
  PlistDict preferences_;
};

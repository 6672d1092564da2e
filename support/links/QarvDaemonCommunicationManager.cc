#include "QarvDaemonCommunicationManager.h"

#include <sys/stat.h>

#include <cstdlib>


namespace {

bool isSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

QarvDaemonCommunicationManager& QarvDaemonCommunicationManager::sharedInstance() {
  static QarvDaemonCommunicationManager* instance = new QarvDaemonCommunicationManager(Paths(daemonMode()));
  return *instance;
}

QarvDaemonCommunicationManager::QarvDaemonCommunicationManager(const Paths& paths)
    : client_(paths.runtimeFolder(), kQarvDaemonPortName) {}

Paths::Mode QarvDaemonCommunicationManager::daemonMode() {
  if (const char* mode = std::getenv("STOVANE_MODE"); mode && *mode) return Paths::modeFromEnvironment();
  return isSocket(Paths(Paths::Mode::System).daemonSocket()) ? Paths::Mode::System : Paths::Mode::User;
}

bool QarvDaemonCommunicationManager::isLumbreldReady() {
  try {
    auto reply = client_.sendRequest(kQarvMsgPing, std::nullopt, true, kPingTimeout);
    return reply && reply->isString() && reply->string() == "pong";
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<PlistValue> QarvDaemonCommunicationManager::send(QarvDaemonMessage message,
                                                               const std::optional<PlistValue>& argument,
                                                               bool wantReply) {
  return client_.sendRequest(message, argument, wantReply, kRequestTimeout);
}

void QarvDaemonCommunicationManager::loadPreferences() {
  auto reply = send(kQarvMsgPreferences);
  std::lock_guard lock(preferencesMutex_);
  preferences_ = reply && reply->isDict() ? reply->dict() : PlistDict{};
}

PlistDict QarvDaemonCommunicationManager::userPreferencesForUID(uid_t uid) const {
  std::lock_guard lock(preferencesMutex_);
  auto users = preferences_.find("users");
  if (users == preferences_.end()) return {};
  const PlistValue* user = users->second.find(std::to_string(uid));
  return user && user->isDict() ? user->dict() : PlistDict{};
}

std::optional<PlistValue> QarvDaemonCommunicationManager::startScript(const PlistValue& script) {
  return send(kQarvMsgStartScript, script);
}

void QarvDaemonCommunicationManager::addLogEntry(const PlistValue& entry) { send(kQarvMsgAddLogEntry, entry, false); }

void QarvDaemonCommunicationManager::stopScriptWithResults(const PlistDict& results) {
  send(kQarvMsgStopScriptWithResults, PlistValue(results));
}

void QarvDaemonCommunicationManager::saveCurrentScriptExecution() { send(kQarvMsgSaveCurrentScriptExecution); }

void QarvDaemonCommunicationManager::sleepComputer() { send(kQarvMsgSleepComputer, std::nullopt, false); }

void QarvDaemonCommunicationManager::shutdownComputer() { send(kQarvMsgShutdownComputer, std::nullopt, false); }

void QarvDaemonCommunicationManager::launchScriptWhenCurrentScriptFinishWithURL(const std::string& scriptURL) {
  send(kQarvMsgLaunchScriptAfterCurrent, PlistValue(scriptURL), false);
}

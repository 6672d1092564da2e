/*
 * Answers the mail-settings check message: "start" runs the check for the sender's user on a
 * worker thread and "result" later collects its code. checks_ holds at most one check per user id
 * and is guarded by mutex_, which the worker also takes to store its code; an entry with a thread
 * but no code is still running. result() joins and erases a finished check, and the destructor
 * joins any thread left.
 */
#include "QarvDaemonMailManager.h"

#include <unistd.h>

#include <climits>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMailSettings.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonPreferencesManager.h"
#include "QarvLocalizedString.h"
#include "SystemLog.h"
#include "UxMailSender.h"

namespace {

PlistDict pending() { return {{"pending", true}}; }

}  // namespace

QarvDaemonMailManager::~QarvDaemonMailManager() {
  for (auto& [uid, check] : checks_)
    if (check.thread.joinable()) check.thread.join();
}

bool QarvDaemonMailManager::initManager() {
  stateFolder_ = QarvDaemonEnvironment::current().paths().stateFolder();
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return true;
  port->setObserver(kQarvMsgCheckMailSettings,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return handle(argument, sender);
                    });
  return true;
}

std::optional<PlistValue> QarvDaemonMailManager::handle(const std::optional<PlistValue>& argument,
                                                        const PeerCredentials& sender) {
  const PlistValue* action = argument ? argument->find("action") : nullptr;
  if (!action || !action->isString()) return std::nullopt;
  if (action->string() == "start") {
    const PlistValue* send = argument->find("send");
    return PlistValue(start(sender.uid, send && send->boolOr(false)));
  }
  if (action->string() == "result") return PlistValue(result(sender.uid));
  return std::nullopt;
}

PlistDict QarvDaemonMailManager::start(uid_t uid, bool send) {
  std::lock_guard lock(mutex_);
  Check& check = checks_[uid];
  // A check still running answers pending again without starting another; a finished one not yet
  // collected is joined and replaced, its result dropped.
  if (check.thread.joinable()) {
    if (!check.code) return pending();
    check.thread.join();
  }
  check.code.reset();
  PlistDict entry;
  if (auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>()) {
    const PlistDict& all = preferences->preferences();
    auto users = all.find(QarvDaemonPreferencesManager::kUsersKey);
    const PlistValue* own = users == all.end() ? nullptr : users->second.find(std::to_string(uid));
    // Only the sender's own entry of the users dictionary is copied into the thread, so the worker
    // never reads the preferences.
    if (own && own->isDict()) entry = own->dict();
  }
  check.thread = std::thread([this, uid, send, entry = std::move(entry)] {
    std::string why;
    std::optional<PlistDict> attributes = QarvDaemonMailSettings(stateFolder_).attributesFor(entry, uid, why);
    int code = UxMailSender::kNoHostOrDomain;
    if (attributes) {
      UxMailSender sender(*attributes);
      char host[HOST_NAME_MAX + 1] = {};
      // The last byte stays zero, so the name is null-terminated even when gethostname truncates
      // it.
      gethostname(host, sizeof host - 1);
      code = sender.checkMailSettingsAndSending(
          send, QarvReplaceApplicationNameInString("[QvApplicationName] - test message"),
          UxMailBody::plain(QarvReplaceApplicationNameInString("This is a test message of [QvApplicationName] on ") +
                            host + ".\n"));
      QarvDaemonMailSettings::wipePassword(*attributes);
    } else {
      SystemLog::write("mail settings check of uid " + std::to_string(uid) + ": " + why);
    }
    std::lock_guard done(mutex_);
    checks_[uid].code = code;
  });
  return pending();
}

PlistDict QarvDaemonMailManager::result(uid_t uid) {
  std::lock_guard lock(mutex_);
  auto found = checks_.find(uid);
  // With no entry, no check was started for this user or its result was already collected.
  if (found == checks_.end()) return {{"idle", true}};
  if (!found->second.code) return pending();
  const int code = *found->second.code;
  // The code is stored as the worker's last step, so this join only waits for the thread to finish
  // exiting.
  found->second.thread.join();
  checks_.erase(found);
  return {{"code", static_cast<std::int64_t>(code)}, {"meaning", UxMailSender::describeResult(code)}};
}

/*
 * Implements the daemon's seal and open message handlers for script passwords on top of
 * UxSecretVault::forScripts and the state folder recorded at init. seal binds a clear text to the
 * sender's uid. open first asks ownerFor which user, if any, this sender may act for, then opens
 * with that uid. sealsForClearPasswords is static and reads the state folder from the environment
 * itself.
 */
#include "QarvDaemonScriptSecrets.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include "PlistCodec.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonScriptEngine.h"
#include "QarvScript.h"
#include "QarvStoredSecret.h"
#include "SystemLog.h"
#include "UxSecretVault.h"

namespace {

// The request's copy of a clear text is overwritten before the request is dropped.
void wipe(const std::string& text) {
  std::string& bytes = const_cast<std::string&>(text);
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

// If there is no message port manager, no handler is registered, yet initialisation still
// succeeds.
bool QarvDaemonScriptSecrets::initManager() {
  stateFolder_ = QarvDaemonEnvironment::current().paths().stateFolder();
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return true;
  port->setObserver(kQarvMsgSealScriptSecret,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return seal(argument, sender);
                    });
  port->setObserver(kQarvMsgOpenScriptSecret,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return open(argument, sender);
                    });
  return true;
}

std::optional<PlistValue> QarvDaemonScriptSecrets::seal(const std::optional<PlistValue>& argument,
                                                        const PeerCredentials& sender) const {
  if (!argument || !argument->isString() || argument->string().empty()) return std::nullopt;
  // The clear text is copied into UxSecretBytes before the request's string is wiped; in the
  // reverse order, the zeroed bytes would be sealed.
  UxSecretBytes clear(argument->string());
  wipe(argument->string());
  try {
    // The seal is bound to the kernel-reported uid, not to anything in the request, so a caller
    // can seal only for itself.
    return PlistValue(UxSecretVault::forScripts(stateFolder_).seal(clear, sender.uid));
  } catch (const std::exception& e) {
    SystemLog::write("a script password of uid " + std::to_string(sender.uid) + " is not sealed: " + e.what());
    return std::nullopt;
  }
}

std::optional<PlistValue> QarvDaemonScriptSecrets::open(const std::optional<PlistValue>& argument,
                                                        const PeerCredentials& sender) const {
  const PlistValue* path = argument ? argument->find("ScriptPath") : nullptr;
  const PlistValue* sealed = argument ? argument->find("Sealed") : nullptr;
  // A missing key or a wrong type gets an empty reply without a log line.
  if (!path || !path->isString() || !sealed || !sealed->isData()) return std::nullopt;
  std::optional<uid_t> owner = ownerFor(sender, path->string());
  if (!owner) {
    SystemLog::write("a script password asked by pid " + std::to_string(sender.pid) + " (uid " +
                     std::to_string(sender.uid) + ") is not opened: only a run or restore server of " +
                     path->string() + " may have it");
    return std::nullopt;
  }
  try {
    std::optional<UxSecretBytes> clear = UxSecretVault::forScripts(stateFolder_).open(sealed->data(), *owner);
    // open gives nothing when the seal belongs to another uid or is damaged, and that case is
    // logged.
    if (clear) return PlistValue(clear->bytes());
    SystemLog::write("the stored password of " + path->string() + " does not open for uid " +
                     std::to_string(*owner) + "; it was sealed for another user or is damaged");
  } catch (const std::exception& e) {
    SystemLog::write("the stored password of " + path->string() + " cannot be opened: " + e.what());
  }
  return std::nullopt;
}

// Each secret that needs sealing is paired with its sealed form for `owner`. A load or sealing
// exception returns an empty string, the same as having nothing to seal.
std::string QarvDaemonScriptSecrets::sealsForClearPasswords(const std::string& scriptPath, uid_t owner) {
  try {
    std::unique_ptr<QarvScript> script = QarvScript::load(scriptPath);
    PlistArray seals;
    const UxSecretVault vault = UxSecretVault::forScripts(QarvDaemonEnvironment::current().paths().stateFolder());
    for (QarvStoredSecret* secret : script->storedSecrets())
      if (secret->needsSealing())
        seals.push_back(PlistDict{{"clear", *secret->clear()},
                                  {"sealed", vault.seal(UxSecretBytes(*secret->clear()), owner)}});
    if (seals.empty()) return {};
    return PlistCodec::encode(PlistValue(PlistDict{{"seals", std::move(seals)}}), PlistFormat::Binary);
  } catch (const std::exception& e) {
    SystemLog::write("the passwords of " + scriptPath + " stay as they are: " + e.what());
    return {};
  }
}

std::optional<uid_t> QarvDaemonScriptSecrets::ownerFor(const PeerCredentials& sender, const std::string& scriptPath) {
  const QarvDaemonScriptEngine& engine = QarvDaemonScriptEngine::sharedInstance();
  // The run in progress gets its own script's secrets, whatever file it names: the daemon knows
  // which script it started and whose it is.
  if (sender.pid == engine.enginePid() && engine.runningScript()) return engine.runningScript()->script.owner;
  // Other than the engine, only a restore server this daemon started qualifies, and it must run as
  // the user it serves.
  std::optional<uid_t> served = engine.restoreServers().userServedBy(sender.pid);
  if (!served || sender.uid != *served) return std::nullopt;
  struct stat file {};
  // lstat refuses a symbolic link at the path, and only a regular file is accepted.
  if (lstat(scriptPath.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::nullopt;
  // Example: a server serving uid 501 gets 501 for a file owned by 501 and nothing for one owned
  // by 502. A root server gets 502 for that file, since the file's owner is what is returned.
  if (*served != 0 && file.st_uid != *served) return std::nullopt;
  return file.st_uid;
}

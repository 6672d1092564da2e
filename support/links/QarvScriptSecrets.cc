/*
 * Moves a script's stored passwords between clear and sealed form by asking the daemon, one secret
 * at a time, and skips any secret whose state needs nothing. Sealing stops at the first failure;
 * opening logs each failure, counts it and goes on.
 */
#include "QarvScriptSecrets.h"

#include <stdexcept>

#include "QarvDaemonCommunicationManager.h"
#include "QarvScript.h"
#include "QarvStoredSecret.h"
#include "SystemLog.h"

void QarvScriptSecrets::seal(QarvScript& script, QarvDaemonCommunicationManager& daemon) {
  for (QarvStoredSecret* secret : script.storedSecrets()) {
    if (!secret->needsSealing()) continue;
    std::optional<PlistValue> sealed = daemon.send(kQarvMsgSealScriptSecret, PlistValue(*secret->clear()));
    // No reply, a non-data reply and empty data all count as a refusal; the throw leaves secrets
    // sealed earlier in this loop sealed and the later ones in clear text.
    if (!sealed || !sealed->isData() || sealed->data().empty())
      throw std::runtime_error("the daemon did not seal the password (see the daemon's log)");
    secret->setSealed(sealed->data());
  }
}

std::size_t QarvScriptSecrets::open(QarvScript& script, QarvDaemonCommunicationManager& daemon) {
  std::size_t closed = 0;
  for (QarvStoredSecret* secret : script.storedSecrets()) {
    if (!secret->needsOpening()) continue;
    try {
      std::optional<PlistValue> opened = daemon.send(
          kQarvMsgOpenScriptSecret, PlistValue(PlistDict{{"ScriptPath", script.scriptFilePath()},
                                                         {"Sealed", *secret->sealed()}}));
      if (opened && opened->isString()) {
        secret->setOpened(opened->string());
        continue;
      }
      SystemLog::write("the stored password of \"" + script.name() + "\" cannot be opened; set it again");
    } catch (const std::exception& failure) {
      SystemLog::write("the stored password of \"" + script.name() + "\" cannot be opened: " + failure.what());
    }
    // Reached by both failure paths, a non-string reply and a thrown request; a successful open
    // skips it through continue.
    ++closed;
  }
  return closed;
}

#pragma once
// Seals and opens the passwords a script keeps (QarvStoredSecret), through the daemon, which alone
// holds the key (requests 4210 and 4211). The command line seals a password before it writes a
// script; a run and a restore server open them before they log in. The clear text travels only over
// the daemon's socket, never through a command line, an environment or a file.
//
// Stateless. The calling thread sends the requests one at a time. seal() throws MessagePortError
// when the daemon cannot be reached and std::runtime_error when it seals nothing; open() never
// throws.

#include <cstddef>
#include <string>

class QarvDaemonCommunicationManager;
class QarvScript;

class QarvScriptSecrets {
 public:
  // Seals, for the caller's own user, every secret of `script` held only in clear text.
  static void seal(QarvScript& script, QarvDaemonCommunicationManager& daemon);
  // Opens every sealed secret of `script` that has no clear text yet. A secret the daemon does not
  // open stays closed (the login then fails and says so); each is logged without its content.
  // Returns how many stayed closed.
  static std::size_t open(QarvScript& script, QarvDaemonCommunicationManager& daemon);
};

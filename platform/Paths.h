#pragma once
// Every system location the programs use, worked out once from the mode and the environment.
//
//                      system mode          user mode
//   state (0700)       /var/lib/stovane     $XDG_STATE_HOME/stovane (default ~/.local/state/stovane)
//   runtime            /run/stovane (0755)  $XDG_RUNTIME_DIR/stovane (0700), else /tmp/stovane-<uid>
//   engine output      /var/log/stovane     <state>/log
//   run temp folders   made under /tmp      made under $TMPDIR or /tmp
//
// STOVANE_ROOT=/dir puts all of them under /dir: the system layout as /dir/var/lib/stovane ...,
// the user layout as /dir/home/<uid>/.local/state/stovane, /dir/run/user/<uid>/stovane and
// /dir/tmp, so tests and demos never touch system locations.
//
// Threads: immutable after construction; any thread. The constructor throws std::system_error
// when the user-mode runtime fallback exists but is not a private folder of this user.

#include <string>

class Paths {
 public:
  enum class Mode { System, User };

  explicit Paths(Mode mode);
  // STOVANE_MODE ("system" or "user") when set, else system mode for root and user mode otherwise.
  // Throws std::invalid_argument for another value.
  static Mode modeFromEnvironment();

  Mode mode() const { return mode_; }

  const std::string& stateFolder() const { return state_; }
  std::string preferencesFile() const { return state_ + "/preferences.plist"; }
  std::string securityFile() const { return state_ + "/security.plist"; }

  const std::string& runtimeFolder() const { return runtime_; }
  // The socket of a named message port; throws std::invalid_argument for a name that is not a
  // plain file name.
  std::string portSocket(const std::string& portName) const;
  std::string daemonSocket() const;
  std::string engineSocket() const;
  std::string notificationBusFolder() const { return runtime_ + "/notifications"; }
  // The file whose modification tells a watcher to start the agent in the user sessions.
  std::string agentSignal() const { return runtime_ + "/.startAgent"; }

  const std::string& logFolder() const { return log_; }
  // Where RunTempFolder makes the private folder of each run.
  const std::string& tempFolder() const { return temp_; }

  // Creates the state, runtime, notification-bus and engine-output folders (and, under
  // STOVANE_ROOT, the temp folder) when missing, and gives folders this process owns their mode.
  // Throws std::system_error naming the folder.
  void createFolders() const;

 private:
  void checkPrivateRuntimeFallback() const;

  Mode mode_;
  bool underRoot_ = false;
  std::string state_, runtime_, log_, temp_;
};

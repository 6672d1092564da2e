/*
 * Runs a script now through the daemon. It resolves and checks the script, records the serial of
 * the latest run the daemon knows, and asks the daemon to launch it. It then hands over to the
 * preview or the follow session, or watches the run record itself until the run ends. The serial
 * taken before the launch tells this launch's record from earlier ones, so it must be read before
 * the launch message is sent. The outcome is printed on out and becomes the exit status.
 */
#include "StovaneRunCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvScript.h"
#include "StovaneConflict.h"
#include "StovaneDaemonConnection.h"
#include "StovaneFollowSession.h"
#include "StovaneRunOutcome.h"
#include "StovaneRunPreview.h"
#include "StovaneRunRecord.h"
#include "UserDescription.h"

namespace {

// The script, and the caller's ssh-agent when there is one: an sftp:// location may log in with a key
// that only the agent holds. The daemon passes the socket on only when it is the script user's own.
PlistValue launchRequest(const std::string& path) {
  // An unset or empty SSH_AUTH_SOCK sends the plain path; otherwise the path and the socket go
  // together in a dictionary.
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  if (!agent || !*agent) return PlistValue(path);
  return PlistValue(PlistDict{{"ScriptPath", path}, {"SSHAuthSock", std::string(agent)}});
}

}  // namespace

StovaneRunCommand::StovaneRunCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "run",
      "Run a script now through the daemon, wait for the end of the run and tell how it ended.\n"
      "Exit status: 0 finished, 1 not started, failed or stopped, 3 finished with failed items or undecided "
      "conflicts, "
      "4 held until an administrator confirms it");
  command_->add_option("script", file_, "The script file, or the name of a registered script")->required();
  CLI::Option* preview = command_->add_flag(
      "--preview", preview_,
      "Compare, show the planned actions, then ask whether to go on (without a terminal: stop)");
  command_->add_flag("--yes", yes_, "With --preview: go on after the table without asking")->needs(preview);
  CLI::Option* noWait = command_->add_flag("--no-wait", noWait_, "Return as soon as the run has started");
  CLI::Option* follow =
      command_
          ->add_flag("--follow", follow_,
                     "Show the progress, answer the run's questions (a synchronisation conflict with " +
                         StovaneConflict::answerWords() + ") and report its outcome")
          ->excludes(noWait);
  command_->add_flag("--json", json_, "With --follow: print each update of the engine as one JSON line")->needs(follow);
}

int StovaneRunCommand::execute(std::ostream& out, std::ostream& err) {
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  const std::optional<std::string> script = connection.scriptPath(file_, err);
  if (!script) return 1;
  const std::string& path = *script;
  if (!runnable(path, err)) return 1;
  QarvDaemonCommunicationManager& daemon = connection.daemon();
  try {
    // This command's launch is the first one after the latest the daemon knows now.
    const std::uint64_t before =
        StovaneRunRecord::fetch(daemon, path, std::numeric_limits<std::int64_t>::max()).serial;
    auto started = daemon.send(preview_ ? kQarvMsgLaunchPreview : kQarvMsgLaunchScriptWithoutTaskManager,
                               launchRequest(path));
    // Only a true boolean reply means started; no reply, or anything else, is a refusal.
    if (!started || !started->isBool() || !started->boolean()) return refused(daemon, path, err);
    // With --preview and --no-wait the preview table is skipped, and the command only reports that
    // the run started.
    if (preview_ && !noWait_)
      return StovaneRunPreview(connection.paths(), daemon, path, before).run(yes_, json_, out, err);
    if (follow_) return StovaneFollowSession(connection.paths(), daemon).followLaunch(path, before, json_, out, err);

    const StovaneRunRecord launched = StovaneRunRecord::fetch(daemon, path, before);
    // serial > before keeps the held record of an older run from being taken for this one.
    if (launched.serial > before && launched.state == StovaneRunRecord::State::Held) {
      out << launched.outcome()->summary() << "\n";
      return StovaneRunOutcome::kHeld;
    }
    out << "run of " << path << " started\n" << std::flush;
    if (noWait_) return 0;
    const StovaneRunRecord ended = StovaneRunRecord::waitForEnd(daemon, connection.paths(), path, before);
    // A record without an outcome ends as unknown, passed 0.
    const StovaneRunOutcome outcome = ended.outcome().value_or(StovaneRunOutcome::unknown(0));
    out << outcome.summary() << "\n";
    return outcome.exitStatus();
  } catch (const std::exception& e) {
    err << "stovane: lost the daemon while running " << path << ": " << e.what() << "\n";
    return 1;
  }
}

bool StovaneRunCommand::runnable(const std::string& path, std::ostream& err) {
  struct stat st {};
  // stat follows symlinks, so the owner checked is that of the script itself, not of a link to it.
  if (stat(path.c_str(), &st) != 0) {
    err << "stovane: cannot read the script: " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (getuid() != 0 && st.st_uid != getuid()) {
    err << "stovane: " << path << " is not yours: it belongs to " << UserDescription::of(st.st_uid)
        << ", and only its owner or root may run it\n";
    return false;
  }
  std::string error;
  if (!QarvScript::scriptWithURL(path, &error)) {
    err << "stovane: cannot read the script: " << error << "\n";
    return false;
  }
  return true;
}

int StovaneRunCommand::refused(QarvDaemonCommunicationManager& daemon, const std::string& path, std::ostream& err) {
  // The busy check only chooses the message; the status is 1 either way.
  if (StovaneFollowSession::runGoing(daemon))
    err << "stovane: " << path << " was not started: the engine is busy with another run "
        << "(stovane follow shows it); start it again when that run has ended\n";
  else
    err << "stovane: the daemon did not start " << path << " (its log tells why)\n";
  return 1;
}

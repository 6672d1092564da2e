#include "QarvSystemdPower.h"

#include "SystemLog.h"

QarvSystemdPower::QarvSystemdPower(RunLoop& loop, std::string systemctl)
    : loop_(loop), systemctl_(std::move(systemctl)) {}

QarvSystemdPower::~QarvSystemdPower() {
  for (auto& [pid, started] : started_) {
    loop_.remove(started.exitSource);
    // Let an action in progress finish: the computer is going down because it was asked to.
    started.process.detach();
  }
}

void QarvSystemdPower::carryOut(Action action) {
  ChildProcess::Options options;
  options.argv = {systemctl_, action == Action::Sleep ? "suspend" : "poweroff"};
  options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  // systemctl explains a refusal on standard error: it goes where the daemon's own errors go.
  options.err = ChildProcess::Stream::inherit();
  ChildProcess process = ChildProcess::start(options);
  const pid_t pid = process.pid();
  const std::string command = options.argv[0] + " " + options.argv[1];
  RunLoop::SourceId source = loop_.addChildExit(pid, [this](const RunLoop::ChildExit& exit) { ended(exit); });
  started_.emplace(pid, Started{std::move(process), source, command});
}

void QarvSystemdPower::ended(const RunLoop::ChildExit& exit) {
  auto found = started_.find(exit.pid);
  if (found == started_.end()) return;
  if (exit.exitCode != 0) {
    const std::string how =
        exit.signal > 0 ? "signal " + std::to_string(exit.signal) : "status " + std::to_string(exit.exitCode);
    SystemLog::write(found->second.command + " failed (ended by " + how + ")");
  }
  started_.erase(found);
}

#pragma once
// Client of a running engine's port: registers, polls the update dictionary, reads and changes the
// planned actions, answers alerts and sends pause, resume, skip and stop. The agent, the command
// line's progress view and the daemon's script engine build on it.
//
// Owns one port client. Any thread; requests go one at a time. Requests throw MessagePortError
// when no engine serves the port or it answers too late.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "MessagePortClient.h"
#include "Paths.h"
#include "PlistValue.h"
#include "QarvEngineMessage.h"

class QarvEngineUIController {
 public:
  // The engine of the given install (its socket in the runtime folder).
  explicit QarvEngineUIController(const Paths& paths, std::string clientName);
  // The engine serving the port `portName` in `folder` (a restore server's, for the restore it runs).
  QarvEngineUIController(const std::string& folder, const std::string& portName, std::string clientName);
  virtual ~QarvEngineUIController() = default;

  // Registers this client; the script file URL the engine runs, or nothing when refused.
  std::optional<std::string> registerClient();
  // The update dictionary: statistics, buttons, current action and alert, state.
  std::optional<PlistDict> update();
  // Planned actions in the window [location, location + length) of the queue, in service order.
  PlistArray previewActions(std::int32_t location, std::int32_t length);
  // The user's choices for planned actions: real index -> tag.
  void changeActions(const std::map<std::int64_t, std::int16_t>& tagsByIndex);
  // Answers the current alert; with `ignore`, that alert is not shown again. `uuid`, when given,
  // names the showing of the alert being answered (its "uuid" in the update), so that an engine can
  // refuse an answer meant for an alert that is no longer current.
  void answerAlert(std::int64_t result, bool ignore, const std::string& uuid = {});

  void pause() { command(kQarvEnginePause); }
  void resume() { command(kQarvEngineResume); }
  void skip() { command(kQarvEngineSkip); }
  void stop() { command(kQarvEngineStop); }
  void stopNow() { command(kQarvEngineStopNow); }

  static constexpr std::chrono::milliseconds kTimeout{10000};

 private:
  void command(QarvEngineMessage message);

  MessagePortClient client_;
  std::string clientName_;
};

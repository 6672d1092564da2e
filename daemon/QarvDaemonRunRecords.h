#pragma once
// What became of each launch of a script, so that the one who launched it can learn the end of
// that very run: every launch (a run started, or held for administrator confirmation) gets a
// serial number from one counter of the daemon, then the state held, running or ended, the dates,
// and once ended the engine's results (the statistics and, for a run that did not complete, its
// "Error"). The script engine tells the launches and the engine's exit, the logs manager the
// results; an engine that exits without results gets them made up by the script engine first,
// so every run that ended has results, except a preview stopped at its table of actions.
//
// Message 4206 {"ScriptPath": path, "after": serial} (or the path alone) answers the first kept
// launch of that script with a serial above "after" (0 when absent), else its latest launch:
// {"serial", "state": "held"|"running"|"ended", "preview", "startDate", "endDate" (ended),
// "results" (ended, when there are), "confirmation" (held: what starts the run)}; {"serial": 0} for a script this
// daemon never launched. Only the script file's owner and root may ask.
//
// Owns the records of the last kKeptLaunches launches of each script. Main thread only. Nothing
// throws out of a handler.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "PeerCredentials.h"
#include "PlistValue.h"
#include "QarvDaemonManager.h"

class QarvDaemonRunRecords : public QarvDaemonManager {
 public:
  static constexpr std::size_t kKeptLaunches = 8;
  // What the reply of a held launch names as its way out.
  static constexpr const char* kHeldConfirmation =
      "an administrator confirms it (message 4101, from root); its owner may give it up (message 4110)";

  enum class State { Held, Running, Ended };

  // A run of the script at `path`, owned by `owner`, started: the launch held for it, if any,
  // now runs, else a new launch is recorded. Its serial.
  std::uint64_t started(const std::string& path, uid_t owner, bool preview);
  // A run of `path` waits for administrator confirmation: a new launch, held. Its serial.
  std::uint64_t held(const std::string& path, uid_t owner, bool preview);
  // The held launch of `path` was given up; it ends as stopped.
  void heldCancelled(const std::string& path);
  // The engine's results for the running launch of `path`; later results replace earlier ones.
  void resultsCame(const std::string& path, const PlistDict& results);
  // Whether the running launch of `path` has its results.
  bool hasResults(const std::string& path) const;
  // The engine of the running launch of `path` has exited: the launch has ended.
  void engineExited(const std::string& path);

  // The reply of 4206 for `sender` (see above); nothing when the sender may not ask.
  std::optional<PlistValue> recordFor(const std::optional<PlistValue>& argument, const PeerCredentials& sender) const;

  ~QarvDaemonRunRecords() override;

 private:
  friend class QarvDaemonManager;
  QarvDaemonRunRecords();
  bool initManager() override;

  struct Launch {
    std::uint64_t serial = 0;
    State state = State::Running;
    bool preview = false;
    PlistDate startDate;
    std::optional<PlistDate> endDate;
    std::optional<PlistDict> results;
  };
  struct Script {
    uid_t owner = static_cast<uid_t>(-1);
    std::deque<Launch> launches;  // oldest first
  };

  std::uint64_t add(const std::string& path, uid_t owner, bool preview, State state);
  // The newest launch of `path` in `state`, if any.
  const Launch* latest(const std::string& path, State state) const;
  Launch* latest(const std::string& path, State state);
  static PlistDict describe(const Launch& launch);

  std::uint64_t lastSerial_ = 0;
  std::map<std::string, Script> scripts_;
};

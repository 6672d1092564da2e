#pragma once
// The numbers of the requests the daemon's port "Quarnel StovaneDaemon" answers. Shared by the
// daemon (which registers a handler per number) and its clients (which send them).

#include <cstdint>

inline constexpr const char* kQarvDaemonPortName = "Quarnel StovaneDaemon";

enum QarvDaemonMessage : std::int32_t {
  kQarvMsgPreferences = 4096,
  kQarvMsgSetPreferences = 4097,
  kQarvMsgLaunchScript = 4098,
  kQarvMsgLaunchScriptWithoutTaskManager = 4099,
  kQarvMsgLaunchPreview = 4100,
  kQarvMsgConfirmLaunchScriptAsRoot = 4101,
  kQarvMsgCanRunScript = 4102,
  kQarvMsgKillCurrentScript = 4103,
  kQarvMsgIsScheduled = 4104,
  kQarvMsgNextScheduledScripts = 4105,
  kQarvMsgPing = 4108,
  kQarvMsgCancelLastScript = 4110,
  kQarvMsgStartScript = 4114,
  kQarvMsgAddLogEntry = 4115,
  kQarvMsgStopScriptWithResults = 4116,
  kQarvMsgSleepComputer = 4117,
  kQarvMsgShutdownComputer = 4118,
  kQarvMsgSetRunAsRootWithoutPassword = 4119,
  kQarvMsgCanRunAsRootWithoutPassword = 4120,
  kQarvMsgSetNotRunAsRootWithoutPassword = 4121,
  // Starts the sender's restore server unless it runs (one per user, as that user; as root only for
  // root) and answers where it is: {"socket": its socket's full path, "portName": its port's name,
  // "uid": the user it serves}; nothing when refused. See QarvRestoreMessage.h.
  kQarvMsgLaunchRestoreServer = 4122,
  kQarvMsgSaveCurrentScriptExecution = 4123,
  kQarvMsgLaunchScriptAfterCurrent = 4124,
  kQarvMsgSetLumbrelEnabled = 4125,
  kQarvMsgIsLumbrelEnabled = 4126,
  kQarvMsgConfirmLaunchScheduledScript = 4127,
  kQarvMsgLaunchAlert = 4129,
  kQarvMsgUidHavingErrors = 4130,
  kQarvMsgIsTcxEnabled = 4138,

  // Requests added to the catalogue above, numbered from 4200.
  kQarvMsgNextError = 4201,       // the agent takes the sender's next queued error (empty when none)
  kQarvMsgSetReminder = 4202,     // {"reminderEnabled", "reminderDayInterval"} of the sender
  kQarvMsgRunLogs = 4203,         // the run logs of the sender's scripts (root: all)
  kQarvMsgRunLog = 4204,          // one run log, by its bundle's name
  // Checks the sender's own mail settings on a worker thread (see QarvDaemonMailManager):
  // {"action": "start", "send": bool} then {"action": "result"} until it answers {"code": N}.
  kQarvMsgCheckMailSettings = 4205,
  kQarvMsgRunRecord = 4206,  // what became of a script's launch
  // A script's password, sealed for the sender's user: the clear text (a string) -> the sealed form
  // (data); empty when it cannot be sealed. See QarvScriptSecrets.
  kQarvMsgSealScriptSecret = 4210,
  // Opened for the run or restore server that logs in with it, and only for one this daemon
  // started: {"ScriptPath", "Sealed": data} -> the clear text (a string); empty when refused.
  kQarvMsgOpenScriptSecret = 4211,
};

// The numbers the added requests may take.
inline constexpr std::int32_t kQarvFirstAddedMessage = 4200;
inline constexpr std::int32_t kQarvLastAddedMessage = 4299;

#pragma once
// Names of the distributed notifications the daemon, the engine, the agent and the command line
// exchange on the notification bus. Observers check the sender's credentials themselves.

inline constexpr const char* kQarvDaemonPreferencesDidUpdateNotificationName =
    "QarvDaemonPreferencesDidUpdateNotificationName";
inline constexpr const char* kQarvScriptUpdatedDistributedNotificationName =
    "QarvScriptUpdatedDistributedNotificationName";
inline constexpr const char* kQarvScriptStoppedDistributedNotificationName =
    "QarvScriptStoppedDistributedNotificationName";
inline constexpr const char* kQarvAskUserInterfaceToSaveScriptsNotificationName =
    "QarvAskUserInterfaceToSaveScriptsNotificationName";
// A run's log was finished and saved.
inline constexpr const char* kQarvAskReloadScriptsLogAfterScriptFinishedNotificationName =
    "QarvAskReloadScriptsLogAfterScriptFinishedNotificationName";
// Old run logs were removed.
inline constexpr const char* kQarvAskReloadScriptsLogNotificationName = "QarvAskReloadScriptsLogNotificationName";
// An error was queued for the agent; the agent of that user takes it with request 4201.
inline constexpr const char* kQarvAlertsErrorSentNotificationName = "QarvAlertsErrorSentNotificationName";

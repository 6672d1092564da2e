#pragma once
// "stovane settings": shows and sets the caller's own settings for what happens after each run —
// keeping old run logs ("removeOlderLogs", "numberOfLogsToKeep"), adding runs to the calendar
// ("iCalIntegrationEnabled"), backup reminders ("reminderEnabled", "reminderDayInterval") and the
// report mail ("mailReportEnabled"). Options given are stored in the caller's own preferences
// entry; then the settings are printed as they now stand (with the daemon's defaults for the
// ones never set), as text or, with --json, as one JSON object. Exit status 0, 1 when the daemon
// cannot be reached or did not keep a change.
// The command line's thread.

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <optional>
#include <string>

#include "PlistValue.h"

class StovaneSettingsCommand {
 public:
  explicit StovaneSettingsCommand(CLI::App& app);
  StovaneSettingsCommand(const StovaneSettingsCommand&) = delete;
  StovaneSettingsCommand& operator=(const StovaneSettingsCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

  // The six settings of a preferences entry, each with its default when absent.
  static PlistDict effective(const PlistDict& entry);

 private:
  // The changes the options ask for.
  PlistDict changes() const;

  CLI::App* command_;
  std::optional<std::string> removeOlderLogs_;
  std::optional<std::int64_t> logsToKeep_;
  std::optional<std::string> calendar_;
  std::optional<std::string> reminder_;
  std::optional<std::int64_t> reminderDays_;
  std::optional<std::string> mailReport_;
  bool json_ = false;
};

#pragma once
// A restore script: brings items of a backup (the sources) back into a folder (the destination). It may name
// the backup script it restores from and the date of the version chosen.
// Stored with "$class" "QarvRestoreScriptForUI", "restoredScriptPath" and "restoreDate".

#include <optional>
#include <string>

#include "QarvScript.h"

class QarvRestoreScriptForUI : public QarvScript {
 public:
  static constexpr const char* kClassName = "QarvRestoreScriptForUI";

  explicit QarvRestoreScriptForUI(std::string name) : QarvScript(std::move(name)) {}
  // Throws QarvScriptFormatError.
  explicit QarvRestoreScriptForUI(const QarvPlistReader& stored)
      : QarvScript(stored),
        restoredScriptPath_(stored.optionalString("restoredScriptPath")),
        restoreDate_(stored.optionalDate("restoreDate")) {}

  const char* className() const override { return kClassName; }
  const char* kindName() const override { return "restore"; }

  // File of the backup script whose destination holds the items.
  const std::optional<std::string>& restoredScriptPath() const { return restoredScriptPath_; }
  void setRestoredScriptPath(std::optional<std::string> path) { restoredScriptPath_ = std::move(path); }
  // The version restored from (a backup's date); none for the latest.
  const std::optional<PlistDate>& restoreDate() const { return restoreDate_; }
  void setRestoreDate(std::optional<PlistDate> date) { restoreDate_ = date; }

 private:
  void writeKindKeys(PlistDict& dict) const override {
    setOrErase(dict, "restoredScriptPath", restoredScriptPath_);
    setOrErase(dict, "restoreDate", restoreDate_);
  }

  std::optional<std::string> restoredScriptPath_;
  std::optional<PlistDate> restoreDate_;
};

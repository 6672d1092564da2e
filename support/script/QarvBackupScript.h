#pragma once
// A backup script: copies its sources into the destination, optionally keeping dated versions
// (QarvBackupOptions). Stored with "$class" "QarvBackupScript" and its options under "backupOptions".

#include <string>

#include "QarvBackupOptions.h"
#include "QarvScript.h"

class QarvBackupScript : public QarvScript {
 public:
  static constexpr const char* kClassName = "QarvBackupScript";

  explicit QarvBackupScript(std::string name) : QarvScript(std::move(name)) {}
  // Throws QarvScriptFormatError.
  explicit QarvBackupScript(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  const char* kindName() const override { return "backup"; }
  const QarvBackupOptions* backupOptions() const override { return &backupOptions_; }
  QarvBackupOptions& mutableBackupOptions() { return backupOptions_; }

 private:
  std::optional<std::string> kindProblem() const override;
  void writeKindKeys(PlistDict& dict) const override { dict["backupOptions"] = backupOptions_.archive(); }

  QarvBackupOptions backupOptions_;
};

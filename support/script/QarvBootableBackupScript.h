#pragma once
// A bootable backup: a startable clone of one volume. Its options ("bootableBackupOptions") are optional: a
// script with no option groups at all may be copied block by block.

#include <memory>
#include <string>

#include "QarvBootableBackupOptions.h"
#include "QarvScript.h"

class QarvBootableBackupScript : public QarvScript {
 public:
  static constexpr const char* kClassName = "QarvBootableBackupScript";

  explicit QarvBootableBackupScript(std::string name) : QarvScript(std::move(name)) {}
  // Throws QarvScriptFormatError.
  explicit QarvBootableBackupScript(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  const char* kindName() const override { return "bootable backup"; }
  const QarvBootableBackupOptions* bootableBackupOptions() const override { return bootableBackupOptions_.get(); }
  QarvBootableBackupOptions& mutableBootableBackupOptions();
  void removeBootableBackupOptions() { bootableBackupOptions_.reset(); }

 private:
  std::optional<std::string> kindProblem() const override;
  void writeKindKeys(PlistDict& dict) const override;

  std::unique_ptr<QarvBootableBackupOptions> bootableBackupOptions_;
};

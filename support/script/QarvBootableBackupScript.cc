/*
 * Loads, checks and writes a bootable backup's optional "bootableBackupOptions" group, which stays
 * null until it is stored or first requested for editing.
 */
#include "QarvBootableBackupScript.h"

QarvBootableBackupScript::QarvBootableBackupScript(const QarvPlistReader& stored) : QarvScript(stored) {
  if (const PlistDict* options = stored.optionalDict("bootableBackupOptions"))
    bootableBackupOptions_ =
        std::make_unique<QarvBootableBackupOptions>(stored.child("bootableBackupOptions", *options));
}

QarvBootableBackupOptions& QarvBootableBackupScript::mutableBootableBackupOptions() {
  // Defaults are created on first use, so callers can edit without checking whether the group
  // exists.
  if (!bootableBackupOptions_) bootableBackupOptions_ = std::make_unique<QarvBootableBackupOptions>();
  return *bootableBackupOptions_;
}

std::optional<std::string> QarvBootableBackupScript::kindProblem() const {
  // Zero sources fail here as well as two or more.
  if (sources().size() != 1) return "A bootable backup clones exactly one volume.";
  return std::nullopt;
}

void QarvBootableBackupScript::writeKindKeys(PlistDict& dict) const {
  // The key is erased when the group is null, so a removed group leaves no stale key behind.
  if (bootableBackupOptions_)
    dict["bootableBackupOptions"] = bootableBackupOptions_->archive();
  else
    dict.erase("bootableBackupOptions");
}

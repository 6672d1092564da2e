/*
 * Modification-date rule: only its class name and the word "modified" differ, while the date,
 * condition, storing and formatting come from QarvScriptDateException.
 */
#pragma once
// Rule on an item's modification date; see QarvScriptDateException for the conditions.

#include "QarvScriptDateException.h"

class QarvScriptModificationDateException : public QarvScriptDateException {
 public:
  // Stored as "$class" and used by the coder as the registry key, so it must differ from the
  // creation-date rule's name, since both share the same fields.
  static constexpr const char* kClassName = "QarvScriptModificationDateException";

  QarvScriptModificationDateException(std::int64_t condition, std::optional<PlistDate> date)
      : QarvScriptDateException(condition, date) {}
  explicit QarvScriptModificationDateException(const QarvPlistReader& stored) : QarvScriptDateException(stored) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptModificationDateException>(*this);
  }
  std::string displayDescription() const override { return describeWith("modified"); }
};

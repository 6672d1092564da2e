/*
 * Creation-date rule: only its class name and the word "created" differ, while the date,
 * condition, storing and formatting all come from QarvScriptDateException.
 */
#pragma once
// Rule on an item's creation date; see QarvScriptDateException for the conditions.

#include "QarvScriptDateException.h"

class QarvScriptCreationDateException : public QarvScriptDateException {
 public:
  // Written as "$class" when stored, and used by the coder as this class's registry key.
  static constexpr const char* kClassName = "QarvScriptCreationDateException";

  QarvScriptCreationDateException(std::int64_t condition, std::optional<PlistDate> date)
      : QarvScriptDateException(condition, date) {}
  explicit QarvScriptCreationDateException(const QarvPlistReader& stored) : QarvScriptDateException(stored) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptCreationDateException>(*this);
  }
  std::string displayDescription() const override { return describeWith("created"); }
};

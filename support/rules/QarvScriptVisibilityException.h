/*
 * Holds a visibility rule on top of the condition kept by QarvScriptException. The value is either
 * passed in or read from the stored dictionary, and writeKnownKeys writes it back next to the
 * common keys.
 */
#pragma once
// Rule on visibility: `visibility` non-zero selects visible items, zero invisible ones.

#include "QarvScriptException.h"

class QarvScriptVisibilityException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptVisibilityException";

  QarvScriptVisibilityException(std::int64_t condition, std::int64_t visibility)
      : QarvScriptException(condition), visibility_(visibility) {}
  explicit QarvScriptVisibilityException(const QarvPlistReader& stored)
      : QarvScriptException(stored), visibility_(stored.integer("visibility", 1)) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptVisibilityException>(*this);
  }
  // Any non-zero value reads as visible: 2 gives "item is visible", just as 1 does.
  std::string displayDescription() const override { return visibility_ != 0 ? "item is visible" : "item is invisible"; }

  std::int64_t visibility() const { return visibility_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    writeCommonKeys(dict);
    dict["visibility"] = visibility_;
  }

  std::int64_t visibility_;
};

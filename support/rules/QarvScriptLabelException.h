/*
 * Label rule: a condition and a 16-bit label number, described as for example "label is 3" and
 * stored under "label".
 */
#pragma once
// Rule on an item's colour label (a small number): condition 0 "is", 4 "is not".

#include "QarvScriptException.h"

class QarvScriptLabelException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptLabelException";

  // The label parameter is an int16_t, so callers with wider integers must narrow them themselves.
  QarvScriptLabelException(std::int64_t condition, std::int16_t label)
      : QarvScriptException(condition), label_(label) {}
  explicit QarvScriptLabelException(const QarvPlistReader& stored)
      : QarvScriptException(stored), label_(static_cast<std::int16_t>(stored.integerIn("label", 0, -32768, 32767))) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptLabelException>(*this);
  }
  std::string displayDescription() const override {
    return "label " + conditionWord(condition()) + " " + std::to_string(label_);
  }

  std::int16_t label() const { return label_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    writeCommonKeys(dict);
    dict["label"] = label_;
  }

  std::int16_t label_;
};

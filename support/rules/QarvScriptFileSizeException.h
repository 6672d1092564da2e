/*
 * Size rule: it holds a condition and a byte count, describes itself in words, and stores the
 * count under "fileSizeValue" next to the common keys.
 */
#pragma once
// Rule on file size in bytes: condition 0 "is", 8 "is greater than", 9 "is less than".

#include "QarvScriptException.h"

class QarvScriptFileSizeException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptFileSizeException";

  QarvScriptFileSizeException(std::int64_t condition, std::int64_t fileSizeValue)
      : QarvScriptException(condition), fileSizeValue_(fileSizeValue) {}
  explicit QarvScriptFileSizeException(const QarvPlistReader& stored)
      : QarvScriptException(stored), fileSizeValue_(stored.integer("fileSizeValue", 0)) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptFileSizeException>(*this);
  }
  // For example, condition 9 with a value of 500 gives "size is less than 500 bytes".
  std::string displayDescription() const override {
    return "size " + conditionWord(condition()) + " " + std::to_string(fileSizeValue_) + " bytes";
  }

  std::int64_t fileSizeValue() const { return fileSizeValue_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    // The common keys are written first, so "$class" and "condition" are set before the size.
    writeCommonKeys(dict);
    dict["fileSizeValue"] = fileSizeValue_;
  }

  std::int64_t fileSizeValue_;
};

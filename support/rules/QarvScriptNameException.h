#pragma once
// Rule on item names: `nameSearchValue` compared by the condition (equals, begins/ends with, contains, and
// their negations 4..7). An entry without a value is stored as is; the engine refuses it when the run starts.

#include <optional>
#include <string>

#include "QarvScriptException.h"

class QarvScriptNameException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptNameException";

  QarvScriptNameException(std::int64_t condition, std::optional<std::string> nameSearchValue)
      : QarvScriptException(condition), nameSearchValue_(std::move(nameSearchValue)) {}
  explicit QarvScriptNameException(const QarvPlistReader& stored)
      : QarvScriptException(stored), nameSearchValue_(stored.optionalString("nameSearchValue")) {}

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptNameException>(*this);
  }
  std::string displayDescription() const override {
    return "name " + conditionWord(condition()) + " \"" + nameSearchValue_.value_or("") + "\"";
  }

  const std::optional<std::string>& nameSearchValue() const { return nameSearchValue_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    writeCommonKeys(dict);
    setOrErase(dict, "nameSearchValue", nameSearchValue_);
  }

  std::optional<std::string> nameSearchValue_;
};

#pragma once
// One filter rule entry of a script (an "exception" to what is copied): a condition number and the value it
// tests. The engine's filter controller turns each entry into filters; which conditions each kind accepts is
// the engine's business, the entry only stores them. Stored as { "$class": <entry class>, "condition": n,
// <value keys> }. Value semantics through copy(); any thread, no concurrent mutation.

#include <cstdint>
#include <memory>
#include <string>

#include "QarvPlistReader.h"
#include "QarvStoredObject.h"

class QarvScriptException : public QarvStoredObject {
 public:
  // Conditions shared by the entry kinds (names: 0..7; sizes and dates add theirs).
  enum Condition : std::int64_t {
    kEquals = 0,
    kBeginsWith = 1,
    kEndsWith = 2,
    kContains = 3,
    kEqualsNot = 4,
    kBeginsWithNot = 5,
    kEndsWithNot = 6,
    kContainsNot = 7,
    kGreaterThan = 8,
    kLessThan = 9,
    kAfter = 10,
    kBefore = 11,
    kSince = 12,
  };

  virtual const char* className() const = 0;
  virtual std::unique_ptr<QarvScriptException> copy() const = 0;
  // The rule for people ("name contains tmp").
  virtual std::string displayDescription() const = 0;

  std::int64_t condition() const { return condition_; }
  void setCondition(std::int64_t condition) { condition_ = condition; }

 protected:
  explicit QarvScriptException(std::int64_t condition) : condition_(condition) {}
  explicit QarvScriptException(const QarvPlistReader& stored)
      : QarvStoredObject(stored.dict()), condition_(stored.integer("condition", 0)) {}
  QarvScriptException(const QarvScriptException&) = default;

  // Subclasses call this first from writeKnownKeys.
  void writeCommonKeys(PlistDict& dict) const {
    dict["$class"] = className();
    dict["condition"] = condition_;
  }
  // "equals", "contains", ... for descriptions; "condition n" for numbers without a word.
  static std::string conditionWord(std::int64_t condition);

 private:
  std::int64_t condition_;
};

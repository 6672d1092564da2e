#pragma once
// Common part of the two date rules: a `date` compared by the condition (0 "is on the day of", 10 "is after",
// 11 "is before", 12 "is since"). An entry without a date is stored as is; the engine refuses it at run time.

#include <optional>
#include <string>

#include "QarvScriptException.h"

class QarvScriptDateException : public QarvScriptException {
 public:
  const std::optional<PlistDate>& date() const { return date_; }

 protected:
  QarvScriptDateException(std::int64_t condition, std::optional<PlistDate> date)
      : QarvScriptException(condition), date_(date) {}
  explicit QarvScriptDateException(const QarvPlistReader& stored)
      : QarvScriptException(stored), date_(stored.optionalDate("date")) {}

  // "created is after 2024-05-01 10:00:00 UTC".
  std::string describeWith(const std::string& what) const;

 private:
  void writeKnownKeys(PlistDict& dict) const override {
    writeCommonKeys(dict);
    setOrErase(dict, "date", date_);
  }

  std::optional<PlistDate> date_;
};

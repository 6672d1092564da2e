#pragma once
// The script's filter rules, stored under "exceptionsOptions": the rule entries in order ("exceptionsTable")
// and how they combine. By default an item is left out when any rule matches it.
// Throws QarvScriptFormatError from the stored-form constructor (bad entry, unknown entry class).

#include <memory>
#include <vector>

#include "QarvPlistReader.h"
#include "QarvScriptException.h"
#include "QarvStoredObject.h"

class QarvExceptionsOptions : public QarvStoredObject {
 public:
  QarvExceptionsOptions() = default;
  explicit QarvExceptionsOptions(const QarvPlistReader& stored);
  QarvExceptionsOptions(const QarvExceptionsOptions& other);

  std::vector<std::unique_ptr<QarvScriptException>> exceptionsTable;
  // Every rule must hold for a match, instead of any one.
  bool allCretariasRequired = false;
  // Matching items are left out (true) or are the only ones copied (false).
  bool doNoCopyExceptions = true;

 private:
  void writeKnownKeys(PlistDict& dict) const override;
};

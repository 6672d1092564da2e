#pragma once
// An error or alert as the user sees it: a number (QarvErrorNumber.h) and an information
// dictionary, which may hold the underlying operating-system error (QarvUnderlyingErrorKey), the
// failing item's URL (QarvErrorFailingURLStringKey) and the thrower's own keys. The English texts
// come from QarvErrorCatalog. A plain value: any thread may make, copy and read one, and every
// text look-up is lock-free because the tables are immutable.

#include <optional>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvErrorNumber.h"
#include "QarvOSError.h"

class QarvError {
 public:
  static QarvError errorWithNumber(QarvErrorNumber number, PlistDict info = {});

  QarvErrorNumber code() const { return number_; }
  const PlistDict& userInfo() const { return info_; }
  bool isFatal() const { return QarvErrorNumberIsFatal(number_); }

  // The underlying error stored in the information, when there is a well-formed one.
  std::optional<QarvOSError> underlyingError() const;
  std::optional<std::string> failingURLString() const;
  std::optional<std::string> ftpResult() const;

  // One sentence saying what went wrong; numbers without a text of their own get a generic
  // sentence that names the number.
  std::string localizedDescription() const;
  // The values worth showing, one "label: value" line each: those the number's entry names,
  // the item, the server's reply and the underlying error. Empty when there are none.
  std::string localizedFailureReason() const;
  // What the user can do about it; empty when there is nothing useful to say.
  std::string localizedRecoverySuggestion() const;
  // An alert's button titles: the first answers 0, the second 1. Empty: the default button.
  std::vector<std::string> localizedRecoveryOptions() const;
  // Whether the agent offers to stop asking this alert, and the title of that checkbox.
  bool canBeIgnored() const;
  std::string ignoreMessage() const;
  // Everything above for a log or a terminal: "description (error N)", then the failure
  // reason and the suggestion on lines of their own.
  std::string detailedDescription() const;

  // {"$class": "QarvError", "code", "userInfo"}, so that errors travel in messages and files.
  PlistValue toPlist() const;
  // Throws PlistError when the value is not such a dictionary or the code does not fit 32 bits.
  static QarvError fromPlist(const PlistValue& value);

  bool operator==(const QarvError&) const = default;

 private:
  QarvError(QarvErrorNumber number, PlistDict info);

  const PlistValue* infoValue(const char* key) const;

  QarvErrorNumber number_;
  PlistDict info_;
};

/*
 * Maps a condition number to the words that every entry kind uses in its description.
 */
#include "QarvScriptException.h"

std::string QarvScriptException::conditionWord(std::int64_t condition) {
  switch (condition) {
    case kEquals: return "is";
    case kBeginsWith: return "begins with";
    case kEndsWith: return "ends with";
    case kContains: return "contains";
    case kEqualsNot: return "is not";
    case kBeginsWithNot: return "does not begin with";
    case kEndsWithNot: return "does not end with";
    case kContainsNot: return "does not contain";
    case kGreaterThan: return "is greater than";
    case kLessThan: return "is less than";
    case kAfter: return "is after";
    case kBefore: return "is before";
    case kSince: return "is since";
    // Unknown numbers still get a description, so 13 gives "condition 13" and entries with
    // conditions outside the enum can still be shown.
    default: return "condition " + std::to_string(condition);
  }
}

/*
 * Reads, copies, describes and writes the location rule, whose optional value is a file-system
 * object held by pointer and decoded by QarvFileSystemObjectCoder.
 */
#include "QarvScriptPathException.h"

#include "QarvFileSystemObjectCoder.h"

QarvScriptPathException::QarvScriptPathException(const QarvPlistReader& stored) : QarvScriptException(stored) {
  if (const PlistValue* location = stored.optionalObject("pathSearchValue"))
    pathSearchValue_ = QarvFileSystemObjectCoder::decode(*location, stored.pathOf("pathSearchValue"));
}

QarvScriptPathException::QarvScriptPathException(const QarvScriptPathException& other)
    : QarvScriptException(other), pathSearchValue_(other.pathSearchValue_ ? other.pathSearchValue_->copy() : nullptr) {}

std::string QarvScriptPathException::displayDescription() const {
  return "location " + conditionWord(condition()) + " " +
         (pathSearchValue_ ? pathSearchValue_->displayDescription() : std::string("(none)"));
}

void QarvScriptPathException::writeKnownKeys(PlistDict& dict) const {
  writeCommonKeys(dict);
  if (pathSearchValue_)
    dict["pathSearchValue"] = pathSearchValue_->archive();
  else
    dict.erase("pathSearchValue");
}

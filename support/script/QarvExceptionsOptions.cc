/*
 * Reads, deep-copies and writes the filter rule table and its two combining flags;
 * QarvScriptExceptionCoder decodes each rule entry, and each entry archives itself.
 */
#include "QarvExceptionsOptions.h"

#include "QarvScriptExceptionCoder.h"

QarvExceptionsOptions::QarvExceptionsOptions(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      allCretariasRequired(stored.boolean("allCretariasRequired", false)),
      doNoCopyExceptions(stored.boolean("doNoCopyExceptions", true)) {
  // An absent table leaves no rules; each entry is decoded with its indexed path, such as
  // exceptionsTable[3], for its errors.
  if (const PlistArray* table = stored.optionalArray("exceptionsTable"))
    for (std::size_t i = 0; i < table->size(); ++i)
      exceptionsTable.push_back(QarvScriptExceptionCoder::decode(
          (*table)[i], stored.pathOf("exceptionsTable") + "[" + std::to_string(i) + "]"));
}

QarvExceptionsOptions::QarvExceptionsOptions(const QarvExceptionsOptions& other)
    : QarvStoredObject(other),
      allCretariasRequired(other.allCretariasRequired),
      doNoCopyExceptions(other.doNoCopyExceptions) {
  // unique_ptr entries cannot be copied, so each rule is duplicated through its own copy().
  for (const auto& entry : other.exceptionsTable) exceptionsTable.push_back(entry->copy());
}

void QarvExceptionsOptions::writeKnownKeys(PlistDict& dict) const {
  PlistArray table;
  for (const auto& entry : exceptionsTable) table.push_back(entry->archive());
  dict["exceptionsTable"] = std::move(table);
  dict["allCretariasRequired"] = allCretariasRequired;
  dict["doNoCopyExceptions"] = doNoCopyExceptions;
}

/*
 * Reads, describes and writes the kind rule, whose kindValue and UIType are both optional and are
 * each stored only when present.
 */
#include "QarvScriptKindException.h"

QarvScriptKindException::QarvScriptKindException(const QarvPlistReader& stored)
    : QarvScriptException(stored), uiType_(stored.optionalString("UIType")) {
  // kindValue stays empty unless the key exists, so a missing key stays distinct from a stored 0
  // (application).
  if (stored.has("kindValue")) kindValue_ = stored.integer("kindValue", 0);
}

std::string QarvScriptKindException::displayDescription() const {
  static const char* kinds[] = {"application", "alias",      "\".DS_Store\"",   "image", "movie",
                                "audio",       "plain text", "office document", "PDF"};
  std::string kind;
  // Values outside 0..8, or no value at all, fall back to the quoted UIType, which is shown as ""
  // when absent.
  if (kindValue_ && *kindValue_ >= 0 && *kindValue_ <= 8)
    kind = kinds[*kindValue_];
  else
    kind = "\"" + uiType_.value_or("") + "\"";
  return "kind " + conditionWord(condition()) + " " + kind;
}

void QarvScriptKindException::writeKnownKeys(PlistDict& dict) const {
  writeCommonKeys(dict);
  if (kindValue_)
    dict["kindValue"] = *kindValue_;
  else
    dict.erase("kindValue");
  setOrErase(dict, "UIType", uiType_);
}

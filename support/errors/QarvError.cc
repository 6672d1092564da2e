/*
 * Turns an error number and its information dictionary into texts for the user. The number is
 * looked up in QarvErrorCatalog, and the values its entry names are formatted with
 * QarvErrorInfoFormatter. detailedDescription joins the description, the failure reason and the
 * suggestion. toPlist and fromPlist carry the number and the dictionary as a tagged dictionary. A
 * number without a catalogue entry still gets a generic sentence, and fixed keys such as the
 * failing URL are reported whatever the number.
 */
#include "QarvError.h"

#include <limits>
#include <utility>

#include "QarvErrorCatalog.h"
#include "QarvErrorConstants.h"
#include "QarvErrorInfoFormatter.h"
#include "QarvLocalizedString.h"

namespace {

// A newline goes only between lines, so the result never starts or ends with one.
void appendLine(std::string& text, const std::string& line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

QarvError::QarvError(QarvErrorNumber number, PlistDict info) : number_(number), info_(std::move(info)) {}

QarvError QarvError::errorWithNumber(QarvErrorNumber number, PlistDict info) {
  return QarvError(number, std::move(info));
}

const PlistValue* QarvError::infoValue(const char* key) const {
  auto found = info_.find(key);
  return found == info_.end() ? nullptr : &found->second;
}

std::optional<QarvOSError> QarvError::underlyingError() const {
  const PlistValue* value = infoValue(QarvUnderlyingErrorKey);
  if (!value) return std::nullopt;
  try {
    return QarvOSError::fromPlist(*value);
  } catch (const PlistError&) {
    return std::nullopt;  // a malformed entry from a peer is shown as no underlying error
  }
}

// A value stored under the key that is not a string counts as absent, both here and in ftpResult.
std::optional<std::string> QarvError::failingURLString() const {
  const PlistValue* value = infoValue(QarvErrorFailingURLStringKey);
  return value && value->isString() ? std::optional(value->string()) : std::nullopt;
}

std::optional<std::string> QarvError::ftpResult() const {
  const PlistValue* value = infoValue(QarvFTPResultKey);
  return value && value->isString() ? std::optional(value->string()) : std::nullopt;
}

// "[QvApplicationName]" is replaced both in the catalogue text and in the fallback sentence.
std::string QarvError::localizedDescription() const {
  const QarvErrorEntry* entry = QarvErrorCatalog::find(number_);
  if (!entry) {
    return QarvReplaceApplicationNameInString("[QvApplicationName] met an unexpected error (error number " +
                                              std::to_string(number_) + ").");
  }
  return QarvReplaceApplicationNameInString(entry->description);
}

// Lines come in this order: the entry's details in table order, then a reason, the item, the
// server reply and the underlying error. A detail whose key is absent, or that the formatter
// declines to show, adds nothing.
std::string QarvError::localizedFailureReason() const {
  std::string text;
  bool reasonShown = false;
  if (const QarvErrorEntry* entry = QarvErrorCatalog::find(number_)) {
    for (const QarvErrorDetail& detail : entry->details) {
      const PlistValue* value = infoValue(detail.key);
      if (!value) continue;
      if (auto shown = QarvErrorInfoFormatter::format(*value, detail.kind)) {
        appendLine(text, std::string(detail.label) + ": " + *shown);
        // Notes that the catalogue already printed "reason", so the fallback below does not print
        // it a second time.
        reasonShown = reasonShown || std::string_view(detail.key) == "reason";
      }
    }
  }
  // A reason the thrower gave says what a generic number cannot, whatever the number's entry lists.
  if (const PlistValue* reason = infoValue("reason"); !reasonShown && reason && reason->isString())
    appendLine(text, "Reason: " + reason->string());
  if (auto url = failingURLString()) appendLine(text, "Item: " + QarvErrorInfoFormatter::displayableURL(*url));
  // An empty reply adds no line.
  if (auto reply = ftpResult(); reply && !reply->empty()) appendLine(text, "Server reply: " + *reply);
  if (auto underlying = underlyingError()) appendLine(text, "System error: " + underlying->localizedDescription());
  return text;
}

std::string QarvError::localizedRecoverySuggestion() const {
  const QarvErrorEntry* entry = QarvErrorCatalog::find(number_);
  // A nullptr suggestion, or a number without an entry, gives an empty string, which
  // detailedDescription then leaves out.
  return entry && entry->suggestion ? QarvReplaceApplicationNameInString(entry->suggestion) : std::string();
}

std::vector<std::string> QarvError::localizedRecoveryOptions() const {
  std::vector<std::string> options;
  if (const QarvErrorEntry* entry = QarvErrorCatalog::find(number_)) {
    // nullptr slots are skipped. For example, {"Stop", nullptr} gives one title, and kNoButtons
    // gives an empty list.
    for (const char* option : entry->options)
      if (option) options.push_back(QarvLocalizedString(option));
  }
  return options;
}

bool QarvError::canBeIgnored() const {
  const QarvErrorEntry* entry = QarvErrorCatalog::find(number_);
  // Numbers without an entry cannot be ignored.
  return entry && entry->ignorable;
}

std::string QarvError::ignoreMessage() const { return QarvLocalizedString("Do not ask me again"); }

std::string QarvError::detailedDescription() const {
  std::string text = localizedDescription();
  // The number is appended only for catalogued numbers, because the generic sentence already names
  // it.
  if (QarvErrorCatalog::find(number_)) text += " (error " + std::to_string(number_) + ")";
  if (std::string reason = localizedFailureReason(); !reason.empty()) appendLine(text, reason);
  if (std::string suggestion = localizedRecoverySuggestion(); !suggestion.empty()) appendLine(text, suggestion);
  return text;
}

PlistValue QarvError::toPlist() const {
  return PlistDict{{"$class", QarvErrorClassName}, {"code", number_}, {"userInfo", info_}};
}

QarvError QarvError::fromPlist(const PlistValue& value) {
  // A missing or non-string "$class" falls back to "", which fails the comparison and throws like
  // any other wrong tag.
  if (value.get("$class", PlistValue()).stringOr("") != QarvErrorClassName)
    throw PlistError("error: not a dictionary of class QarvError");
  const PlistValue* code = value.find("code");
  // The range check comes before the static_cast below, so an out-of-range code is rejected
  // instead of being truncated.
  if (!code || !code->isInteger() || code->integer() < std::numeric_limits<QarvErrorNumber>::min() ||
      code->integer() > std::numeric_limits<QarvErrorNumber>::max())
    throw PlistError("error: \"code\" is missing or not a 32-bit integer");
  const PlistValue* info = value.find("userInfo");
  if (info && !info->isDict()) throw PlistError("error: \"userInfo\" is not a dictionary");
  // A missing "userInfo" gives an empty dictionary.
  return QarvError(static_cast<QarvErrorNumber>(code->integer()), info ? info->dict() : PlistDict{});
}

/*
 * Implements the typed lookups through typed(), which returns null for an absent key and throws
 * QarvScriptFormatError with the full key path for a present key of another type; callers turn
 * null into their fallback.
 */
#include "QarvPlistReader.h"

#include "QarvScriptFormatError.h"

const PlistDict& QarvPlistReader::requireDict(const PlistValue& value, const std::string& what) {
  // Unlike the keyed reads, this message is prefixed with the caller's `what`, not a key path.
  if (!value.isDict())
    throw QarvScriptFormatError(what + ": expected a dictionary, found " + PlistValue::typeName(value.type()));
  return value.dict();
}

const PlistValue* QarvPlistReader::typed(const std::string& key, PlistValue::Type type) const {
  auto it = dict_.find(key);
  if (it == dict_.end()) return nullptr;
  // A present key of the wrong type is an error rather than a fallback, so a damaged value is not
  // silently replaced.
  if (it->second.type() != type)
    throw QarvScriptFormatError(pathOf(key) + ": expected " + PlistValue::typeName(type) + ", found " +
                                PlistValue::typeName(it->second.type()));
  return &it->second;
}

bool QarvPlistReader::boolean(const std::string& key, bool fallback) const {
  // Integers are accepted too (0 is false): hand-written property lists often hold flags as numbers.
  auto it = dict_.find(key);
  // This check comes before typed(), which would reject the integer; any nonzero value, such as 2
  // or -1, reads as true, and other types still throw.
  if (it != dict_.end() && it->second.isInteger()) return it->second.integer() != 0;
  const PlistValue* v = typed(key, PlistValue::Type::Boolean);
  return v ? v->boolean() : fallback;
}

std::int64_t QarvPlistReader::integer(const std::string& key, std::int64_t fallback) const {
  const PlistValue* v = typed(key, PlistValue::Type::Integer);
  return v ? v->integer() : fallback;
}

std::int64_t QarvPlistReader::integerIn(const std::string& key, std::int64_t fallback, std::int64_t min,
                                        std::int64_t max) const {
  // The fallback is range-checked too, so a fallback outside [min, max] throws even when the key
  // is absent.
  std::int64_t value = integer(key, fallback);
  // For example, min 1, max 31 and a stored 40 throw "<path>: 40 is outside 1..31".
  if (value < min || value > max)
    throw QarvScriptFormatError(pathOf(key) + ": " + std::to_string(value) + " is outside " + std::to_string(min) +
                                ".." + std::to_string(max));
  return value;
}

std::string QarvPlistReader::string(const std::string& key, const std::string& fallback) const {
  const PlistValue* v = typed(key, PlistValue::Type::String);
  return v ? v->string() : fallback;
}

std::optional<std::string> QarvPlistReader::optionalString(const std::string& key) const {
  const PlistValue* v = typed(key, PlistValue::Type::String);
  if (!v) return std::nullopt;
  return v->string();
}

std::optional<PlistDate> QarvPlistReader::optionalDate(const std::string& key) const {
  const PlistValue* v = typed(key, PlistValue::Type::Date);
  if (!v) return std::nullopt;
  return v->date();
}

PlistData QarvPlistReader::data(const std::string& key) const {
  const PlistValue* v = typed(key, PlistValue::Type::Data);
  // Absent data reads as an empty PlistData.
  return v ? v->data() : PlistData{};
}

const PlistDict* QarvPlistReader::optionalDict(const std::string& key) const {
  const PlistValue* v = typed(key, PlistValue::Type::Dict);
  return v ? &v->dict() : nullptr;
}

const PlistArray* QarvPlistReader::optionalArray(const std::string& key) const {
  const PlistValue* v = typed(key, PlistValue::Type::Array);
  return v ? &v->array() : nullptr;
}

std::vector<std::string> QarvPlistReader::stringArray(const std::string& key) const {
  std::vector<std::string> strings;
  const PlistArray* array = optionalArray(key);
  if (!array) return strings;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const PlistValue& element = (*array)[i];
    // One bad element fails the whole array; the error path names its index, such as "<key>[2]".
    if (!element.isString())
      throw QarvScriptFormatError(pathOf(key) + "[" + std::to_string(i) + "]: expected string, found " +
                                  PlistValue::typeName(element.type()));
    strings.push_back(element.string());
  }
  return strings;
}

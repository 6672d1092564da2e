/*
 * Parses one line of rule text into a script exception object. The first word picks the field, a
 * table of phrases gives the condition by longest match, and the rest is the value, read as a
 * kind, label, size, date or location as the field needs. "visible" and "invisible" are whole
 * rules, checked before any splitting. Every rejection throws std::invalid_argument with a message
 * listing what is accepted.
 */
#include "StovaneFilterRuleText.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <stdexcept>
#include <vector>

#include "QarvScriptCreationDateException.h"
#include "QarvScriptFileSizeException.h"
#include "QarvScriptKindException.h"
#include "QarvScriptLabelException.h"
#include "QarvScriptModificationDateException.h"
#include "QarvScriptNameException.h"
#include "QarvScriptPathException.h"
#include "QarvScriptVisibilityException.h"
#include "StovaneNewCommand.h"

namespace {

using Condition = QarvScriptException::Condition;

// A condition's printed words paired with the Condition value they stand for.
struct Phrase {
  const char* words;
  std::int64_t condition;
};

// The conditions each field takes, in the words "stovane show" prints them with.
const std::vector<Phrase> kNamePhrases = {
    {"is", Condition::kEquals},          {"begins with", Condition::kBeginsWith},
    {"ends with", Condition::kEndsWith}, {"contains", Condition::kContains},
    {"is not", Condition::kEqualsNot},   {"does not begin with", Condition::kBeginsWithNot},
    {"does not end with", Condition::kEndsWithNot}, {"does not contain", Condition::kContainsNot}};
const std::vector<Phrase> kIsPhrases = {{"is", Condition::kEquals}, {"is not", Condition::kEqualsNot}};
const std::vector<Phrase> kSizePhrases = {
    {"is", Condition::kEquals}, {"is greater than", Condition::kGreaterThan}, {"is less than", Condition::kLessThan}};
// Both "is" and "is on" give kEquals, so either spelling reads back as the same rule.
const std::vector<Phrase> kDatePhrases = {{"is", Condition::kEquals},
                                          {"is on", Condition::kEquals},
                                          {"is after", Condition::kAfter},
                                          {"is before", Condition::kBefore},
                                          {"is since", Condition::kSince}};

struct Kind {
  const char* word;
  std::int64_t kindValue;
};

// Several words map to one kind value; for example, "text" and "plain text" both give 6. Matching
// is case-sensitive, so "pdf" and "PDF" are listed separately.
const std::vector<Kind> kKinds = {{"application", 0}, {"alias", 1},       {".DS_Store", 2},       {"image", 3},
                                  {"movie", 4},       {"audio", 5},       {"text", 6},            {"plain text", 6},
                                  {"office", 7},      {"office document", 7}, {"pdf", 8},          {"PDF", 8}};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string unquoted(const std::string& value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

std::string phraseList(const std::vector<Phrase>& phrases) {
  std::string list;
  for (const Phrase& phrase : phrases) list += (list.empty() ? "\"" : ", \"") + std::string(phrase.words) + "\"";
  return list;
}

// Splits "CONDITION VALUE" by the longest condition that begins it ("is not" before "is").
std::pair<std::int64_t, std::string> conditionAndValue(const std::string& field, const std::string& rest,
                                                       const std::vector<Phrase>& phrases) {
  const Phrase* best = nullptr;
  for (const Phrase& phrase : phrases) {
    // The trailing space stops a phrase from matching the start of a longer word, and means a
    // phrase with nothing after it never matches.
    const std::string words = std::string(phrase.words) + " ";
    // best's length plus the same one space is compared, so the longer phrase wins; for "is not
    // foo", both "is " and "is not " match, and "is not" is kept.
    if (rest.starts_with(words) && (!best || words.size() > std::string(best->words).size() + 1)) best = &phrase;
  }
  if (!best) throw std::invalid_argument("after \"" + field + "\" comes one of " + phraseList(phrases) + ", then a value");
  // The value starts one character past the phrase's space, so "ends with \"x.bak\"" yields x.bak.
  const std::string value = unquoted(trimmed(rest.substr(std::string(best->words).size() + 1)));
  if (value.empty()) throw std::invalid_argument("\"" + field + " " + best->words + "\" needs a value");
  return {best->condition, value};
}

std::unique_ptr<QarvScriptException> kindRule(std::int64_t condition, const std::string& value) {
  for (const Kind& kind : kKinds)
    if (value == kind.word) return std::make_unique<QarvScriptKindException>(condition, kind.kindValue, std::nullopt);
  // ".psd" is a file-name extension, "public.jpeg" a type identifier.
  if (value.find('.') == std::string::npos || value.find_first_of(" /") != std::string::npos)
    throw std::invalid_argument("unknown kind \"" + value +
                                "\"; use application, alias, .DS_Store, image, movie, audio, text, office, pdf, "
                                "an extension such as .psd or a type such as public.jpeg");
  return std::make_unique<QarvScriptKindException>(condition, std::nullopt, value);
}

std::int16_t labelFromText(const std::string& value) {
  static const std::regex form("-?[0-9]{1,5}");
  if (std::regex_match(value, form)) {
    // At most five digits with an optional sign keeps stol from overflowing. The range check then
    // refuses values such as 40000 that do not fit in int16.
    const long number = std::stol(value);
    if (number >= std::numeric_limits<std::int16_t>::min() && number <= std::numeric_limits<std::int16_t>::max())
      return static_cast<std::int16_t>(number);
  }
  throw std::invalid_argument("a label is a whole number, as 2");
}

std::unique_ptr<QarvScriptException> visibilityRule(const std::string& text) {
  if (text == "visible" || text == "item is visible")
    return std::make_unique<QarvScriptVisibilityException>(Condition::kEquals, 1);
  if (text == "invisible" || text == "item is invisible")
    return std::make_unique<QarvScriptVisibilityException>(Condition::kEquals, 0);
  return nullptr;
}

}  // namespace

std::unique_ptr<QarvScriptException> StovaneFilterRuleText::parse(const std::string& text) {
  const std::string rule = trimmed(text);
  if (auto visibility = visibilityRule(rule)) return visibility;
  const std::size_t space = rule.find(' ');
  const std::string field = rule.substr(0, space);
  // With no space, the field is the whole line and the rest is empty, which conditionAndValue then
  // refuses with the field's phrase list.
  const std::string rest = space == std::string::npos ? "" : trimmed(rule.substr(space));
  if (field == "name") {
    auto [condition, value] = conditionAndValue(field, rest, kNamePhrases);
    return std::make_unique<QarvScriptNameException>(condition, value);
  }
  if (field == "kind") {
    auto [condition, value] = conditionAndValue(field, rest, kIsPhrases);
    return kindRule(condition, value);
  }
  if (field == "size") {
    auto [condition, value] = conditionAndValue(field, rest, kSizePhrases);
    return std::make_unique<QarvScriptFileSizeException>(condition, sizeFromText(value));
  }
  if (field == "created" || field == "modified") {
    auto [condition, value] = conditionAndValue(field, rest, kDatePhrases);
    if (field == "created") return std::make_unique<QarvScriptCreationDateException>(condition, dateFromText(value));
    return std::make_unique<QarvScriptModificationDateException>(condition, dateFromText(value));
  }
  if (field == "label") {
    auto [condition, value] = conditionAndValue(field, rest, kIsPhrases);
    return std::make_unique<QarvScriptLabelException>(condition, labelFromText(value));
  }
  if (field == "location") {
    auto [condition, value] = conditionAndValue(field, rest, kIsPhrases);
    // "stovane show" prints local locations as "folder PATH".
    const std::string location = value.starts_with("folder /") ? value.substr(7) : value;
    return std::make_unique<QarvScriptPathException>(condition, StovaneNewCommand::locationFromText(location));
  }
  throw std::invalid_argument("a rule begins with name, kind, size, created, modified, label or location, "
                              "or is \"visible\" or \"invisible\"");
}

PlistDate StovaneFilterRuleText::dateFromText(const std::string& text) {
  auto parsed = [&text](const char* format, std::tm& fields) {
    // Reset before each format, so fields set by a failed attempt do not carry into the next.
    fields = std::tm{};
    const char* end = strptime(text.c_str(), format, &fields);
    // strptime returns null on a mismatch, or else a pointer past the last character used;
    // requiring that pointer to be at the terminator refuses trailing text.
    return end && !*end;
  };
  std::tm fields{};
  // The UTC form is tried first and converted with timegm, which ignores the local time zone.
  if (parsed("%Y-%m-%d %H:%M:%S UTC", fields)) return PlistDate::fromUnix(static_cast<double>(timegm(&fields)));
  if (!parsed("%Y-%m-%d %H:%M", fields) && !parsed("%Y-%m-%dT%H:%M", fields) && !parsed("%Y-%m-%d", fields))
    throw std::invalid_argument("a date is \"YYYY-MM-DD\" or \"YYYY-MM-DD HH:MM\" in local time, or "
                                "\"YYYY-MM-DD HH:MM:SS UTC\"");
  // A tm_isdst of -1 lets mktime work out daylight saving for the local date. A date-only text
  // gives local midnight, because the time fields stay 0.
  fields.tm_isdst = -1;
  return PlistDate::fromUnix(static_cast<double>(std::mktime(&fields)));
}

std::int64_t StovaneFilterRuleText::sizeFromText(const std::string& text) {
  static const std::regex form("([0-9]{1,19}(?:\\.[0-9]+)?) ?([KMGT]?)(?:B| bytes)?");
  std::smatch match;
  if (!std::regex_match(text, match, form))
    throw std::invalid_argument("a size is a number of bytes, or a number with K, M, G or T, as 1M or 1.5G");
  static const std::string units = "KMGT";
  const std::string unit = match[2].str();
  // The unit's place in "KMGT" plus one is the power of 1024; for example, "1.5G" gives power 3,
  // and 1.5 × 1024³ = 1610612736 bytes.
  const int power = unit.empty() ? 0 : static_cast<int>(units.find(unit[0])) + 1;
  const double bytes = std::stod(match[1].str()) * std::pow(1024.0, power);
  // A result with part of a byte is refused; for example, "1.3K" is 1331.2. The 9.2e18 bound keeps
  // the cast below the int64 maximum of about 9.22e18.
  if (bytes != std::floor(bytes) || bytes >= 9.2e18)
    throw std::invalid_argument("a size is a whole number of bytes below 8 EiB");
  return static_cast<std::int64_t>(bytes);
}

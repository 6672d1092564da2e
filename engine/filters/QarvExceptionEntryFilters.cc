/*
 * Turns one script filter rule into concrete filters: append tests the entry's dynamic class, and
 * a helper for that class picks a filter class from the rule's condition and pushes it, owned,
 * onto the caller's vector. Any rule that cannot be turned into filters is refused by throwing
 * QarvCopyObjectException, with the rule's display description and the cause under "reason". Path
 * rules are the one exception: they ask the caller's resolver for an object, and when that fails
 * they log and add nothing.
 */
#include "QarvExceptionEntryFilters.h"

#include <string>

#include "QarvFilterCreatedAfter.h"
#include "QarvFilterCreatedBefore.h"
#include "QarvFilterCreatedOn.h"
#include "QarvFilterFileSizeIs.h"
#include "QarvFilterFileSizeIsGreaterThan.h"
#include "QarvFilterFileSizeIsLessThan.h"
#include "QarvFilterKindIs.h"
#include "QarvFilterKindIsExtention.h"
#include "QarvFilterKindIsNot.h"
#include "QarvFilterKindIsNotExtention.h"
#include "QarvFilterLabelIs.h"
#include "QarvFilterLabelIsNot.h"
#include "QarvFilterModifiedAfter.h"
#include "QarvFilterModifiedBefore.h"
#include "QarvFilterModifiedOn.h"
#include "QarvFilterNameBeginWithNot.h"
#include "QarvFilterNameBeginsWith.h"
#include "QarvFilterNameContains.h"
#include "QarvFilterNameContainsNot.h"
#include "QarvFilterNameEndsWith.h"
#include "QarvFilterNameEndsWithNot.h"
#include "QarvFilterNameEquals.h"
#include "QarvFilterNameEqualsNot.h"
#include "QarvFilterPathIs.h"
#include "QarvFilterPathIsNot.h"
#include "QarvFilterVisibility.h"
#include "QarvScriptCreationDateException.h"
#include "QarvScriptFileSizeException.h"
#include "QarvScriptKindException.h"
#include "QarvScriptLabelException.h"
#include "QarvScriptModificationDateException.h"
#include "QarvScriptNameException.h"
#include "QarvScriptPathException.h"
#include "QarvScriptVisibilityException.h"
#include "QarvTypeTable.h"
#include "SystemLog.h"

namespace {

using Filters = QarvExceptionEntryFilters::Filters;
using C = QarvScriptException::Condition;

// Builds the message from the entry's own description, so the thrown error names the rule the user
// wrote. Being [[noreturn]] lets every switch default below end without a return.
[[noreturn]] void refuse(QarvErrorNumber number, const QarvScriptException& entry, const std::string& why) {
  throw QarvCopyObjectException(number, std::nullopt, 0,
                                PlistDict{{"reason", "filter rule \"" + entry.displayDescription() + "\": " + why}});
}

// The condition is shown as its number, since an unknown value has no name to print.
[[noreturn]] void unknownCondition(const QarvScriptException& entry) {
  refuse(QarvErrorOperationFailed, entry, "condition " + std::to_string(entry.condition()) + " is not known");
}

// Forwards the value into the filter's constructor. A const string reference is copied into the
// filter's by-value parameter, so the filter never refers to the entry's storage.
template <class Filter, class Value>
void add(Filters& filters, Value&& value) {
  filters.push_back(std::make_unique<Filter>(std::forward<Value>(value)));
}

void appendName(const QarvScriptNameException& entry, Filters& filters) {
  // Checked before the dereference below, so a rule without a name throws instead of reading an
  // empty optional.
  if (!entry.nameSearchValue()) refuse(QarvErrorScriptNotRunnable, entry, "the rule has no name");
  const std::string& value = *entry.nameSearchValue();
  switch (entry.condition()) {
    case C::kEquals: return add<QarvFilterNameEquals>(filters, value);
    case C::kBeginsWith: return add<QarvFilterNameBeginsWith>(filters, value);
    case C::kEndsWith: return add<QarvFilterNameEndsWith>(filters, value);
    case C::kContains: return add<QarvFilterNameContains>(filters, value);
    case C::kEqualsNot: return add<QarvFilterNameEqualsNot>(filters, value);
    case C::kBeginsWithNot: return add<QarvFilterNameBeginWithNot>(filters, value);
    case C::kEndsWithNot: return add<QarvFilterNameEndsWithNot>(filters, value);
    case C::kContainsNot: return add<QarvFilterNameContainsNot>(filters, value);
    // Conditions that make sense only for sizes or dates end up here for a name rule.
    default: unknownCondition(entry);
  }
}

void appendType(const QarvScriptException& entry, const std::string& type, Filters& filters) {
  // A value starting with "." is a file name extension, tested by name suffix with letter case
  // counting. Anything else is a type identifier, tested through the type table. For example
  // ".psd" becomes QarvFilterKindIsExtention and "public.image" becomes QarvFilterKindIs.
  const bool extension = type.starts_with(".");
  switch (entry.condition()) {
    case C::kEquals:
      return extension ? add<QarvFilterKindIsExtention>(filters, type) : add<QarvFilterKindIs>(filters, type);
    case C::kEqualsNot:
      return extension ? add<QarvFilterKindIsNotExtention>(filters, type) : add<QarvFilterKindIsNot>(filters, type);
    default: unknownCondition(entry);
  }
}

void appendKind(const QarvScriptKindException& entry, Filters& filters) {
  static const char* const kOfficeTypes[] = {"com.microsoft.word.doc", "com.microsoft.excel.xls",
                                             "com.microsoft.powerpoint.ppt", "org.openxmlformats.openxml"};
  // A rule with no kind value becomes -1, which has no case of its own, so it goes to the default
  // branch and its UIType.
  switch (entry.kindValue().value_or(-1)) {
    case 0: return appendType(entry, QarvTypeApplication, filters);
    case 1: return appendType(entry, QarvTypeResolvable, filters);
    case 2:
      if (entry.condition() == C::kEquals) return add<QarvFilterNameEquals>(filters, std::string(".DS_Store"));
      if (entry.condition() == C::kEqualsNot) return add<QarvFilterNameEqualsNot>(filters, std::string(".DS_Store"));
      // Does not return, so case 2 never falls through into case 3.
      unknownCondition(entry);
    case 3: return appendType(entry, QarvTypeImage, filters);
    case 4: return appendType(entry, QarvTypeMovie, filters);
    case 5: return appendType(entry, QarvTypeAudio, filters);
    case 6: return appendType(entry, QarvTypeText, filters);
    case 7:
      // Other conditions add nothing for this kind, as stored scripts may rely on.
      if (entry.condition() != C::kEquals && entry.condition() != C::kEqualsNot) return;
      // One call per office type, so an equals rule adds four QarvFilterKindIs filters and an
      // equals-not rule adds four QarvFilterKindIsNot filters.
      for (const char* type : kOfficeTypes) appendType(entry, type, filters);
      return;
    case 8: return appendType(entry, QarvTypePDF, filters);
    default:
      // Reached both by a missing kind and by any number not listed above; the free-form UIType
      // then decides.
      if (!entry.UIType()) refuse(QarvErrorOperationFailed, entry, "the rule names no kind");
      return appendType(entry, *entry.UIType(), filters);
  }
}

void appendSize(const QarvScriptFileSizeException& entry, Filters& filters) {
  const auto value = static_cast<std::uint64_t>(entry.fileSizeValue());
  switch (entry.condition()) {
    case C::kEquals: return add<QarvFilterFileSizeIs>(filters, value);
    case C::kGreaterThan: return add<QarvFilterFileSizeIsGreaterThan>(filters, value);
    case C::kLessThan: return add<QarvFilterFileSizeIsLessThan>(filters, value);
    default: unknownCondition(entry);
  }
}

// The rule class picks which three filter classes are used, so creation and modification rules
// share this code.
template <class On, class After, class Before>
void appendDate(const QarvScriptDateException& entry, Filters& filters) {
  if (!entry.date()) refuse(QarvErrorScriptNotRunnable, entry, "the rule has no date");
  const PlistDate date = *entry.date();
  switch (entry.condition()) {
    case C::kEquals: return add<On>(filters, date);
    case C::kAfter:
    // "after" and "since" both become the strictly-later filter, so a date equal to the value
    // matches neither.
    case C::kSince: return add<After>(filters, date);
    case C::kBefore: return add<Before>(filters, date);
    default: unknownCondition(entry);
  }
}

void appendLabel(const QarvScriptLabelException& entry, Filters& filters) {
  switch (entry.condition()) {
    case C::kEquals: return add<QarvFilterLabelIs>(filters, std::int32_t{entry.label()});
    case C::kEqualsNot: return add<QarvFilterLabelIsNot>(filters, std::int32_t{entry.label()});
    default: unknownCondition(entry);
  }
}

void appendPath(const QarvScriptPathException& entry, const QarvExceptionEntryFilters::PathResolver& resolvePath,
                Filters& filters) {
  // The condition is checked before resolving, so an unknown condition throws even when the path
  // could not be resolved.
  if (entry.condition() != C::kEquals && entry.condition() != C::kEqualsNot) unknownCondition(entry);
  QarvFSObjectRef object;
  // Logged only: it stays at this default unless the resolver throws, in which case the resolver's
  // error code replaces it.
  int failure = QarvErrorScriptNotRunnable;
  try {
    // When the rule has no path or no resolver was given, the object stays empty and the rule
    // takes the logging branch below.
    if (entry.pathSearchValue() && resolvePath) object = resolvePath(*entry.pathSearchValue());
  } catch (const QarvCopyObjectException& error) {
    failure = error.getQarvErrorCode();
  }
  // Unlike the other rules, an unresolvable path is skipped and the run goes on without it.
  if (!object) {
    SystemLog::write("QvScriptPathException cannot be registerd : err " + std::to_string(failure));
    return;
  }
  if (entry.condition() == C::kEquals) return add<QarvFilterPathIs>(filters, std::move(object));
  add<QarvFilterPathIsNot>(filters, std::move(object));
}

}  // namespace

// The entry classes are tried in this order and the first dynamic_cast that succeeds decides. An
// entry that matches none of them is refused with its class name.
void QarvExceptionEntryFilters::append(const QarvScriptException& entry, const PathResolver& resolvePath,
                                       Filters& filters) {
  if (auto* name = dynamic_cast<const QarvScriptNameException*>(&entry)) return appendName(*name, filters);
  // Any nonzero stored visibility becomes true.
  if (auto* visibility = dynamic_cast<const QarvScriptVisibilityException*>(&entry))
    return add<QarvFilterVisibility>(filters, visibility->visibility() != 0);
  if (auto* kind = dynamic_cast<const QarvScriptKindException*>(&entry)) return appendKind(*kind, filters);
  if (auto* size = dynamic_cast<const QarvScriptFileSizeException*>(&entry)) return appendSize(*size, filters);
  if (auto* created = dynamic_cast<const QarvScriptCreationDateException*>(&entry))
    return appendDate<QarvFilterCreatedOn, QarvFilterCreatedAfter, QarvFilterCreatedBefore>(*created, filters);
  if (auto* modified = dynamic_cast<const QarvScriptModificationDateException*>(&entry))
    return appendDate<QarvFilterModifiedOn, QarvFilterModifiedAfter, QarvFilterModifiedBefore>(*modified, filters);
  if (auto* label = dynamic_cast<const QarvScriptLabelException*>(&entry)) return appendLabel(*label, filters);
  if (auto* path = dynamic_cast<const QarvScriptPathException*>(&entry)) return appendPath(*path, resolvePath, filters);
  refuse(QarvErrorOperationFailed, entry, std::string("rules of class ") + entry.className() + " are not known");
}

/*
 * Turns one engine update, or the kept results of an ended run, into a StovaneRunProgress by
 * lenient key lookups. fromUpdate reads the state, the nested "statistics", the pause buttons, the
 * current action, the message, the script and the error. fromResults reads the same statistics
 * from the top level and derives the state from whether "Error" is present. Both rely on
 * readStatistics, which sums per-kind counter dictionaries and size keys, so a missing, mistyped
 * or negative value counts as zero rather than failing.
 */
#include "StovaneRunProgress.h"

#include "QarvErrorInfoFormatter.h"
#include "StovaneEngineAlert.h"

namespace {

// Default handed to get(), so a missing key yields this absent value and each ...Or accessor then
// falls back to its own default.
const PlistValue kAbsent;

// Negative values and non-integers become 0, so a bad counter can never wrap the unsigned sums
// below.
std::uint64_t unsignedOf(const PlistValue& value) {
  std::int64_t number = value.integerOr(0);
  return number > 0 ? static_cast<std::uint64_t>(number) : 0;
}

// Adds every count in each named dictionary, whatever its kind key; e.g. actionsToDoOnFile with
// createdRight 9 and deletedRight 1 gives 10. A record that is missing or not a dictionary adds
// nothing.
std::uint64_t sumOfCounters(const PlistValue& statistics, std::initializer_list<const char*> records) {
  std::uint64_t sum = 0;
  for (const char* record : records) {
    const PlistValue* counters = statistics.find(record);
    if (!counters || !counters->isDict()) continue;
    for (const auto& [kind, count] : counters->dict()) sum += unsignedOf(count);
  }
  return sum;
}

// Scalar size keys are summed directly; an absent or negative key adds 0.
std::uint64_t sumOfSizes(const PlistValue& statistics, std::initializer_list<const char*> keys) {
  std::uint64_t sum = 0;
  for (const char* key : keys) sum += unsignedOf(statistics.get(key, kAbsent));
  return sum;
}

// An action's message names its items as "%1$@" (left) and "%2$@" (right).
std::string describeAction(const PlistValue& action) {
  std::string text = action.get("displayedMessage", kAbsent).stringOr("");
  const std::pair<const char*, std::string> names[] = {
      {"%1$@", action.get("sourceName", kAbsent).stringOr("")},
      {"%2$@", action.get("destinationName", kAbsent).stringOr("")}};
  for (const auto& [placeholder, name] : names) {
    // The next search starts after the inserted name, so a name that itself contains the
    // placeholder is not substituted again and the loop cannot run forever.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + name.size()))
      text.replace(at, std::string_view(placeholder).size(), name);
  }
  return text;
}

// The error that ended the run: its archived form, else its number with the rest of the dictionary
// as information.
std::optional<QarvError> fatalErrorOf(const PlistValue& errorInfo) {
  // An archived error wins; if it is absent or does not decode, the numeric "QarvError" is used
  // instead.
  if (!errorInfo.isDict()) return std::nullopt;
  if (const PlistValue* archived = errorInfo.find("ErrorObjectData"))
    if (auto error = StovaneEngineAlert::decodeError(*archived)) return error;
  const PlistValue* number = errorInfo.find("QarvError");
  if (!number || !number->isInteger()) return std::nullopt;
  // The number, the OS error and the archive are erased so only the remaining keys travel as
  // information; {"QarvError":3050,"OSError":28} gives error 3050 with empty information.
  PlistDict info = errorInfo.dict();
  info.erase("QarvError");
  info.erase("OSError");
  info.erase("ErrorObjectData");
  return QarvError::errorWithNumber(static_cast<QarvErrorNumber>(number->integer()), std::move(info));
}

void readStatistics(const PlistValue& statistics, StovaneRunProgress& progress) {
  progress.itemsTotal = sumOfCounters(statistics, {"actionsToDoOnFile", "actionsToDoOnDirectories"});
  progress.itemErrors = sumOfCounters(statistics, {"errorDoneOnFile", "errorDoneOnDirectories"});
  progress.itemsCopied = sumOfCounters(statistics, {"actionsDoneOnFile", "actionsDoneOnDirectories"});
  // Ended means done or failed: 4 done plus 1 failed gives 5 in the backup example.
  progress.itemsDone = progress.itemsCopied + progress.itemErrors;
  progress.bytesTotal = sumOfSizes(statistics, {"sizeToCopyLeft", "sizeToCopyRight"});
  progress.bytesCopied = sumOfSizes(statistics, {"sizeCopiedLeft", "sizeCopiedRight"});
  // Bytes given up count as done, so the figure still advances past failures: 100 MiB copied plus
  // 4 MiB of errors gives 104 MiB before fromUpdate adds the current item.
  progress.bytesDone = progress.bytesCopied + sumOfSizes(statistics, {"sizeOfErrorsOnLeft", "sizeOfErrorsOnRight",
                                                                      "sizeOfUnfinishedActionsCopied"});
  // Taken as sent; nothing here clamps it to 0..1.
  progress.fraction = statistics.get("percentageDone", kAbsent).realOr(0);
  progress.indeterminate = statistics.get("isIndeterminatePhase", kAbsent).boolOr(false);
}

}  // namespace

StovaneRunProgress StovaneRunProgress::fromResults(const PlistDict& results) {
  const PlistValue whole(results);
  StovaneRunProgress progress;
  readStatistics(whole, progress);
  // An ended run is wholly done, whatever percentageDone it last recorded.
  progress.fraction = 1;
  // The results carry the error itself, not the engine's published description of it.
  if (const PlistValue* error = whole.find("Error"))
    progress.fatalError = StovaneEngineAlert::decodeError(*error);
  // "Error" present but undecodable still means Failed, with no fatalError to report.
  if (!whole.find("Error"))
    progress.state = State::Finished;
  else if (progress.fatalError && progress.fatalError->code() == QarvErrorStoppedByUser)
    progress.state = State::Stopped;
  else
    progress.state = State::Failed;
  return progress;
}

StovaneRunProgress StovaneRunProgress::fromUpdate(const PlistDict& update) {
  const PlistValue whole(update);
  StovaneRunProgress progress;
  // Missing, mistyped or out-of-range states leave Running, so a garbled update never reads as
  // ended.
  const std::int64_t state = whole.get("state", kAbsent).integerOr(1);
  if (state >= 0 && state <= 3) progress.state = static_cast<State>(state);
  readStatistics(whole.get("statistics", kAbsent), progress);

  const PlistValue& buttons = whole.get("buttonsActivation", kAbsent);
  // Paused when play is offered and pause is not: play true with pause false.
  progress.paused = buttons.get("play", kAbsent).boolOr(false) && !buttons.get("pause", kAbsent).boolOr(false);

  const PlistValue& action = whole.get("currentAction", kAbsent);
  if (action.isDict()) {
    // The current file's bytes so far join bytesDone: 104 MiB plus 46 MiB gives 150 MiB.
    progress.bytesDone += unsignedOf(action.get("trueSizeCopied", kAbsent));
    progress.currentItem = describeAction(action);
  }
  // A top-level message replaces the action's description, e.g. "Preparing script...".
  if (std::string message = whole.get("displayedMessage", kAbsent).stringOr(""); !message.empty())
    progress.currentItem = message;
  progress.scriptName = whole.get("Script Name", kAbsent).stringOr("");
  if (const std::string url = whole.get("Script URL", kAbsent).stringOr(""); !url.empty())
    progress.scriptPath = QarvErrorInfoFormatter::displayableURL(url);
  // A missing or non-dictionary "Error" gives no error.
  progress.fatalError = fatalErrorOf(whole.get("Error", kAbsent));
  return progress;
}

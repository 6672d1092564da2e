/*
 * Turns the engine's last progress, or a hold, into what the command line reports about a run.
 * fromProgress picks the kind from the progress state and keeps the fatal error and the item
 * counts; takeUndecidedConflicts adds the display paths of conflicts left open. summary,
 * exitStatus and toPlist all read that same state, and toPlist carries the summary as its
 * "message" next to the raw numbers.
 */
#include "StovaneRunOutcome.h"

#include "QarvErrorInfoFormatter.h"
#include "StovaneProgressFormat.h"

namespace {

// Unknown breaks out of the switch, so it and any value outside the enum both give "unknown".
const char* kindName(StovaneRunOutcome::Kind kind) {
  switch (kind) {
    case StovaneRunOutcome::Kind::Finished: return "finished";
    case StovaneRunOutcome::Kind::Failed: return "failed";
    case StovaneRunOutcome::Kind::Stopped: return "stopped";
    case StovaneRunOutcome::Kind::Held: return "held";
    case StovaneRunOutcome::Kind::Unknown: break;
  }
  return "unknown";
}

// The singular form is used only for a count of exactly one: counted(0, "item", "items") gives "0
// items".
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

StovaneRunOutcome StovaneRunOutcome::fromProgress(const StovaneRunProgress& progress) {
  using State = StovaneRunProgress::State;
  std::optional<StovaneRunOutcome> outcome;
  switch (progress.state) {
    case State::Finished: outcome = StovaneRunOutcome(Kind::Finished, std::nullopt, progress.itemErrors); break;
    case State::Stopped:
      // The engine reports a stopped run as error 5000; keep whatever it sent, else make that error.
      outcome = StovaneRunOutcome(Kind::Stopped,
                                  progress.fatalError ? progress.fatalError
                                                      : QarvError::errorWithNumber(QarvErrorStoppedByUser),
                                  progress.itemErrors);
      break;
    // A failure whose error is stopped-by-user counts as Stopped but keeps that error.
    case State::Failed:
      // A run that failed but whose error came back stopped-by-user was stopped.
      outcome = StovaneRunOutcome(
          progress.fatalError && progress.fatalError->code() == QarvErrorStoppedByUser ? Kind::Stopped : Kind::Failed,
          progress.fatalError, progress.itemErrors);
      break;
    // A run still going returns before the copy counts are set, so its summary has no "copied"
    // sentence.
    case State::Running: return unknown(progress.itemErrors);
  }
  outcome->itemsCopied_ = progress.itemsCopied;
  outcome->bytesCopied_ = progress.bytesCopied;
  return *outcome;
}

StovaneRunOutcome StovaneRunOutcome::unknown(std::uint64_t itemErrors) {
  return StovaneRunOutcome(Kind::Unknown, std::nullopt, itemErrors);
}

StovaneRunOutcome StovaneRunOutcome::held(std::string confirmation) {
  StovaneRunOutcome outcome(Kind::Held, std::nullopt, 0);
  outcome.confirmation_ = std::move(confirmation);
  return outcome;
}

void StovaneRunOutcome::takeUndecidedConflicts(const PlistDict& results) {
  // Cleared first, so a second call replaces the list instead of adding to it.
  undecided_.clear();
  const auto listed = results.find("undecidedConflicts");
  if (listed == results.end() || !listed->second.isArray()) return;
  // Each conflict names its two items; the source's is the one shown, the destination's when the
  // source has none.
  for (const PlistValue& conflict : listed->second.array()) {
    // Entries that are not dictionaries, and conflicts with neither item given as a string, are
    // left out.
    if (!conflict.isDict()) continue;
    const PlistValue* item = conflict.find("source");
    if (!item || !item->isString()) item = conflict.find("destination");
    if (item && item->isString()) undecided_.push_back(QarvErrorInfoFormatter::displayableURL(item->string()));
  }
}

std::string StovaneRunOutcome::summary() const {
  // A held run gets its own sentence without counts; with no confirmation text it says an
  // administrator must confirm it.
  if (kind_ == Kind::Held) {
    return "The run is held: it needs administrator rights and has not started; it starts when " +
           (confirmation_.empty() ? std::string("an administrator confirms it") : confirmation_) + ".";
  }
  std::string text;
  switch (kind_) {
    case Kind::Finished: text = "The run finished"; break;
    case Kind::Stopped: text = "The run was stopped"; break;
    case Kind::Failed: text = "The run failed"; break;
    case Kind::Unknown: text = "The engine ended before it told how the run ended"; break;
    case Kind::Held: break;
  }
  // Failed adds the error's description and number, or says the engine sent none; Stopped adds
  // only the number.
  if (kind_ == Kind::Failed) {
    text += error_ ? ": " + error_->localizedDescription() + " (error " + std::to_string(error_->code()) + ")"
                   : " (the engine sent no error)";
  } else if (kind_ == Kind::Stopped && error_) {
    text += " (error " + std::to_string(error_->code()) + ")";
  }
  // With no failed items this appends "; 0 items failed.".
  text += "; " + counted(itemErrors_, "item failed.", "items failed.");
  // The copied sentence needs both counts; the time is added only after setElapsed.
  if (itemsCopied_ && bytesCopied_) {
    text += " " + counted(*itemsCopied_, "item", "items") + " (" + StovaneProgressFormat::bytes(*bytesCopied_) +
            ") copied";
    if (elapsed_) text += " in " + StovaneProgressFormat::duration(*elapsed_);
    text += ".";
  }
  if (kind_ == Kind::Failed && error_) {
    // What the error names (the item, the system's own error) tells the user what to fix.
    std::string reason = error_->localizedFailureReason();
    // Each newline in the reason becomes "; " so the summary keeps to one line: "a\nb" gives "a;
    // b".
    for (std::size_t at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at))
      reason.replace(at, 1, "; ");
    if (!reason.empty()) text += " " + reason + ".";
  }
  if (!undecided_.empty()) {
    text += "\n" + counted(undecided_.size(), "conflict was", "conflicts were") +
            " left undecided; the next run asks again:";
    for (const std::string& path : undecided_) text += "\n  " + StovaneProgressFormat::printable(path);
  }
  return text;
}

int StovaneRunOutcome::exitStatus() const {
  if (kind_ == Kind::Held) return kHeld;
  if (kind_ != Kind::Finished) return 1;
  // A finished run with 2 failed items, or with none failed but one undecided conflict, exits with
  // 3.
  return itemErrors_ > 0 || !undecided_.empty() ? kFinishedWithErrors : 0;
}

PlistDict StovaneRunOutcome::toPlist() const {
  PlistDict outcome{{"outcome", kindName(kind_)}, {"errors", itemErrors_}, {"message", summary()}};
  if (error_) outcome["error"] = error_->code();
  if (itemsCopied_) outcome["copiedItems"] = *itemsCopied_;
  if (bytesCopied_) outcome["copiedBytes"] = *bytesCopied_;
  if (!undecided_.empty()) outcome["undecidedConflicts"] = PlistArray(undecided_.begin(), undecided_.end());
  return outcome;
}

#include "StovaneRunOutcome.h"

namespace {

const char* kindName(StovaneRunOutcome::Kind kind) {
  switch (kind) {
    case StovaneRunOutcome::Kind::Finished: return "finished";
    case StovaneRunOutcome::Kind::Failed: return "failed";
    case StovaneRunOutcome::Kind::Stopped: return "stopped";
    case StovaneRunOutcome::Kind::Unknown: break;
  }
  return "unknown";
}

}  // namespace

StovaneRunOutcome StovaneRunOutcome::fromProgress(const StovaneRunProgress& progress) {
  using State = StovaneRunProgress::State;
  switch (progress.state) {
    case State::Finished: return StovaneRunOutcome(Kind::Finished, std::nullopt, progress.itemErrors);
    case State::Stopped:
      // The engine reports a stopped run as error 5000; keep whatever it sent, else make that error.
      return StovaneRunOutcome(Kind::Stopped,
                               progress.fatalError ? progress.fatalError
                                                   : QarvError::errorWithNumber(QarvErrorStoppedByUser),
                               progress.itemErrors);
    case State::Failed:
      // A run that failed but whose error came back stopped-by-user was stopped.
      if (progress.fatalError && progress.fatalError->code() == QarvErrorStoppedByUser)
        return StovaneRunOutcome(Kind::Stopped, progress.fatalError, progress.itemErrors);
      return StovaneRunOutcome(Kind::Failed, progress.fatalError, progress.itemErrors);
    case State::Running: break;
  }
  return unknown(progress.itemErrors);
}

StovaneRunOutcome StovaneRunOutcome::unknown(std::uint64_t itemErrors) {
  return StovaneRunOutcome(Kind::Unknown, std::nullopt, itemErrors);
}

std::string StovaneRunOutcome::summary() const {
  std::string text;
  switch (kind_) {
    case Kind::Finished: text = "The run finished"; break;
    case Kind::Stopped: text = "The run was stopped"; break;
    case Kind::Failed: text = "The run failed"; break;
    case Kind::Unknown: text = "The engine ended before it told how the run ended"; break;
  }
  if (kind_ == Kind::Failed) {
    text += error_ ? ": " + error_->localizedDescription() + " (error " + std::to_string(error_->code()) + ")"
                   : " (the engine sent no error)";
  } else if (kind_ == Kind::Stopped && error_) {
    text += " (error " + std::to_string(error_->code()) + ")";
  }
  text += "; " + std::to_string(itemErrors_) + (itemErrors_ == 1 ? " item failed." : " items failed.");
  return text;
}

int StovaneRunOutcome::exitStatus() const {
  if (kind_ != Kind::Finished) return 1;
  return itemErrors_ > 0 ? kFinishedWithErrors : 0;
}

PlistDict StovaneRunOutcome::toPlist() const {
  PlistDict outcome{{"outcome", kindName(kind_)}, {"errors", itemErrors_}, {"message", summary()}};
  if (error_) outcome["error"] = error_->code();
  return outcome;
}

/*
 * Shows the actions a launched run plans before it writes anything, lets the user go on or stop
 * it, then waits for the run's end in the usual way. run fetches the launch record; when a run
 * newer than `after_` is going, it registers at the engine and polls until the engine asks whether
 * to go on past its action table. It then pages through that table with describeAction, totals it
 * with describePlan, and resumes or stops the engine on goOn's answer. A failure anywhere there is
 * reported, and the run is still followed to its end.
 */
#include "StovaneRunPreview.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>
#include <thread>

#include "MessagePortError.h"
#include "QarvEngineUIController.h"
#include "QarvErrorInfoFormatter.h"
#include "StovaneFollowSession.h"
#include "StovaneProgressFormat.h"
#include "StovaneRunRecord.h"

namespace {

// The value lookups give back for a missing key, so chained lookups through absent dictionaries
// end in the defaults.
const PlistValue kAbsent;

// The words for the engine's kinds of action; a kind without words is shown as the engine names it.
std::string kindWords(const std::string& kind) {
  static const std::pair<const char*, const char*> words[] = {
      {"CopyRight", "copy"},
      {"CopyLeft", "copy back"},
      {"OverwriteRight", "replace"},
      {"OverwriteLeft", "replace back"},
      {"DeleteRight", "delete"},
      {"DeleteLeft", "delete at source"},
      {"CreateDirRight", "new folder"},
      {"CreateDirLeft", "new folder at source"},
      {"CopyAttrRight", "update attributes"},
      {"CopyAttrLeft", "update attributes at source"},
      {"CreateHardLinkRight", "hard link"},
      {"CreateHardLinkLeft", "hard link at source"},
      {"UpdateFldrInfoRight", "update folder"},
      {"UpdateFldrInfoLeft", "update folder at source"},
      {"UpdateFldrInfoSync", "record the pair"},
      {"MoveRight", "move"},
      {"MoveLeft", "move at source"},
      {"IgnoreError", "left out (error)"},
      {"IgnoreException", "left out"},
      {"Conflict", "conflict"},
  };
  // A linear search; a kind not in the table is shown as the engine names it, and an empty kind as
  // "other".
  for (const auto& [engineKind, shown] : words)
    if (kind == engineKind) return shown;
  return kind.empty() ? std::string("other") : kind;
}

}  // namespace

std::string StovaneRunPreview::describeAction(const PlistValue& action) {
  const std::string kind = action.get("AttrStringFileName", kAbsent).stringOr("");
  // A deletion names what it deletes, on the side it acts on; every other action the item it
  // starts from, on the other side.
  const bool towardsLeft = kind.ends_with("Left");
  const bool leftFirst = kind.starts_with("Delete") ? towardsLeft : !towardsLeft;
  std::string location = action.get(leftFirst ? "leftURL" : "rightURL", kAbsent).stringOr("");
  if (location.empty()) location = action.get(leftFirst ? "rightURL" : "leftURL", kAbsent).stringOr("");
  std::string size;
  // A size that is absent, zero or negative leaves the size column blank.
  if (std::int64_t bytes = action.get("sizeToCopy", kAbsent).integerOr(0); bytes > 0)
    size = StovaneProgressFormat::bytes(static_cast<std::uint64_t>(bytes));
  std::string line = kindWords(kind);
  // Pads the kind to 20 columns and the size to 12, always leaving at least two spaces: "copy"
  // becomes 4 letters and 16 spaces.
  line.resize(std::max<std::size_t>(line.size() + 2, 20), ' ');
  std::string sized = size;
  sized.resize(std::max<std::size_t>(sized.size() + 2, 12), ' ');
  return line + sized + StovaneProgressFormat::printable(QarvErrorInfoFormatter::displayableURL(location));
}

// Adds file and folder counts per counter and skips those that total zero: createdRight with 2
// files and 1 folder gives "  3 to create at the destination (2 files, 1 folder)".
std::string StovaneRunPreview::describePlan(const PlistValue& statistics) {
  static const std::pair<const char*, const char*> counters[] = {
      {"createdRight", "to create at the destination"}, {"updatedRight", "to update at the destination"},
      {"deletedRight", "to delete at the destination"}, {"linkedRight", "to hard-link at the destination"},
      {"createdLeft", "to create at the source"},       {"updatedLeft", "to update at the source"},
      {"deletedLeft", "to delete at the source"},       {"linkedLeft", "to hard-link at the source"},
  };
  std::string text;
  for (const auto& [key, words] : counters) {
    std::int64_t files = statistics.get("actionsToDoOnFile", kAbsent).get(key, kAbsent).integerOr(0);
    std::int64_t folders = statistics.get("actionsToDoOnDirectories", kAbsent).get(key, kAbsent).integerOr(0);
    if (files + folders <= 0) continue;
    text += "  " + std::to_string(files + folders) + " " + words + " (" + std::to_string(files) +
            (files == 1 ? " file, " : " files, ") + std::to_string(folders) +
            (folders == 1 ? " folder)\n" : " folders)\n");
  }
  // With no counters the "nothing to do" line stands in their place, but the size line still
  // follows.
  if (text.empty()) text = "  nothing to do: the destination is up to date\n";
  // Negative sizes are ignored; each side's values are summed into one figure.
  auto size = [&](std::initializer_list<const char*> keys) {
    std::uint64_t sum = 0;
    for (const char* key : keys)
      if (std::int64_t value = statistics.get(key, kAbsent).integerOr(0); value > 0)
        sum += static_cast<std::uint64_t>(value);
    return StovaneProgressFormat::bytes(sum);
  };
  text += "  " + size({"sizeToCopyLeft", "sizeToCopyRight"}) + " to copy, " +
          size({"sizeToDeleteLeft", "sizeToDeleteRight"}) + " to delete\n";
  return text;
}

int StovaneRunPreview::run(bool yes, bool json, std::ostream& out, std::ostream& err) {
  // The session is made before the record is fetched, and followLaunch is reached whether the
  // preview was shown, was skipped or threw.
  StovaneFollowSession session(paths_, daemon_);
  try {
    const StovaneRunRecord launched = StovaneRunRecord::fetch(daemon_, scriptPath_, after_);
    // Only a run newer than `after_` and still going gets a preview; any other run goes straight
    // to the follow.
    if (launched.serial > after_ && launched.state == StovaneRunRecord::State::Running) {
      QarvEngineUIController engine(paths_, StovaneFollowSession::clientName("follow"));
      PlistDict update;
      if (waitForTable(engine, update)) {
        showTable(engine, update, out);
        // When goOn answers no, stopNow ends the run, and followLaunch then reports how it ended.
        if (goOn(yes, out, err))
          engine.resume();
        else
          engine.stopNow();
      }
    }
  } catch (const std::exception& e) {
    err << "stovane: cannot show the planned actions: " << e.what() << "\n";
  }
  return session.followLaunch(scriptPath_, after_, json, out, err);
}

// Registers once, then polls every 100 ms until the engine asks about its action table. An update
// with a state other than 1 means no table is coming. A missing or broken port sends the question
// to the daemon: while the run is still going it waits on, otherwise it gives up; other port
// errors reach run's catch.
bool StovaneRunPreview::waitForTable(QarvEngineUIController& engine, PlistDict& update) {
  bool registered = false;
  for (;;) {
    try {
      if (!registered) engine.registerClient();
      registered = true;
      std::optional<PlistDict> polled = engine.update();
      if (polled) {
        const PlistValue whole(*polled);
        // An update without a state counts as still going.
        if (whole.get("state", kAbsent).integerOr(1) != 1) return false;
        if (whole.get("IsAskingPreflightActionTableContinue", kAbsent).boolOr(false)) {
          update = std::move(*polled);
          return true;
        }
      }
    } catch (const MessagePortError& e) {
      if (e.reason() != MessagePortError::Reason::NotFound && e.reason() != MessagePortError::Reason::Broken) throw;
      const StovaneRunRecord record = StovaneRunRecord::fetch(daemon_, scriptPath_, after_);
      if (record.state != StovaneRunRecord::State::Running) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Pages through the table kPageLength at a time from `location` until a page comes back empty, so
// `location` ends as the number of actions shown.
void StovaneRunPreview::showTable(QarvEngineUIController& engine, const PlistDict& update, std::ostream& out) {
  out << "Planned actions:\n";
  std::int32_t location = 0;
  for (;;) {
    const PlistArray window = engine.previewActions(location, kPageLength);
    for (const PlistValue& action : window) out << "  " << describeAction(action) << "\n";
    if (window.empty()) break;
    location += static_cast<std::int32_t>(window.size());
  }
  // A table with no actions prints "(none)" before the totals.
  if (location == 0) out << "  (none)\n";
  out << "In all (" << location << (location == 1 ? " action" : " actions") << "):\n"
      << describePlan(PlistValue(update).get("statistics", kAbsent)) << std::flush;
}

bool StovaneRunPreview::goOn(bool yes, std::ostream& out, std::ostream& err) {
  if (yes) {
    out << "Going on (--yes).\n" << std::flush;
    return true;
  }
  // Without a terminal and without --yes the answer is no, so the engine is stopped.
  if (!isatty(STDIN_FILENO)) {
    err << "stovane: no terminal to ask whether to go on: the run stops here and nothing is written "
           "(give --yes to go on without asking)\n";
    return false;
  }
  out << "Go on with these actions? [y/N] " << std::flush;
  std::string answer;
  // End of input means no; only "y", "Y", "yes" and "Yes" go on, so an empty line stops the run.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

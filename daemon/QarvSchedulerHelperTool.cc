/*
 * Dispatches on the first argument to one of four commands, each reading its request from standard
 * input or its arguments, loading a calendar or script file, changing it and saving it. Every
 * exception is caught in main and turned into exit status 1 with the command and reason on
 * standard error; an unknown command or wrong argument count falls through to the usage text and
 * status 2. Calendar saves first create any missing parent folders.
 */
#include "QarvSchedulerHelperTool.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "PlistCodec.h"
#include "QarvCalendarFile.h"
#include "QarvScript.h"
#include "QarvStoredSecret.h"

namespace {

// mkdir -p for the calendar's folder; folders made here are private to the user.
void makeParentFolders(const std::filesystem::path& file) {
  std::filesystem::path folder;
  // Parts are rebuilt from the root: for "/home/u/Cal/x" this tries "/", "/home", "/home/u" and
  // "/home/u/Cal", and an existing folder (EEXIST) is passed over with its mode unchanged.
  for (const auto& part : file.parent_path()) {
    folder /= part;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), "cannot create folder " + folder.string());
  }
}

PlistValue readRequest() {
  const std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  return PlistCodec::decode(bytes);
}

// The sealed forms the daemon made for clear-text passwords (see the header), put beside each
// password whose clear text they seal, so that the save writes them instead of the clear text.
void takeSeals(QarvScript& script) {
  const std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  // An empty standard input means no seals were sent; non-empty input must carry a "seals" array.
  if (bytes.empty()) return;
  const PlistValue request = PlistCodec::decode(bytes);
  const PlistValue* seals = request.find("seals");
  if (!seals || !seals->isArray()) throw std::invalid_argument("the request needs \"seals\"");
  for (const PlistValue& seal : seals->array()) {
    const PlistValue* clear = seal.find("clear");
    const PlistValue* sealed = seal.find("sealed");
    // A malformed entry is skipped; a well-formed one seals every secret still waiting for sealing
    // whose clear text matches, so two passwords with the same text both take it.
    if (!clear || !clear->isString() || !sealed || !sealed->isData()) continue;
    for (QarvStoredSecret* secret : script.storedSecrets())
      if (secret->needsSealing() && *secret->clear() == clear->string()) secret->setSealed(sealed->data());
  }
}

}  // namespace

int QarvSchedulerHelperTool::main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "calendar" && argc == 2) {
      updateCalendar();
      return 0;
    }
    if (command == "advance" && argc == 4) {
      advanceSchedule(argv[2], argv[3]);
      return 0;
    }
    if (command == "last-execution" && argc == 4) {
      setLastExecution(argv[2], argv[3]);
      return 0;
    }
    if (command == "run-event" && argc == 2) {
      addRunEvent();
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "StovaneSchedulerHelper " << command << ": " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: StovaneSchedulerHelper calendar < request | StovaneSchedulerHelper advance FILE SECONDS |\n"
               "       StovaneSchedulerHelper last-execution FILE URL | StovaneSchedulerHelper run-event < request\n";
  return 2;
}

void QarvSchedulerHelperTool::updateCalendar() {
  const PlistValue request = readRequest();
  const PlistValue* path = request.find("calendar");
  const PlistValue* limit = request.find("removeBefore");
  const PlistValue* events = request.find("events");
  if (!path || !path->isString() || !path->string().starts_with("/") || !limit || !events || !events->isArray())
    throw std::invalid_argument("the request needs \"calendar\" (absolute path), \"removeBefore\" and \"events\"");

  struct stat st {};
  // lstat counts a link at the path as existing without following it.
  const bool exists = lstat(path->string().c_str(), &st) == 0;
  // A user who never had scheduled events gets no calendar file.
  if (!exists && events->array().empty()) return;
  QarvCalendarFile calendar = QarvCalendarFile::load(path->string());
  calendar.removeOldEvents(limit->date());
  for (const PlistValue& event : events->array()) calendar.addEvent(QarvCalendarEvent::fromPlist(event));
  makeParentFolders(path->string());
  calendar.save(path->string());
}

void QarvSchedulerHelperTool::advanceSchedule(const char* path, const char* seconds) {
  std::size_t used = 0;
  const double moment = std::stod(seconds, &used);
  // stod stops at the first character it cannot use; comparing the count used with the length
  // rejects input such as "12abc" (2 of 5 used).
  if (used != std::string(seconds).size()) throw std::invalid_argument(std::string("not a time: ") + seconds);
  std::unique_ptr<QarvScript> script = QarvScript::load(path);
  if (!script->schedulingOptions()) throw std::invalid_argument(std::string(path) + " has no schedule");
  script->mutableSchedulingOptions().updateNextExecutionDateAfterRunning(PlistDate::fromUnix(moment));
  script->synchronize();
}

void QarvSchedulerHelperTool::setLastExecution(const char* path, const char* url) {
  if (!std::string(url).starts_with("file:///")) throw std::invalid_argument(std::string("not a file URL: ") + url);
  std::unique_ptr<QarvScript> script = QarvScript::load(path);
  script->setLastExecutionURL(std::string(url));
  // Seals are applied after the URL is set and before the single save, so one write stores both.
  takeSeals(*script);
  script->synchronize();
}

void QarvSchedulerHelperTool::addRunEvent() {
  const PlistValue request = readRequest();
  const PlistValue* path = request.find("calendar");
  const PlistValue* event = request.find("event");
  if (!path || !path->isString() || !path->string().starts_with("/") || !event)
    throw std::invalid_argument("the request needs \"calendar\" (absolute path) and \"event\"");
  // The event is parsed before the calendar is loaded, so a malformed event fails without touching
  // the file.
  const QarvCalendarRunEvent runEvent = QarvCalendarRunEvent::fromPlist(*event);
  QarvCalendarFile calendar = QarvCalendarFile::load(path->string());
  calendar.addRunEvent(runEvent);
  makeParentFolders(path->string());
  calendar.save(path->string());
}

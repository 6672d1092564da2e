/*
 * Lists a smart folder. getDirectoryContent compiles the query, walks the scopes, orders the
 * results by date and feeds them one by one to addItemWithPathAndDisplayName. That method filters
 * each result and settles name clashes through itemsByName, a map shared by the calls of one
 * listing and cleared at its end. The folder's own dates are the time of asking.
 */
#include "QarvMDObjectInfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "QarvVirtualEmptyFolderFSObject.h"
#include "SystemLog.h"

namespace {

// Longest result path taken, in bytes.
constexpr std::size_t kLongestPath = 1024;

double secondsSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Whether `path` is `folder` or lies below it, by whole components ("/a/Backup2" is not in "/a/Backup").
bool liesIn(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are stripped first. Example: for "/a/Backup" (9 bytes), "/a/Backup2" fails
  // because its byte 9 is '2', not '/'.
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

void warnIgnored(int status, const std::string& path) {
  SystemLog::write("A file has been ignored for Spotlight querry. Error:" + std::to_string(status) + ". " + path);
}

}  // namespace

QarvMDObjectInfo::QarvMDObjectInfo(std::string query, std::vector<std::string> scopes,
                                   QarvMDObjectInfoConflictOptions conflict, QarvMDSearchSettings searchSettings)
    : QarvFSObjectInfo("Spotlight", nullptr, QarvFSObjectExists),
      queryString(std::move(query)),
      searchScopes(std::move(scopes)),
      conflictOptions(conflict),
      settings(std::move(searchSettings)) {}

std::optional<PlistDate> QarvMDObjectInfo::copyCreationDate() { return PlistDate::fromUnix(secondsSince1970()); }

std::optional<PlistDate> QarvMDObjectInfo::copyModificationDate() { return PlistDate::fromUnix(secondsSince1970()); }

QarvFSObjectRef QarvMDObjectInfo::copyVirtualSubItemWithName(const std::string& childName) {
  return QarvVirtualEmptyFolderFSObject::create(childName, this);
}

QarvMDQuery QarvMDObjectInfo::compileQuery(double now) const {
  try {
    return QarvMDQuery::parse(queryString, now);
  } catch (const QarvMDQuerySyntaxError& error) {
    // Turned into 2003 with the reason and query, so the listing fails instead of coming back
    // empty.
    throw QarvCopyObjectException(QarvErrorQueryFailed, std::nullopt, 0,
                                  PlistDict{{"reason", std::string(error.what())}, {"query", queryString}});
  }
}

void QarvMDObjectInfo::getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool, bool* gotItems) {
  // One instant for the whole query, so all its relative times agree.
  const QarvMDQuery query = compileQuery(secondsSince1970());
  // Asked at the first listing only; "no provider" is cached too, as an absent path.
  if (!destination) destination = settings.destinationPath ? settings.destinationPath() : std::nullopt;

  QarvMDWalkSettings walk;
  walk.scopes = searchScopes.empty() ? std::vector<std::string>{settings.homeFolder} : searchScopes;
  walk.excluded = *destination;
  walk.accessOwner = settings.accessOwner;
  std::vector<QarvMDScopeWalker::Found> results = QarvMDScopeWalker::collect(query, walk);

  // Counts what the walk found before filtering, so a found folder or over-long path still counts.
  if (gotItems) *gotItems = !results.empty();
  // By modification date, then by path so that equal dates still give the same order every run.
  std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
    return a.modificationDate != b.modificationDate ? a.modificationDate < b.modificationDate : a.path < b.path;
  });
  // The first result placed keeps the plain name: newest by default, oldest when a subclass says
  // so.
  if (oldestFirst()) {
    for (const auto& result : results) addItemWithPathAndDisplayName(list, result.name, result.path);
  } else {
    for (auto result = results.rbegin(); result != results.rend(); ++result)
      addItemWithPathAndDisplayName(list, result->name, result->path);
  }
  // Its values are raw pointers into `list`, so they are dropped once the listing is done.
  itemsByName.clear();
  // The final order is CompareQarvFSObjectInfo's; date order only decides who keeps the plain
  // name.
  std::sort(list.begin(), list.end(),
            [](const QarvFSObjectRef& a, const QarvFSObjectRef& b) { return CompareQarvFSObjectInfo(a.get(), b.get()); });
}

void QarvMDObjectInfo::addItemWithPathAndDisplayName(std::vector<QarvFSObjectRef>& list,
                                                     const std::string& displayName, const std::string& path) {
  if (displayName.empty()) return;
  if (destination && *destination && liesIn(path, **destination)) return;
  if (path.size() > kLongestPath) {
    warnIgnored(QarvErrorQueryResultNotAdded, path);
    return;
  }
  QarvMDResultFSObjectInfo::Ref item = QarvMDResultFSObjectInfo::create(path);
  if (!item->exists()) {
    warnIgnored(ENOENT, path);
    return;
  }
  // Plain folders are dropped without a warning; packages are kept as items.
  if (item->isDirectory() && !item->isPackage()) return;

  // A renamed item may clash again, so this repeats until the name is free; a null answer under
  // keep-first drops the result.
  while (itemsByName.count(item->getName())) {
    item = fileInfoForFileInfoWithExistingFileInfoWithSameName(std::move(item), itemsByName[item->getName()]);
    if (!item) return;
  }
  itemsByName[item->getName()] = item.get();
  list.push_back(std::move(item));
}

QarvMDResultFSObjectInfo::Ref QarvMDObjectInfo::fileInfoForFileInfoWithExistingFileInfoWithSameName(
    QarvMDResultFSObjectInfo::Ref item, QarvFSObjectInfo*) {
  if (conflictOptions != QarvMDObjectInfoRename) return {};
  const std::string& itemName = item->getName();
  // The extension runs from the first dot: "a.tar.gz" gives base "a" and ".tar.gz".
  const std::size_t dot = itemName.find('.');
  std::string base = itemName.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : itemName.substr(dot);
  long counter = 2;
  const std::size_t open = base.rfind(" (");
  // A trailing " (N)" with N positive continues from N: "a (7)" becomes "a (8)". "a (0)" and "b
  // (x)" keep their text and get " (2)". Fewer than 10 digits keeps stol within a long.
  if (!base.empty() && base.back() == ')' && open != std::string::npos) {
    const std::string digits = base.substr(open + 2, base.size() - open - 3);
    const bool number = !digits.empty() && digits.size() < 10 &&
                        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number && std::stol(digits) > 0) {
      counter = std::stol(digits) + 1;
      base.resize(open);
    }
  }
  item->rename(base + " (" + std::to_string(counter) + ")" + extension);
  return item;
}

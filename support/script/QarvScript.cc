/*
 * Implements the state every kind of script shares: reading it from a property-list reader,
 * writing it back, comparing and validating scripts, and tracking the script file on disk.
 * Optional groups are read and written through readGroup and writeGroup, and locations are decoded
 * through QarvFileSystemObjectCoder. Subclasses add their own keys through writeKindKeys, which is
 * called last, and report their own problems through kindProblem. Saving goes through
 * QarvScriptArchive and then records the file's device, inode, size and modification time, which
 * fileChangedOnDisk later compares against.
 */
#include "QarvScript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>

#include "QarvFileSystemObjectCoder.h"
#include "QarvScriptArchive.h"
#include "QarvScriptFormatError.h"
#include "Url.h"

namespace {

constexpr std::int64_t kLargestUid = 4294967294;  // (uid_t)-1 means "no user" and is never stored

// A group is built only when its key holds a dictionary. Otherwise the script has no such group.
template <class Group>
std::unique_ptr<Group> readGroup(const QarvPlistReader& stored, const std::string& key) {
  const PlistDict* dict = stored.optionalDict(key);
  return dict ? std::make_unique<Group>(stored.child(key, *dict)) : nullptr;
}

// An absent group erases its key, so the dictionary carries no value for it.
template <class Group>
void writeGroup(PlistDict& dict, const std::string& key, const std::unique_ptr<Group>& group) {
  if (group)
    dict[key] = group->archive();
  else
    dict.erase(key);
}

}  // namespace

// A new script runs as the user of the calling process.
QarvScript::QarvScript(std::string name) : name_(std::move(name)), uid_(getuid()) {}

QarvScript::QarvScript(const QarvPlistReader& stored)
    : QarvStoredObject(stored.dict()),
      name_(stored.string("name", "")),
      scriptFilePath_(stored.string("scriptFilePath", "")),
      uid_(static_cast<uid_t>(stored.integerIn("uid", -1, -1, kLargestUid))),
      runAsRoot_(stored.boolean("runAsRoot", false)),
      doNotDeleteAnything_(stored.boolean("doNotDeleteAnything", false)),
      lastExecutionURL_(stored.optionalString("lastExecutionURL")),
      iconData_(stored.data("iconData")),
      prepOptions_(readGroup<QarvPrepOptions>(stored, "prepOptions")),
      exceptionsOptions_(readGroup<QarvExceptionsOptions>(stored, "exceptionsOptions")),
      postExecutionOptions_(readGroup<QarvPostExecutionOptions>(stored, "postExecutionOptions")),
      schedulingOptions_(readGroup<QarvSchedulingOptions>(stored, "schedulingOptions")) {
  if (const PlistArray* sources = stored.optionalArray("sources"))
    for (std::size_t i = 0; i < sources->size(); ++i)
      sources_.push_back(QarvFileSystemObjectCoder::decode((*sources)[i], "sources[" + std::to_string(i) + "]"));
  if (const PlistValue* destination = stored.optionalObject("destination"))
    destination_ = QarvFileSystemObjectCoder::decode(*destination, stored.pathOf("destination"));
  if (const PlistArray* codes = stored.optionalArray("ignoredErrorCodesIndexes")) {
    for (std::size_t i = 0; i < codes->size(); ++i) {
      const PlistValue& code = (*codes)[i];
      // Codes are kept as int, so values outside INT_MIN..INT_MAX are rejected rather than
      // truncated. Duplicates collapse in the set.
      if (!code.isInteger() || code.integer() < INT_MIN || code.integer() > INT_MAX)
        throw QarvScriptFormatError("ignoredErrorCodesIndexes[" + std::to_string(i) + "]: expected an error number");
      ignoredErrorCodes_.insert(static_cast<int>(code.integer()));
    }
  }
}

QarvScript::~QarvScript() = default;

// Catches every std::exception from loading, so callers get nullptr and the reason instead of an
// exception.
std::unique_ptr<QarvScript> QarvScript::scriptWithURL(const std::string& path, std::string* error) {
  try {
    return load(path);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

std::unique_ptr<QarvScript> QarvScript::load(const std::string& path, bool useStoredURL) {
  return QarvScriptArchive::readFile(path, useStoredURL);
}

std::string QarvScript::scriptFileURL() const {
  return scriptFilePath_.empty() ? std::string() : Url::fromPath(scriptFilePath_).toString();
}

void QarvScript::setScriptFilePath(const std::string& path) {
  // Relative paths are made absolute against the current directory and normalised, so
  // "a/../b.plist" in /x becomes /x/b.plist. isEqualTo compares files by these strings.
  scriptFilePath_ = path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

bool QarvScript::isEqualTo(const QarvScript& other) const {
  // className() values are compared as strings, not as pointers. When either script has a file,
  // only the paths decide; two scripts without files match by name.
  if (std::string(className()) != other.className()) return false;
  if (!scriptFilePath_.empty() || !other.scriptFilePath_.empty()) return scriptFilePath_ == other.scriptFilePath_;
  return name_ == other.name_;
}

void QarvScript::addSource(std::unique_ptr<QarvFileSystemObject> source) {
  if (!source) throw std::invalid_argument("a source must name a location");
  sources_.push_back(std::move(source));
}

// Returns raw pointers into descriptors the script owns, so they are valid only while those
// descriptors are kept. The order is sources, then destination, then the scheduled volume.
std::vector<QarvStoredSecret*> QarvScript::storedSecrets() {
  std::vector<QarvFileSystemObject*> locations;
  for (const auto& source : sources_) locations.push_back(source.get());
  if (destination_) locations.push_back(destination_.get());
  if (schedulingOptions_ && schedulingOptions_->scheduledFileSystemObject)
    locations.push_back(schedulingOptions_->scheduledFileSystemObject.get());
  std::vector<QarvStoredSecret*> secrets;
  for (QarvFileSystemObject* location : locations)
    for (QarvStoredSecret* secret : location->storedSecrets()) secrets.push_back(secret);
  return secrets;
}

bool QarvScript::hasSameSourcesAs(const QarvScript& other) const {
  if (sources_.size() != other.sources_.size()) return false;
  // Order matters, so the same sources in another order are not equal.
  for (std::size_t i = 0; i < sources_.size(); ++i)
    if (!sources_[i]->isEqualTo(*other.sources_[i])) return false;
  return true;
}

// Creating the group on demand lets callers edit without checking for nullptr. The group, even if
// left empty, is then non-null and written on save.
QarvPrepOptions& QarvScript::mutablePrepOptions() {
  if (!prepOptions_) prepOptions_ = std::make_unique<QarvPrepOptions>();
  return *prepOptions_;
}

QarvExceptionsOptions& QarvScript::mutableExceptionsOptions() {
  if (!exceptionsOptions_) exceptionsOptions_ = std::make_unique<QarvExceptionsOptions>();
  return *exceptionsOptions_;
}

QarvPostExecutionOptions& QarvScript::mutablePostExecutionOptions() {
  if (!postExecutionOptions_) postExecutionOptions_ = std::make_unique<QarvPostExecutionOptions>();
  return *postExecutionOptions_;
}

QarvSchedulingOptions& QarvScript::mutableSchedulingOptions() {
  if (!schedulingOptions_) schedulingOptions_ = std::make_unique<QarvSchedulingOptions>();
  return *schedulingOptions_;
}

bool QarvScript::validate(std::optional<QarvError>* error) const {
  std::optional<std::string> problem;
  // The checks run in order, so a script lacking both source and destination reports only the
  // missing source. kindProblem is asked only when both exist.
  if (sources_.empty())
    problem = "The script has no source.";
  else if (!destination_)
    problem = "The script has no destination.";
  else
    problem = kindProblem();
  if (!problem) return true;
  if (error) *error = QarvError::errorWithNumber(QarvErrorScriptNotRunnable, PlistDict{{"reason", *problem}});
  return false;
}

void QarvScript::synchronize() {
  if (scriptFilePath_.empty()) throw std::logic_error("script \"" + name_ + "\" has no file to save to");
  QarvScriptArchive::writeFile(*this, scriptFilePath_);
  // The file state is taken after writing, so this object's own save is not later seen as a change
  // on disk.
  rememberFileState(scriptFilePath_);
}

void QarvScript::saveAs(const std::string& path) {
  // The path is set before writing, so it stays set even if the write throws.
  setScriptFilePath(path);
  synchronize();
}

void QarvScript::rememberFileState(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A missing file resets the state. Its size of -1 differs from any real size, so a file that
    // appears later reads as changed.
    fileState_ = FileState{};
    return;
  }
  // The modification time is folded into nanoseconds; for example, 10 s and 5 ns give 10000000005.
  fileState_ = {st.st_dev, st.st_ino, st.st_size,
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

bool QarvScript::fileChangedOnDisk() const {
  if (scriptFilePath_.empty()) return false;
  struct stat st;
  // A file that can no longer be stat'ed counts as changed.
  if (stat(scriptFilePath_.c_str(), &st) != 0) return true;
  long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return st.st_dev != fileState_.device || st.st_ino != fileState_.inode || st.st_size != fileState_.size ||
         mtime != fileState_.mtimeNanoseconds;
}

std::string QarvScript::copyForDestination() const { return QarvScriptArchive::encodeForDestination(*this); }

void QarvScript::writeKnownKeys(PlistDict& dict) const {
  dict["$class"] = className();
  dict["name"] = name_;
  setOrErase(dict, "scriptFilePath",
             scriptFilePath_.empty() ? std::nullopt : std::optional<std::string>(scriptFilePath_));
  dict["uid"] = static_cast<std::int64_t>(uid_);
  dict["runAsRoot"] = runAsRoot_;
  PlistArray sources;
  for (const auto& source : sources_) sources.push_back(source->archive());
  dict["sources"] = std::move(sources);
  if (destination_)
    dict["destination"] = destination_->archive();
  else
    dict.erase("destination");
  dict["doNotDeleteAnything"] = doNotDeleteAnything_;
  // The set is ordered, so codes are written in ascending order.
  dict["ignoredErrorCodesIndexes"] = PlistArray(ignoredErrorCodes_.begin(), ignoredErrorCodes_.end());
  setOrErase(dict, "lastExecutionURL", lastExecutionURL_);
  // Empty icon data counts as none, and its key is removed.
  if (!iconData_.empty())
    dict["iconData"] = iconData_;
  else
    dict.erase("iconData");
  writeGroup(dict, "prepOptions", prepOptions_);
  writeGroup(dict, "exceptionsOptions", exceptionsOptions_);
  writeGroup(dict, "postExecutionOptions", postExecutionOptions_);
  writeGroup(dict, "schedulingOptions", schedulingOptions_);
  // writeKindKeys runs after every shared key, so a kind's keys go into the same dictionary last.
  writeKindKeys(dict);
}

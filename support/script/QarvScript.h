#pragma once
// A script: one job the user described — its kind (a subclass), sources, destination, filter rules, schedule
// and options. Loaded from and saved to a script file (QarvScriptArchive holds the format); keys of the file
// this version does not know are kept and written back.
//
// Ownership: the script owns its descriptors and option groups. Absent option groups are nullptr: a script
// without preparation, rule, post-run or scheduling options stores none. The kind-specific groups answer
// nullptr on kinds that do not have them (backupOptions() on a synchronisation script).
// Threads: a script object is used by one thread at a time; separate objects of the same file are independent.
// Errors: loading reports failures through scriptWithURL's error text or QarvScriptFormatError/PlistError/
// std::system_error from load(); synchronize() throws std::system_error or PlistError naming the file.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QarvError.h"
#include "QarvExceptionsOptions.h"
#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvPostExecutionOptions.h"
#include "QarvPrepOptions.h"
#include "QarvSchedulingOptions.h"
#include "QarvStoredObject.h"

class QarvBackupOptions;
class QarvSynchronisationOptions;
class QarvBootableBackupOptions;

class QarvScript : public QarvStoredObject {
 public:
  ~QarvScript() override;
  QarvScript(const QarvScript&) = delete;
  QarvScript& operator=(const QarvScript&) = delete;

  // The script in the file at `path`, or nullptr with a one-line reason in *error (unreadable file, not a
  // property list, not a script, unknown kind, damaged value). Never throws for bad file contents.
  static std::unique_ptr<QarvScript> scriptWithURL(const std::string& path, std::string* error);
  // As above but throwing. With useStoredURL the script keeps the file location stored inside it (a copy of a
  // script kept in a backup names the original script), else it takes `path`.
  static std::unique_ptr<QarvScript> load(const std::string& path, bool useStoredURL = false);

  // The "$class" name of the kind.
  virtual const char* className() const = 0;
  // "backup", "synchronisation", "bootable backup", "restore".
  virtual const char* kindName() const = 0;

  // --- identity
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Absolute path of the script's file; empty until the script is loaded or saved.
  const std::string& scriptFilePath() const { return scriptFilePath_; }
  // The same location as a "file://" URL; empty without a file. A script without a file of its
  // own may name itself otherwise.
  virtual std::string scriptFileURL() const;
  void setScriptFilePath(const std::string& path);
  // The user the script runs as (unless runAsRoot).
  uid_t uid() const { return uid_; }
  void setUid(uid_t uid) { uid_ = uid; }
  bool runAsRoot() const { return runAsRoot_; }
  void setRunAsRoot(bool runAsRoot) { runAsRoot_ = runAsRoot; }
  // Owner of the file the script was loaded from (-1 when not loaded from a file). The daemon compares it
  // with uid() before running a script as that user.
  uid_t fileOwnerUid() const { return fileOwnerUid_; }
  // Same kind and same file (or, for scripts without files, same name).
  bool isEqualTo(const QarvScript& other) const;

  // --- locations
  const std::vector<std::unique_ptr<QarvFileSystemObject>>& sources() const { return sources_; }
  void setSources(std::vector<std::unique_ptr<QarvFileSystemObject>> sources) { sources_ = std::move(sources); }
  void addSource(std::unique_ptr<QarvFileSystemObject> source);
  // The first source (the volume a bootable backup clones), or nullptr.
  const QarvFileSystemObject* source() const { return sources_.empty() ? nullptr : sources_.front().get(); }
  // The same sources, in the same order, by descriptor equality.
  bool hasSameSourcesAs(const QarvScript& other) const;
  const QarvFileSystemObject* destination() const { return destination_.get(); }
  void setDestination(std::unique_ptr<QarvFileSystemObject> destination) { destination_ = std::move(destination); }
  // The secrets of every location the script names (QarvFileSystemObject::storedSecrets), to seal
  // before a save or open before a run.
  std::vector<QarvStoredSecret*> storedSecrets();

  // --- behaviour common to every kind
  bool doNotDeleteAnything() const { return doNotDeleteAnything_; }
  void setDoNotDeleteAnything(bool value) { doNotDeleteAnything_ = value; }
  // Error and alert numbers the user chose to ignore.
  const std::set<int>& ignoredErrorCodesIndexes() const { return ignoredErrorCodes_; }
  void setIgnoredErrorCodesIndexes(std::set<int> codes) { ignoredErrorCodes_ = std::move(codes); }
  // URL of the last run's log description; none before the first run.
  const std::optional<std::string>& lastExecutionURL() const { return lastExecutionURL_; }
  void setLastExecutionURL(std::optional<std::string> url) { lastExecutionURL_ = std::move(url); }
  bool hasAlreadyBeenExecuted() const { return lastExecutionURL_.has_value(); }
  const PlistData& iconData() const { return iconData_; }
  void setIconData(PlistData data) { iconData_ = std::move(data); }

  // --- option groups; the mutable forms create an empty group when there is none
  const QarvPrepOptions* prepOptions() const { return prepOptions_.get(); }
  QarvPrepOptions& mutablePrepOptions();
  void removePrepOptions() { prepOptions_.reset(); }
  const QarvExceptionsOptions* exceptionsOptions() const { return exceptionsOptions_.get(); }
  QarvExceptionsOptions& mutableExceptionsOptions();
  void removeExceptionsOptions() { exceptionsOptions_.reset(); }
  const QarvPostExecutionOptions* postExecutionOptions() const { return postExecutionOptions_.get(); }
  QarvPostExecutionOptions& mutablePostExecutionOptions();
  void removePostExecutionOptions() { postExecutionOptions_.reset(); }
  const QarvSchedulingOptions* schedulingOptions() const { return schedulingOptions_.get(); }
  QarvSchedulingOptions& mutableSchedulingOptions();
  void removeSchedulingOptions() { schedulingOptions_.reset(); }
  virtual const QarvBackupOptions* backupOptions() const { return nullptr; }
  virtual const QarvSynchronisationOptions* synchronisationOptions() const { return nullptr; }
  virtual const QarvBootableBackupOptions* bootableBackupOptions() const { return nullptr; }

  // Whether the script can run. On false, *error (when given) is QarvErrorScriptNotRunnable with
  // {"reason": text}.
  bool validate(std::optional<QarvError>* error = nullptr) const;

  // Writes the script to its file atomically with mode 0600. Throws std::logic_error without a file path.
  void synchronize();
  // Saves to `path`, which becomes the script's file.
  void saveAs(const std::string& path);
  // Whether the file changed on disk since this object read or wrote it (also when it vanished).
  bool fileChangedOnDisk() const;
  // The script as written into a backup destination (".ZelkBackupScript"): the file's XML with every
  // credential removed.
  std::string copyForDestination() const;

 protected:
  explicit QarvScript(std::string name);
  // Reads the keys every kind has; throws QarvScriptFormatError.
  explicit QarvScript(const QarvPlistReader& stored);

  // The reason the kind cannot run, or nothing.
  virtual std::optional<std::string> kindProblem() const { return std::nullopt; }
  virtual void writeKindKeys(PlistDict& dict) const = 0;

 private:
  friend class QarvScriptArchive;

  void writeKnownKeys(PlistDict& dict) const override;
  void rememberFileState(const std::string& path);

  std::string name_;
  std::string scriptFilePath_;
  uid_t uid_;
  bool runAsRoot_ = false;
  uid_t fileOwnerUid_ = static_cast<uid_t>(-1);
  std::vector<std::unique_ptr<QarvFileSystemObject>> sources_;
  std::unique_ptr<QarvFileSystemObject> destination_;
  bool doNotDeleteAnything_ = false;
  std::set<int> ignoredErrorCodes_;
  std::optional<std::string> lastExecutionURL_;
  PlistData iconData_;
  std::unique_ptr<QarvPrepOptions> prepOptions_;
  std::unique_ptr<QarvExceptionsOptions> exceptionsOptions_;
  std::unique_ptr<QarvPostExecutionOptions> postExecutionOptions_;
  std::unique_ptr<QarvSchedulingOptions> schedulingOptions_;
  // Identity of the file as last read or written, for fileChangedOnDisk().
  struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long mtimeNanoseconds = 0;
  } fileState_;
};

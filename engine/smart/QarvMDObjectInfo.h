#pragma once
// A smart folder given by a query: the items the query finds in the folder's scopes, shown as the
// flat content of one read-only folder. Each listing walks the scopes afresh (QarvMDScopeWalker) and
// turns each result into a local item without a parent (QarvMDResultFSObjectInfo). Results that share
// a name are settled by the conflict option: 0 keeps the first met, 1 renames the later ones
// "name (2).ext", "name (3).ext" and so on. Results are met from the most recently modified on.
//
// Never read as empty by mistake: a query that does not compile, or a scope that cannot be opened,
// fails the listing with 2003, so that a backup that deletes what its source lacks stops instead.
// Results inside the backup's destination are left out (by whole path components), as are folders;
// a result whose path is longer than 1024 bytes, or that is gone by the time it is placed, is left
// out with a warning in the log and the listing goes on.
//
// Ownership: see QarvFSObjectInfo; the items listed are independent of this object. Threads: one
// listing at a time, on the preflight's lister thread. getDirectoryContent throws 2003.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvMDQuery.h"
#include "QarvMDResultFSObjectInfo.h"
#include "QarvMDScopeWalker.h"
#include "UserAccount.h"

enum QarvMDObjectInfoConflictOptions : std::uint32_t {
  QarvMDObjectInfoKeepFirst = 0,  // later results with a name already listed are left out
  QarvMDObjectInfoRename = 1      // later results get a counter in their name
};

// Where and as whom a smart folder searches, beyond its own scopes.
struct QarvMDSearchSettings {
  // The folder searched when the smart folder names no scope: the owner's home.
  std::string homeFolder;
  // The backup's destination path, asked once, at the first listing; none: nothing is left out.
  std::function<std::optional<std::string>()> destinationPath;
  // With an account: results are only what that account may read (runs as root).
  std::optional<UserAccount> accessOwner;
};

class QarvMDObjectInfo : public QarvFSObjectInfo {
 public:
  QarvMDObjectInfo(std::string query, std::vector<std::string> scopes, QarvMDObjectInfoConflictOptions conflict,
                   QarvMDSearchSettings searchSettings);

  std::optional<PlistDate> copyCreationDate() override;
  std::optional<PlistDate> copyModificationDate() override;
  QarvFSObjectRef resolveAlisases() override { return QarvFSObjectRef::retain(this); }
  void copyAttributesTo(QarvFSObjectInfo*, QarvCopyProgress*) override {}
  // Runs the query and lists its results; `reportErrors` is not used. Throws 2003.
  void getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors, bool* gotItems) override;
  QarvCompareResult compareWith(QarvFSObjectInfo*) override { return QarvCompareLeftNewer; }
  void optimizeCopySettings(bool) override {}
  QarvFSObjectRef copyVirtualSubItemWithName(const std::string& childName) override;
  bool isEqualTo(QarvFSObjectInfo* other) override { return other && other->getTypeID() == getTypeID(); }
  bool isReadOnly() const override { return true; }
  void refreshInfo() override {}
  // None: the URL type holds file and server URLs only, and no item is there to open.
  std::optional<Url> copyURL() override { return std::nullopt; }
  bool isDirectory() const override { return true; }
  int getTypeID() const override { return QarvFSTypeSpotlight; }

  // Places one result in `list` under its name, or a free name made from it, or not at all.
  void addItemWithPathAndDisplayName(std::vector<QarvFSObjectRef>& list, const std::string& displayName,
                                     const std::string& path);
  // `item` under a new name when the conflict option renames, or none.
  QarvMDResultFSObjectInfo::Ref fileInfoForFileInfoWithExistingFileInfoWithSameName(
      QarvMDResultFSObjectInfo::Ref item, QarvFSObjectInfo* existing);

 protected:
  // Compiles the query; throws 2003 for one that does not compile.
  virtual QarvMDQuery compileQuery(double now) const;
  // Whether results are placed from the least recently modified on (else from the most recent).
  virtual bool oldestFirst() const { return false; }

 private:
  const std::string queryString;
  const std::vector<std::string> searchScopes;
  const QarvMDObjectInfoConflictOptions conflictOptions;
  QarvMDSearchSettings settings;
  std::map<std::string, QarvFSObjectInfo*> itemsByName;  // values not retained; one listing long
  std::optional<std::optional<std::string>> destination;  // asked once
};

#pragma once
// The comparison that builds one version of a versioned backup. It walks three trees at once:
// the source (left), the previous version (right) and the folder of the version being written
// (the true destination, this preflight's destination). A file unchanged since the previous
// version is hard-linked from there into the new version; a changed or new file is copied;
// what the source no longer has is not carried over, and whatever the version being written
// already holds that the source lacks is removed. Folders are never linked: each is created
// with the source folder's attributes and walked. Without a previous version the caller passes
// the version folder itself as the previous version, and the walk brings it up to date in place.
//
// Owns a reference on the previous version's root besides what QarvPreflight owns. Threads: as
// QarvPreflight; the decisions run on the compare thread, the roots on the thread calling run().
// Throws as QarvPreflight; a version folder that cannot be listed ends the comparison with the
// listing's error.

#include "QarvPreflight.h"

class QarvHardLinksIncrementalBackupPreflight : public QarvPreflight {
 public:
  QarvHardLinksIncrementalBackupPreflight(QarvFSObjectInfo* source, QarvFSObjectInfo* previousVersion,
                                          QarvFSObjectInfo* trueDestination, QarvPreflightContext& context);

  // Starts the threads, handles the roots, then waits for the walk (for folder roots).
  void run() override;

 protected:
  // record.left: source folder; record.right: previous-version folder; record.trueDestination:
  // the folder being written.
  void browse(BrowseFolderThreadQData& record) override;
  void compare(CompareFolderThreadQData& record) override;

 private:
  // The situations of the walk; L is a source item, P its previous-version counterpart or the
  // previous folder, D the folder being written. Each passes its items through the filters first.
  void preflightForTwoExisitingFiles(QarvFSObjectInfo* left, QarvFSObjectInfo* previous, QarvFSObjectInfo* folder);
  void preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* previousFolder,
                                            QarvFSObjectInfo* folder);
  void preflightForFileOnlyExistingInDest(QarvFSObjectInfo* previous);
  void preflightForFileOnlyExistingInTrueDest(QarvFSObjectInfo* item);
  // The same without the filters, for the roots (the places the user chose).
  void compareExistingPair(QarvFSObjectInfo* left, QarvFSObjectInfo* previous, QarvFSObjectInfo* folder);
  void decideOnlyInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* previousFolder, QarvFSObjectInfo* folder);

  // Removes from the folder being written what the source folder does not have.
  void removeItemsNotInSource(CompareFolderThreadQData& record);
  // The responses: the file's content from the source (copy), from the previous version (link),
  // or a folder created and walked against `previousFolder`.
  void copyIn(QarvFSObjectInfo* left, QarvFSObjectInfo* folder);
  void linkIn(QarvFSObjectInfo* left, QarvFSObjectInfo* previous, QarvFSObjectInfo* folder);
  void newFolder(QarvFSObjectInfo* left, QarvFSObjectInfo* previousFolder, QarvFSObjectInfo* folder);
  // The item of `name` in `folder` (read afresh) when the folder exists; none otherwise.
  static QarvFSObjectRef existingItemIn(QarvFSObjectInfo* folder, const std::string& name);
  void pushContentOfDirectory(QarvFSObjectInfo* left, QarvFSObjectInfo* previous, QarvFSObjectInfo* folder);

  QarvFSObjectRef previousVersion_;
};

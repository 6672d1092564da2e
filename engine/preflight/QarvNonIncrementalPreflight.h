#pragma once
// The comparison of a source tree with a destination that is brought up to date in place
// (backups without versions, clones, restores). Every situation the walk meets is one of twenty
// decisions; each strategy answers every decision with a response from its column of the table
// below, and the building blocks here turn the response into actions.
//
// Ownership, threads and throws: see QarvPreflight. The decisions run on the compare thread,
// except for the root pair, which run() handles on the run thread before it waits.

#include <array>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "QarvPreflight.h"

class QarvObjectActionDeleteDirRight;

enum class QarvPreflightDecision : std::size_t {
  fileHasBeenDeletedFromSource,
  fileHasBeenDeletedFromDest,
  fileHasntBeenChanged,
  fileHasBeenCreatedInSource,
  fileHasBeenCreatedInDest,
  fileHasChangedInSource,
  fileHasChangedInDest,
  directoryHasBeenDeletedFromSource,
  directoryHasBeenDeletedFromDest,
  directoryHasntBeenChanged,
  directoryHasBeenCreatedInSource,
  directoryHasBeenCreatedInDest,
  directoryHasChangedInSource,
  directoryHasChangedInDest,
  attributesOfFileHasChangedInDest,
  attributesOfFileHasChangedInSource,
  attributesOfFileHasChanged,
  attributesOfDirectoryHasChangedInDest,
  attributesOfDirectoryHasChangedInSource,
  attributesOfDirectoryHasChanged,
  count
};

// What a strategy does about one decision.
enum class QarvPreflightResponse {
  none,
  copy,               // copy the source item into the destination folder
  overwrite,          // replace the destination item by the source item
  attributes,         // give the destination item the source item's attributes
  newFolder,          // create the folder, then walk the source folder into it
  deleteFile,         // delete the destination item
  deleteFolder,       // delete the destination folder after everything in it
  descend,            // walk the folder pair
  attributesDescend   // attributes, then walk the pair
};

using QarvPreflightStrategyTable =
    std::array<QarvPreflightResponse, static_cast<std::size_t>(QarvPreflightDecision::count)>;

class QarvNonIncrementalPreflight : public QarvPreflight {
 public:
  using QarvPreflight::QarvPreflight;

  // Starts the threads, handles the two roots, then waits for the walk (for folder roots).
  void run() override;

  // Decides for the situation: left/right are the items, or for an item on one side only, that
  // item and the folder on the other side that would hold its counterpart.
  virtual void decide(QarvPreflightDecision decision, QarvFSObjectInfo* left, QarvFSObjectInfo* right);

 protected:
  // The strategy's column of the decision table.
  virtual const QarvPreflightStrategyTable& strategyTable() const = 0;
  // Whether the strategy may remove destination items the source no longer has. A strategy that
  // may not never removes a destination folder to put a source file in its place.
  virtual bool deletesInDestination() const = 0;

  void browse(BrowseFolderThreadQData& record) override;
  void compare(CompareFolderThreadQData& record) override;

  // The three situations of the walk; each passes its items through the filters first (an item
  // left out throws 13000 or 13002), then decides.
  virtual void preflightForTwoExisitingFiles(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  virtual void preflightForFileOnlyExistingInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* rightFolder);
  virtual void preflightForFileOnlyExistingInDest(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* right);
  virtual void handleConflict(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  // Queues the folder pair; a missing side becomes a virtual empty folder of the other's name.
  void pushFolderPair(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightFolder);
  // The object of `name` inside `folder`; a virtual empty folder when the folder has none.
  static QarvFSObjectRef childOf(QarvFSObjectInfo* folder, const std::string& name);

 private:
  void respond(QarvPreflightResponse response, QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void overwrite(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void newFolder(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightParent);
  void deleteFolder(QarvFSObjectInfo* leftParent, QarvFSObjectInfo* rightFolder);
  // Something in `folder` stays (left out, or not listed): the folder and the folders around it
  // that were planned for deletion stay with it, so their removal does not fail on every run.
  void keepFoldersHolding(const QarvFSObjectInfo* folder);
  void handleRootFolder();
  void handleRootFile();
  // The decisions without the filters, for the roots and after them.
  void compareExistingPair(QarvFSObjectInfo* left, QarvFSObjectInfo* right);
  void decideOnlyInSource(QarvFSObjectInfo* left, QarvFSObjectInfo* rightFolder);

  // The planned deletion of each destination folder, owned by the queue; only read while comparing.
  std::mutex folderDeletionsLock_;
  std::unordered_map<const QarvFSObjectInfo*, QarvObjectActionDeleteDirRight*> folderDeletions_;
};

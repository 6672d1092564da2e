#pragma once
// The actions that make a hard link to an item that already carries the content, so that hard
// links of the source stay hard links where they are copied. left: the item linked to (on the
// side being written); right: the folder that receives the link; the link is named `linkName`,
// or after the left item when none is given.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10320 when the link
// cannot be made (an item already at the name included). Where the file system refuses the link
// itself (see linkRefusedByFileSystem) the item gets a copy of the same content instead.

#include <optional>
#include <string>

#include "QarvObjectAction.h"

class QarvObjectActionCreateHardLinkBase : public QarvObjectAction {
 public:
  QarvObjectActionCreateHardLinkBase(QarvFSObjectInfo* linkSource, QarvFSObjectInfo* folder,
                                     std::optional<std::string> linkName)
      : QarvObjectAction(linkSource, folder), linkName_(std::move(linkName)) {}

  bool shouldCountInStats() const override { return true; }
  std::string copyDisplayedMessage() const override { return "Create hardlink of \"%1$@\" in \"%2$@\""; }

 protected:
  void internalRun() override;
  // Whether `error` from making a link says that this file system, or this file, takes no link
  // here at all (a file at its limit of links, file systems without hard links such as vfat and
  // exFAT, a link across file systems), as opposed to a failure of this one item.
  static bool linkRefusedByFileSystem(const QarvCopyObjectException& error);

 private:
  std::optional<std::string> linkName_;
};

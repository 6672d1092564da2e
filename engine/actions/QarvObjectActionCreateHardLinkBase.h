#pragma once
// The actions that make a hard link to an item that already carries the content, so that hard
// links of the source stay hard links where they are copied. left: the item linked to (on the
// side being written); right: the folder that receives the link; the link is named `linkName`,
// or after the left item when none is given.
//
// Threads and ownership as QarvObjectAction. Throws QarvCopyObjectException 10320 when the link
// cannot be made (an item already at the name included); a file that takes no more links
// (EMLINK) is copied instead.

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

 private:
  std::optional<std::string> linkName_;
};

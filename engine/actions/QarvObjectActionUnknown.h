#pragma once
// Stands for an error or a conflict that the comparison could not settle on a pair of items (a
// failed comparison or listing, a synchronisation conflict). Planned as it is (tag 0) it changes
// nothing and reports its error. The interface may pick one of its possible actions instead (tag
// 1, 2...), which then runs in its place: deleting the item that exists, copying it across,
// updating one side from the other. The possible actions are made the first time the preview
// asks for them, and kept.
//
// Ownership: owns its possible actions. Threads: made on a comparison thread; the preview form is
// built on the message thread while run() happens later on the executor's thread; the list of
// possible actions is made under a lock.
//
// Throws: the constructor throws a fatal error on instead of keeping it; run() throws fatal errors
// of the chosen action on and records the others.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QarvObjectAction.h"

class QarvObjectActionUnknown : public QarvObjectAction {
 public:
  QarvObjectActionUnknown(QarvFSObjectInfo* left, QarvFSObjectInfo* right,
                          std::optional<QarvCopyObjectException> error);
  ~QarvObjectActionUnknown() override;

  // The possible action the user chose, or none while the tag is 0 (or names no possible action).
  QarvObjectAction* trueAction() const;

  int getTypeId() const override;
  std::string copyDisplayedMessage() const override;
  bool shouldCountInStats() const override;
  std::string getActionAttributedStringFileName() const override;
  std::optional<QvActionCounter> itemToUpdateForActionCountByKind() const override;
  PlistDict copyPreviewPropertyListValue() const override;

  // A tag here chooses a possible action; nothing disables the report itself.
  bool isDisabled() const override { return false; }
  // Inside a disabled folder the chosen action is dropped and the error is only reported.
  void disable() override { setSelectedTag(kPlannedTag); }

  void run() override;

 protected:
  // Throws the error the action reports (12000 when it has none).
  void internalRun() override;

 private:
  const std::vector<std::unique_ptr<QarvObjectAction>>& possibleActions() const;
  std::vector<std::unique_ptr<QarvObjectAction>> makePossibleActions() const;
  bool reportsIgnoredItem() const;

  std::optional<QarvCopyObjectException> reportedError_;
  mutable std::once_flag possibleActionsMade_;
  // The actions of tags 1, 2...: tag t is element t - 1.
  mutable std::vector<std::unique_ptr<QarvObjectAction>> possibleActions_;
};

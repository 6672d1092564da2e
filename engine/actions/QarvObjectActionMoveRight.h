#pragma once
// Moves an item on the destination side. Roles as QarvObjectActionMoveBase.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionMoveBase.h"

class QarvObjectActionMoveRight : public QarvObjectActionMoveBase {
 public:
  using QarvObjectActionMoveBase::QarvObjectActionMoveBase;

  int getTypeId() const override { return QarvActionTypeMoveRight; }
  std::string copyDisplayedMessage() const override { return "Moving \"%1$@\" to \"%2$@\""; }
  std::string getActionAttributedStringFileName() const override { return "MoveRight"; }
};

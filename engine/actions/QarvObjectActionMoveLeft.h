#pragma once
// Moves an item on the source side. Roles as QarvObjectActionMoveBase.
//
// Threads and ownership as QarvObjectAction.

#include "QarvObjectActionMoveBase.h"

class QarvObjectActionMoveLeft : public QarvObjectActionMoveBase {
 public:
  using QarvObjectActionMoveBase::QarvObjectActionMoveBase;

  int getTypeId() const override { return QarvActionTypeMoveLeft; }
  std::string copyDisplayedMessage() const override { return "Moving \"%2$@\" to \"%1$@\""; }
  std::string getActionAttributedStringFileName() const override { return "MoveLeft"; }
  bool isToRight() const override { return false; }
};

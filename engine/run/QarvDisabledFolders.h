#pragma once
// Before the copy phase: an action the user disabled on a folder it creates or deletes takes the
// actions on the items inside that folder with it, so nothing is copied into a folder that will
// not be made and nothing is deleted from a folder that is kept.
//
// Threads: the run thread, while nothing else changes the actions' choices. Never throws beyond
// std::bad_alloc.

#include <vector>

class QarvObjectAction;

class QarvDisabledFolders {
 public:
  static void propagate(const std::vector<QarvObjectAction*>& actions);
};

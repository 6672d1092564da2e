#pragma once
// Removing a folder with everything in it through descriptors (openat/unlinkat), never following
// a symbolic link: a link inside is removed as a link, and a folder entry that is a link is not
// entered. A root process clearing a folder another user could change cannot be led to delete
// elsewhere this way.
//
// Stateless; any thread. Throws std::system_error naming the item that could not be listed or
// removed.

#include <string>

class FolderRemoval {
 public:
  // Empties the folder open as `dirFd`; takes ownership of the descriptor. `shownPath` names the
  // folder in errors.
  static void emptyFolder(int dirFd, const std::string& shownPath);
  // Removes the folder `name` of the folder open as `parentFd`, with everything in it. Throws
  // std::system_error with ENOTDIR when `name` is not a folder (a link to one included).
  static void removeFolder(int parentFd, const std::string& name, const std::string& shownPath);
};

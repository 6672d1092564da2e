#pragma once
// Opens a folder that refuses a change for the length of one operation, and closes it again:
// clears its lock flags (immutable, append-only) and, when the running user owns it and its mode
// withholds the owner's write or search permission (a folder copied with mode 0500 or 0444, which
// still has to be filled or emptied), grants those two bits. When the object goes, the mode comes
// back first and the flags last, since a locked folder refuses a change of mode.
//
// Ownership: borrows the folder's handle, which must outlive it. Threads: one thread. Never
// throws: what could not be opened stays as it was and opened() says so.

#include "QarvLocalItemHandle.h"
#include "QarvLocalItemInfo.h"

class QarvLocalFolderAccess {
 public:
  // `info`: the folder's attributes, read just before.
  QarvLocalFolderAccess(const QarvLocalItemHandle& folder, const QarvLocalItemInfo& info);
  ~QarvLocalFolderAccess();
  QarvLocalFolderAccess(const QarvLocalFolderAccess&) = delete;
  QarvLocalFolderAccess& operator=(const QarvLocalFolderAccess&) = delete;

  // Something was changed, so the refused operation is worth another try.
  bool opened() const { return unlocked_ || widened_; }

 private:
  const QarvLocalItemHandle& folder_;
  mode_t mode_;
  unsigned flags_ = 0;
  bool unlocked_ = false;
  bool widened_ = false;
};

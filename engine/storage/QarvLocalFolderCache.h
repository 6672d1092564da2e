#pragma once
// Keeps the folders this thread opened lately open, so that the files of one folder, which a plan
// copies one after another, do not each open their source and destination folders again from
// the roots (a walk of the whole path and four calls per folder). It works only while a Scope
// lives on the thread: the copy executor opens one around the serving of its queue and closes it
// before anything may unmount a volume (the end of the queue, a change of medium), since an open
// folder keeps its volume busy.
//
// A folder is known by its object (address and serial number, so that a new object at the
// address of a gone one is not taken for it). A cached folder stays the folder it was when it was
// opened, as an open descriptor does; every cache forgets everything when this process moves,
// removes or re-binds an item (forgetAll), since that may change which folder an object's names
// lead to. Users share the kept descriptor (no call at all), except a listing, which needs a
// reading position of its own and gets the folder opened afresh through it.
//
// Threads: each thread has its own cache; forgetAll may be called from any thread. Never throws
// beyond std::bad_alloc.

#include <cstdint>

#include "QarvFd.h"

class QarvLocalFolderCache {
 public:
  // While one lives on the thread, folders opened on it are kept (scopes nest).
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // A new serial number for an object that may be cached.
  static std::uint64_t newSerial();
  // What a folder is opened for: calls relative to it, or reading its entries.
  enum class Use { Calls, Listing };

  // Puts the kept folder of object `serial` into `out`: a share of the kept descriptor for calls,
  // a new descriptor with a reading position of its own for a listing. True when there is one
  // (and, for a listing, it could be opened).
  static bool find(std::uint64_t serial, QarvFd& out, Use use);
  // Keeps `folder`, the folder of object `serial`, when a scope is open: it then becomes a share
  // of the kept descriptor.
  static void keep(std::uint64_t serial, QarvFd& folder);
  // Every thread's kept folders no longer count.
  static void forgetAll();
  // Closes this thread's kept folders now.
  static void closeAll();
};

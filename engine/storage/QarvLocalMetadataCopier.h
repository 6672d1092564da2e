#pragma once
// Copies the metadata of one local item onto another, in the order Linux needs: the owner
// first (a change of owner clears file capabilities and set-id bits), then extended attributes
// (those the source no longer has are removed), access control lists, the exact mode and the
// times; the inode flags come last of all, separately,
// because an immutable item refuses every later change, including its rename into place.
// Birth times are never set (Linux cannot).
//
// Ownership: borrows the settings and both handles for one call. Threads: the executor's.
// Never throws: each step is tried and the first failure is answered, naming the side it hit.

#include <sys/types.h>

#include <string>
#include <vector>

#include "QarvFinderInfo.h"
#include "QarvLocalItemHandle.h"
#include "QarvLocalItemInfo.h"
#include "QarvStorageSettings.h"

struct QarvMetadataFailure {
  int err = 0;
  bool onSource = false;
  explicit operator bool() const { return err != 0; }
};

class QarvLocalMetadataCopier {
 public:
  // The inode flags that are copied: immutable, append-only, no-dump, no-atime, synchronous.
  static const unsigned kCopiedFlags;
  // The flags that stop an item from being changed.
  static const unsigned kLockFlags;

  explicit QarvLocalMetadataCopier(const QarvStorageSettings& settings) : settings_(settings) {}

  // Owner, extended attributes, access control lists, mode and times of `source` (described by
  // `info`) onto `destination`. `finderInfo`, when given, replaces the source's Finder
  // information.
  QarvMetadataFailure copyAttributes(const QarvLocalItemHandle& source, const QarvLocalItemInfo& info,
                                     const QarvLocalItemHandle& destination,
                                     const QarvFinderInfo* finderInfo) const;
  // The inode flags of `source` onto `destination`. Refusals for lack of privilege and file
  // systems without flags are not failures.
  QarvMetadataFailure copyFlags(const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination) const;

  // Whether the extended attribute `name` is copied (and compared) under `settings`: every one
  // but the access control lists for root, the "user." ones for anybody else.
  static bool copiesXattr(const std::string& name, const QarvStorageSettings& settings);

  // The file system keeps no such thing (an errno of an attribute, list or flag call).
  static bool isUnsupported(int err);

  // Clears the lock flags of `item`; `previous` receives its flags so they can be put back.
  // 0 when there was nothing to clear.
  static int unlock(const QarvLocalItemHandle& item, unsigned& previous);

 private:
  // The extended attribute names of both items, read before anything is changed; an errno where
  // they could not be read.
  struct Listing {
    std::vector<std::string> source, destination;
    int sourceErr = 0, destinationErr = 0;
    // Whether either item carries (or may carry) the attribute `name`.
    bool eitherCarries(const char* name) const;
  };

  void copyOwner(const QarvLocalItemInfo& info, const QarvLocalItemHandle& destination, QarvMetadataFailure& f) const;
  void copyXattrs(const Listing& listing, const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination,
                  const QarvFinderInfo* finderInfo, QarvMetadataFailure& f) const;
  void copyAcls(const Listing& listing, const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination,
                QarvMetadataFailure& f) const;
  void copyAcl(acl_type_t type, const QarvLocalItemHandle& source, const QarvLocalItemHandle& destination,
               QarvMetadataFailure& f) const;

  const QarvStorageSettings& settings_;
};

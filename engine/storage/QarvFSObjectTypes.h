#pragma once
// Plain values shared by every storage back-end: the state bits of a file-system object, the
// results of comparing two items, the hard-link planning marks and identifiers, and the type
// identifiers by which back-ends recognise one another. No behaviour, no ownership.

#include <compare>
#include <cstdint>

// Bits of QarvFSObjectInfo::flags.
enum : std::uint32_t {
  QarvFSObjectExists = 0x2,    // bound to an existing item whose attributes were read
  QarvFSObjectIsPackage = 0x8  // known to be a package
};

// Result of comparing the receiver ("left", the source side) with its argument ("right", the
// destination side). Values outside this set are treated as conflicts by the preflights.
enum QarvCompareResult : int {
  QarvCompareEqual = 0,
  QarvCompareLeftNewer = 1,
  QarvCompareRightNewer = -1,
  QarvCompareLeftAttributesChanged = 2,
  QarvCompareRightAttributesChanged = -2,
  QarvCompareAttributesChanged = -3,
  QarvCompareIncompatible = -4,
  QarvCompareFailed = 7
};

// The same result seen from the other side: newer and attribute changes swap sides.
constexpr QarvCompareResult QarvCompareResultSwapped(QarvCompareResult r) {
  switch (r) {
    case QarvCompareLeftNewer: return QarvCompareRightNewer;
    case QarvCompareRightNewer: return QarvCompareLeftNewer;
    case QarvCompareLeftAttributesChanged: return QarvCompareRightAttributesChanged;
    case QarvCompareRightAttributesChanged: return QarvCompareLeftAttributesChanged;
    default: return r;
  }
}

// Planning mark used while the hard links of a run are planned.
enum QarvHardLinkFlag : int {
  QarvHardLinkFlagNone = 0,      // no mark (every new object)
  QarvHardLinkFlagPlanning = 1,  // the action for this destination item is being chosen
  QarvHardLinkFlagPlanned = 3    // the action giving this destination item its content is planned
};

// Identifies the stored content of a hard-linked item: the full device and node numbers, so that
// two files on different devices or with inodes equal in their low bits never look linked.
struct QarvHardLinkIdentifier {
  std::uint64_t device = 0;
  std::uint64_t node = 0;

  // Orders by node, then device; callers only rely on equality.
  friend std::strong_ordering operator<=>(const QarvHardLinkIdentifier& a, const QarvHardLinkIdentifier& b) {
    if (auto c = a.node <=> b.node; c != 0) return c;
    return a.device <=> b.device;
  }
  friend bool operator==(const QarvHardLinkIdentifier&, const QarvHardLinkIdentifier&) = default;
};

// Type identifiers answered by getTypeID().
enum QarvFSTypeID : int {
  QarvFSTypeLocal = 0,
  QarvFSTypeOpticalDisc = 1,
  QarvFSTypeDiscItem = 2,
  QarvFSTypeSpotlight = 3,
  QarvFSTypeDatabaseItem = 4,
  QarvFSTypeVirtualEmptyFolder = 5,
  QarvFSTypeFTP = 6,
  QarvFSTypeDiskImageOverFTP = 7
};

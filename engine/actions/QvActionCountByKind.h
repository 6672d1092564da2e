#pragma once
// The eight counters by which actions are counted: copies, deletions, updates and hard links, on
// each side. The run statistics keep one record for actions on files and one for actions on
// folders, for planned, finished and failed actions; an action names the one counter it adds to.
//
// A plain value: copy it freely, mutate it from one thread at a time. Never throws beyond
// std::bad_alloc.

#include <array>
#include <cstddef>
#include <cstdint>

#include "PlistValue.h"

// One counter of the record, in the record's order.
enum class QvActionCounter : std::size_t {
  CopiesToLeft,
  CopiesToRight,
  DeletionsOnLeft,
  DeletionsOnRight,
  UpdatesOnLeft,
  UpdatesOnRight,
  HardLinksOnLeft,
  HardLinksOnRight
};

inline constexpr std::size_t QvActionCounterCount = 8;

struct QvActionCountByKind {
  std::array<std::uint32_t, QvActionCounterCount> counts{};

  std::uint32_t& operator[](QvActionCounter counter) { return counts[static_cast<std::size_t>(counter)]; }
  std::uint32_t operator[](QvActionCounter counter) const { return counts[static_cast<std::size_t>(counter)]; }
  // The sum of the eight counters, wrapping as 32-bit counters do.
  std::uint32_t total() const;

  // {"createdLeft", "createdRight", "deletedLeft", "deletedRight", "updatedLeft", "updatedRight",
  //  "linkedLeft", "linkedRight"}, each a number.
  PlistDict copyPropertyListValue() const;

  friend bool operator==(const QvActionCountByKind&, const QvActionCountByKind&) = default;
};

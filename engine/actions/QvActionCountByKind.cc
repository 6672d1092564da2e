/*
 * Sums the eight counters and writes each one to a property list under a fixed key.
 */
#include "QvActionCountByKind.h"

namespace {

// Keys follow the enum's order, so counter i goes under kKeys[i].
constexpr std::array<const char*, QvActionCounterCount> kKeys = {
    "createdLeft", "createdRight", "deletedLeft", "deletedRight",
    "updatedLeft", "updatedRight", "linkedLeft",  "linkedRight"};

}  // namespace

std::uint32_t QvActionCountByKind::total() const {
  std::uint32_t sum = 0;
  for (std::uint32_t count : counts) sum += count;
  return sum;
}

PlistDict QvActionCountByKind::copyPropertyListValue() const {
  PlistDict dict;
  // Each count is stored as a signed 32-bit number.
  for (std::size_t i = 0; i < QvActionCounterCount; ++i) dict[kKeys[i]] = static_cast<std::int32_t>(counts[i]);
  return dict;
}

/*
 * Builds and decodes the fixed 128-byte record. calculate fills it from one or both sides through
 * fill and the little-endian setters, adds the node numbers, and then overwrites the fields where
 * the sides disagree. fromData and toData move the bytes to and from storage, and
 * recordedAttributes decodes them. Dates go in through stampOf and come out through stamp or
 * absoluteDate, all using the same split of high seconds, low seconds and fraction.
 */
#include "QarvDBInfo.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t k1904ToUnix = 2082844800;    // seconds from 1904-01-01 to 1970-01-01
constexpr std::int64_t k1904To2001 = 3061152000;    // seconds from 1904-01-01 to 2001-01-01
// Largest value of the 48-bit seconds field; stampOf clamps to it and to zero.
constexpr std::int64_t kMaxSeconds = (std::int64_t{1} << 48) - 1;
// Content dates further apart than this count as different when the record is made.
constexpr double kSameContentDate = 2.0;

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

// The sum of two disagreeing values, moved on while it equals either of them, so that the marker
// can never be taken for one side's value.
template <class T>
T sumMarker(T left, T right) {
  // The int sum is cast back to T, so it wraps: bytes 0x80 + 0x7F give 0xFF. At most two steps are
  // ever needed, since only two values are avoided; owners 0 and 1000 sum to 1000, which is moved
  // on to 1001.
  T sum = static_cast<T>(left + right);
  while (sum == left || sum == right) sum = static_cast<T>(sum + 1);
  return sum;
}

}  // namespace

std::uint16_t QarvDBInfo::u16(std::size_t offset) const {
  // Offsets are not checked: offset + 2 (4 or 8 for the wider readers and setters) must stay
  // within the 128 bytes.
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t QarvDBInfo::u32(std::size_t offset) const {
  return static_cast<std::uint32_t>(u16(offset)) | static_cast<std::uint32_t>(u16(offset + 2)) << 16;
}

std::uint64_t QarvDBInfo::u64(std::size_t offset) const {
  return static_cast<std::uint64_t>(u32(offset)) | static_cast<std::uint64_t>(u32(offset + 4)) << 32;
}

void QarvDBInfo::setU16(std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void QarvDBInfo::setU32(std::size_t offset, std::uint32_t value) {
  setU16(offset, static_cast<std::uint16_t>(value));
  setU16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void QarvDBInfo::setU64(std::size_t offset, std::uint64_t value) {
  setU32(offset, static_cast<std::uint32_t>(value));
  setU32(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t QarvDBInfo::stampOf(const timespec& t) {
  // Seconds before 1904 clamp to 0. For {1000, 500000000}: 1000 + 2082844800 = 2082845800 seconds,
  // shifted left by 16, with fraction 500000000 * 65536 / 1e9 = 32768. Nanoseconds below 1/65536 s
  // are dropped.
  const auto since1904 = std::clamp<std::int64_t>(static_cast<std::int64_t>(t.tv_sec) + k1904ToUnix, 0, kMaxSeconds);
  return static_cast<std::uint64_t>(since1904) << 16 | static_cast<std::uint64_t>(t.tv_nsec) * 65536 / 1000000000;
}

std::uint64_t QarvDBInfo::stamp(std::size_t offset) const {
  const std::uint64_t since1904 = static_cast<std::uint64_t>(u16(offset)) << 32 | u32(offset + 2);
  return since1904 << 16 | u16(offset + 6);
}

void QarvDBInfo::setDate(std::size_t offset, const timespec& t) {
  const std::uint64_t value = stampOf(t);
  // Bits 48-63 of the stamp hold the top 16 of the 48-bit seconds, bits 16-47 the low 32, and bits
  // 0-15 the fraction; stamp reassembles the same value.
  setU16(offset, static_cast<std::uint16_t>(value >> 48));
  setU32(offset + 2, static_cast<std::uint32_t>(value >> 16));
  setU16(offset + 6, static_cast<std::uint16_t>(value));
}

double QarvDBInfo::absoluteDate(std::size_t offset) const {
  const auto since1904 = static_cast<std::int64_t>(u16(offset)) << 32 | u32(offset + 2);
  // Content 1000.5 s after 1970 reads as 2082845800 - 3061152000 = -978306200, plus 32768 / 65536
  // = 0.5.
  return static_cast<double>(since1904 - k1904To2001) + u16(offset + 6) / 65536.0;
}

void QarvDBInfo::fill(const Side& side) {
  if (side.creation) setDate(kCreationDate, *side.creation);
  setDate(kContentDate, side.content);
  setDate(kAttributeDate, side.attributes);
  setDate(kAccessDate, side.access);
  // The backup date stays zero: Linux keeps none.
  setU32(kOwner, side.owner);
  setU32(kGroup, side.group);
  bytes[kUserAccess] = side.userAccess;
  setU16(kMode, side.mode);
  std::copy(side.finderInfo.begin(), side.finderInfo.end(), bytes.begin() + kFinderInfo);
  setU64(kDataLogicalSize, side.dataLogicalSize);
  setU64(kDataPhysicalSize, side.dataPhysicalSize);
  setU64(kRsrcLogicalSize, side.rsrcLogicalSize);
  setU64(kRsrcPhysicalSize, side.rsrcPhysicalSize);
}

QarvDBInfo QarvDBInfo::calculate(const Side* left, const Side* right) {
  QarvDBInfo record;
  if (!left && !right) return record;
  if (!left || !right) {
    // One side only: its values, with a content date that matches nothing. The missing side's
    // node is 0, which readers take for "no item there".
    const Side& present = left ? *left : *right;
    record.fill(present);
    // Each half of the seconds drops by one with unsigned wrap: a high part of 0 becomes 0xFFFF
    // and the low part falls by one second. The fraction stays as it was.
    record.setU16(kContentDate, static_cast<std::uint16_t>(record.u16(kContentDate) - 1));
    record.setU32(kContentDate + 2, record.u32(kContentDate + 2) - 1);
    record.setU32(left ? kLeftNode : kRightNode, present.node);
    return record;
  }
  // With both sides present, dates, ids and sizes come from the right side; the left side only
  // adds its node and the markers below.
  record.fill(*right);
  record.setU32(kLeftNode, left->node);
  record.setU32(kRightNode, right->node);
  // Dates exactly 2 s apart still count as the same and keep the right side's date; beyond that,
  // the three parts become 1, 1 and 1.
  if (std::fabs(seconds(left->content) - seconds(right->content)) > kSameContentDate) {
    record.setU16(kContentDate, 1);
    record.setU32(kContentDate + 2, 1);
    record.setU16(kContentDate + 6, 1);
  }
  // One difference among the four replaces all four with markers, equal ones included: a group of
  // 100 on both sides is stored as 200, and an access byte of 0 on both sides as 1.
  if (left->owner != right->owner || left->group != right->group || left->mode != right->mode ||
      left->userAccess != right->userAccess) {
    record.setU32(kOwner, sumMarker(left->owner, right->owner));
    record.setU32(kGroup, sumMarker(left->group, right->group));
    record.setU16(kMode, sumMarker(left->mode, right->mode));
    record.bytes[kUserAccess] = sumMarker(left->userAccess, right->userAccess);
  }
  // Finder bytes are judged one by one; equal bytes keep the right side's value.
  for (std::size_t i = 0; i < left->finderInfo.size(); ++i)
    if (left->finderInfo[i] != right->finderInfo[i])
      record.bytes[kFinderInfo + i] = sumMarker(left->finderInfo[i], right->finderInfo[i]);
  return record;
}

QarvDBInfo QarvDBInfo::fromData(const PlistData& data) {
  QarvDBInfo record;
  std::copy_n(data.begin(), std::min(data.size(), kSize), record.bytes.begin());
  return record;
}

QarvRecordedAttributes QarvDBInfo::recordedAttributes() const {
  QarvRecordedAttributes recorded;
  recorded.modificationDate = absoluteDate(kContentDate);
  recorded.owner = u32(kOwner);
  recorded.group = u32(kGroup);
  recorded.mode = u16(kMode);
  std::copy_n(bytes.begin() + kFinderInfo, sizeof recorded.finderInfo, recorded.finderInfo);
  recorded.rightChangeStamp = stamp(kAttributeDate);
  recorded.leftNode = u32(kLeftNode);
  recorded.rightNode = u32(kRightNode);
  return recorded;
}

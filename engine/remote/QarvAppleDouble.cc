/*
 * Builds and reads the AppleDouble form of an item's Finder information and resource fork.
 * readItem() and readPath() take both from extended attributes and make a companion only when
 * either holds data; the constructor lays out a fixed header with two entries, and read() streams
 * that header followed by the fork from a running position. decode() parses a companion's bytes
 * back into Content, or gives a reason in whyNot.
 */
#include "QarvAppleDouble.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "QarvLocalItemHandle.h"

namespace {

// Appends the low `bytes` bytes of value, most significant first: with bytes 2 the shifts are 8
// then 0.
void putBigEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Reverses putBigEndian for count bytes at `at`; decode checks the size before every read so these
// lie inside `bytes`.
std::uint32_t bigEndianAt(std::string_view bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

constexpr std::size_t kEntryTableStart = 26;
constexpr std::size_t kEntrySize = 12;

}  // namespace

bool QarvAppleDouble::isNeeded(const QarvFinderInfo& finderInfo, std::string_view resourceFork) {
  // An empty fork and all-zero Finder bytes leave nothing worth a companion, and out stays empty.
  if (!resourceFork.empty()) return true;
  for (std::uint8_t b : finderInfo.bytes)
    if (b != 0) return true;
  return false;
}

int QarvAppleDouble::readItem(const QarvLocalItemHandle& item, std::optional<QarvAppleDouble>& out) {
  out.reset();
  // Links carry neither attribute on Linux, and asking through a link would read its target's.
  if (item.isSymbolicLink()) return 0;
  std::vector<char> finderBytes, fork;
  int err = item.getXattr(QarvFinderInfo::kXattrName, finderBytes);
  // A missing attribute, or a file system without them, counts as empty; any other error is
  // returned with out left empty.
  if (err == ENODATA || err == ENOTSUP)
    finderBytes.clear();
  else if (err != 0)
    return err;
  err = item.getXattr(QarvResourceForkXattrName, fork);
  if (err == ENODATA || err == ENOTSUP)
    fork.clear();
  else if (err != 0)
    return err;
  const QarvFinderInfo finderInfo = QarvFinderInfo::fromXattr(finderBytes);
  std::string forkBytes(fork.begin(), fork.end());
  if (isNeeded(finderInfo, forkBytes)) out.emplace(finderInfo, std::move(forkBytes));
  return 0;
}

int QarvAppleDouble::readPath(const std::string& path, std::optional<QarvAppleDouble>& out) {
  out.reset();
  QarvLocalItemHandle item;
  if (const int err = QarvLocalItemHandle::open(AT_FDCWD, path, item); err != 0) return err;
  return readItem(item, out);
}

QarvAppleDouble::QarvAppleDouble(const QarvFinderInfo& finderInfo, std::string resourceFork)
    : resourceFork_(std::move(resourceFork)) {
  putBigEndian(header_, kMagic, 4);
  putBigEndian(header_, kVersion, 4);
  header_.append(16, '\0');
  // Two entries follow; the Finder information starts at 50, the 26 bytes before the entry table
  // plus two 12-byte entries, and is 32 bytes long.
  putBigEndian(header_, 2, 2);
  putBigEndian(header_, kFinderInfoEntry, 4);
  putBigEndian(header_, 50, 4);
  putBigEndian(header_, 32, 4);
  // The fork entry starts at kHeaderSize and spans the fork's current size.
  putBigEndian(header_, kResourceForkEntry, 4);
  putBigEndian(header_, static_cast<std::uint32_t>(kHeaderSize), 4);
  putBigEndian(header_, static_cast<std::uint32_t>(resourceFork_.size()), 4);
  // The extended attribute keeps the Finder information in its on-disk, big-endian order.
  header_.append(reinterpret_cast<const char*>(finderInfo.bytes.data()), finderInfo.bytes.size());
}

std::size_t QarvAppleDouble::read(char* buffer, std::size_t capacity) {
  std::size_t copied = 0;
  // Serves the header, then the fork; e.g. with 4 header bytes left and capacity 10, the first
  // pass copies 4 from the header and the second 6 from the fork.
  while (copied < capacity && position_ < size()) {
    const bool inHeader = position_ < header_.size();
    const std::string& part = inHeader ? header_ : resourceFork_;
    const std::size_t at = inHeader ? position_ : position_ - header_.size();
    const std::size_t n = std::min(capacity - copied, part.size() - at);
    std::memcpy(buffer + copied, part.data() + at, n);
    copied += n;
    position_ += n;
  }
  return copied;
}

std::optional<QarvAppleDouble::Content> QarvAppleDouble::decode(std::string_view bytes, std::string& whyNot) {
  if (bytes.size() < kEntryTableStart) {
    whyNot = "the companion is shorter than its header";
    return std::nullopt;
  }
  if (bigEndianAt(bytes, 0, 4) != kMagic || bigEndianAt(bytes, 4, 4) != kVersion) {
    whyNot = "the companion has no AppleDouble header";
    return std::nullopt;
  }
  // The entry count fixes where data may start: 2 entries give 26 + 24 = 50.
  const std::size_t count = bigEndianAt(bytes, 24, 2);
  const std::size_t dataStart = kEntryTableStart + count * kEntrySize;
  if (dataStart > bytes.size()) {
    whyNot = "the companion's entry table runs past its end";
    return std::nullopt;
  }
  Content content;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kEntryTableStart + i * kEntrySize;
    const std::uint32_t id = bigEndianAt(bytes, at, 4);
    // Offsets and lengths are widened to 64 bits so their sum cannot wrap past the size check.
    const std::uint64_t offset = bigEndianAt(bytes, at + 4, 4);
    const std::uint64_t length = bigEndianAt(bytes, at + 8, 4);
    if (offset < dataStart || offset + length > bytes.size()) {
      whyNot = "an entry of the companion lies outside it";
      return std::nullopt;
    }
    // A second entry with an id already seen rejects the whole companion.
    if (!seen.insert(id).second) {
      whyNot = "the companion holds an entry twice";
      return std::nullopt;
    }
    const std::string_view data = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    // Entries of other ids pass the checks but are skipped.
    if (id == kFinderInfoEntry) {
      // Longer entries carry more after the 32 bytes (extended attributes); only these are read.
      if (data.size() < 32) {
        whyNot = "the companion's Finder information is too short";
        return std::nullopt;
      }
      content.finderInfo = QarvFinderInfo::fromXattr(std::vector<char>(data.begin(), data.begin() + 32));
    } else if (id == kResourceForkEntry) {
      content.resourceFork = std::string(data);
    }
  }
  // An entry that is absent leaves its field of Content as constructed.
  return content;
}

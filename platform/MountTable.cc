/*
 * Reads /proc/self/mountinfo into MountEntry values and answers lookups on them. current() reads
 * the whole file into a string and hands it to parse(), which splits it into lines and has
 * parseLine turn each non-empty line into an entry. parseLine splits on spaces and finds the "-"
 * that ends the variable run of optional fields. Path-like fields are decoded with MountFields,
 * while options are kept raw. entryAt and mountPointsOf scan the parsed vector, whose order is the
 * file's line order.
 */
#include "MountTable.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "MountFields.h"

namespace {

// A run of spaces yields no empty fields, because a field is kept only when end > start.
std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// "id parent major:minor root mountpoint options [optional fields...] - type source superoptions"
MountEntry parseLine(std::string_view line) {
  const std::vector<std::string_view> fields = splitSpaces(line);
  // The optional fields begin at index 6, after the six fixed ones. In a line carrying "master:2
  // shared:7" the separator is at 8, the type at 9 and the source at 10.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The type and source must follow the separator. "27 1 254:0 / / rw -" has 7 fields with the
  // separator at 6, and 8 >= 7 throws.
  if (fields.size() < 6 || separator + 2 >= fields.size())
    throw std::runtime_error("malformed mount table line: " + std::string(line));
  MountEntry entry;
  unsigned major = 0, minor = 0;
  if (std::sscanf(std::string(fields[2]).c_str(), "%u:%u", &major, &minor) != 2)
    throw std::runtime_error("malformed device number in mount table line: " + std::string(line));
  entry.id = std::stoi(std::string(fields[0]));
  entry.parentId = std::stoi(std::string(fields[1]));
  entry.device = makedev(major, minor);
  entry.root = MountFields::decode(fields[3]);
  entry.mountPoint = MountFields::decode(fields[4]);
  // Options stay undecoded; hasOption matches them as written.
  entry.options = std::string(fields[5]);
  entry.fileSystemType = MountFields::decode(fields[separator + 1]);
  entry.source = MountFields::decode(fields[separator + 2]);
  return entry;
}

}  // namespace

bool MountEntry::hasOption(std::string_view option) const { return MountFields::hasOption(options, option); }

MountTable MountTable::current() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read /proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

MountTable MountTable::parse(std::string_view text) {
  MountTable table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) table.entries_.push_back(parseLine(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return table;
}

const MountEntry* MountTable::entryAt(const std::string& mountPoint) const {
  // Searched from the end, so the last line for a mount point wins when several mounts are stacked
  // there.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->mountPoint == mountPoint) return &*it;
  return nullptr;
}

std::vector<std::string> MountTable::mountPointsOf(dev_t device) const {
  std::vector<std::string> points;
  for (const MountEntry& entry : entries_)
    if (entry.device == device && entry.root == "/") points.push_back(entry.mountPoint);
  return points;
}

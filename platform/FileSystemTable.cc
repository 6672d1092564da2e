/*
 * Parses file-system table text line by line into entries, splitting each line on blanks and
 * decoding its first three fields, and answers which declared network share's mount point holds a
 * path. Comment lines, lines with fewer than three fields and entries whose mount point is not
 * absolute are dropped; a line with no options field gets "defaults".
 */
#include "FileSystemTable.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "MountFields.h"

namespace {

// Runs of spaces and tabs separate fields, and leading or trailing blanks yield none: "\t//nas
// /mnt" gives "//nas" and "/mnt", and a blank line gives no fields.
std::vector<std::string_view> splitBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = line.find_first_not_of(" \t");
  while (start != std::string_view::npos) {
    const std::size_t end = line.find_first_of(" \t", start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? end : line.find_first_not_of(" \t", end);
  }
  return fields;
}

// Matches whole components: "/mnt/share" holds "/mnt/share" and "/mnt/share/x" but not
// "/mnt/share2". Reading `path[folder.size()]` stays in range because the equal case is caught
// first, so a prefix match leaves `path` longer than `folder`.
bool holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return path.front() == '/';
  return path == folder || (path.rfind(folder, 0) == 0 && path[folder.size()] == '/');
}

}  // namespace

bool FileSystemTableEntry::hasOption(std::string_view option) const { return MountFields::hasOption(options, option); }

bool FileSystemTableEntry::isNetworkShare() const {
  return type == "cifs" || type == "smb3" || type == "nfs" || type == "nfs4" || type == "fuse.sshfs";
}

bool FileSystemTableEntry::usersMayMount() const { return hasOption("user") || hasOption("users"); }

std::string FileSystemTable::path() {
  // An empty variable counts as unset.
  const char* named = std::getenv("STOVANE_FSTAB");
  return named && *named ? named : "/etc/fstab";
}

FileSystemTable FileSystemTable::read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read the file-system table " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

FileSystemTable FileSystemTable::parse(std::string_view text) {
  FileSystemTable table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const std::vector<std::string_view> fields = splitBlanks(line);
    // The first field is never empty, since splitBlanks yields no empty field, so `front()` is in
    // range. "broken-line" has one field and is skipped.
    if (fields.size() >= 3 && fields[0].front() != '#') {
      FileSystemTableEntry entry{MountFields::decode(fields[0]), MountFields::decode(fields[1]),
                                 MountFields::decode(fields[2]), fields.size() > 3 ? std::string(fields[3]) : "defaults"};
      // A mount point that is not an absolute path ("none", "swap") names no folder.
      if (entry.mountPoint.front() == '/') table.entries_.push_back(std::move(entry));
    }
    // A last line without a line feed ends the loop here.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return table;
}

// Of the shares that hold `path`, the longest mount point is the deepest one; on a tie, the first
// in the table is kept.
const FileSystemTableEntry* FileSystemTable::networkShareHolding(const std::string& path) const {
  const FileSystemTableEntry* found = nullptr;
  for (const FileSystemTableEntry& entry : entries_)
    if (entry.isNetworkShare() && holds(entry.mountPoint, path) &&
        (!found || entry.mountPoint.size() > found->mountPoint.size()))
      found = &entry;
  return found;
}

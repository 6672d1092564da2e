/*
 * Reads one item's metadata lazily for query tests. Size and dates come from a single statx on the
 * name relative to the open folder, cached after the first try whether or not it worked. Type and
 * kind come from the shared type table, with the type cached. Tags and comment come from extended
 * attributes read through the folder's /proc descriptor path, parsed and cached. Any field the
 * file system leaves out of the statx mask reads as absent.
 */
#include "QarvMDEntry.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>

#include "QarvTypeTable.h"

namespace {

double seconds(const struct statx_timestamp& time) {
  // Whole seconds plus nanoseconds as a fraction: 5 s and 500000000 ns give 5.5.
  return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9;
}

// Strips only spaces and tabs; an all-blank piece gives "", which tags() then drops.
std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

const struct statx* QarvMDEntry::status() {
  if (!statusRead_) {
    // Set before the call, so a failed statx is not retried and every later accessor answers
    // absent.
    statusRead_ = true;
    struct statx found {};
    const std::string name(name_);
    // The item is measured itself, not what a link points to, and an automount point is not
    // triggered.
    if (::statx(folderFd_, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME, &found) == 0)
      status_ = found;
  }
  return status_ ? &*status_ : nullptr;
}

std::optional<std::uint64_t> QarvMDEntry::size() {
  const struct statx* found = status();
  if (!found || !(found->stx_mask & STATX_SIZE)) return std::nullopt;
  return found->stx_size;
}

std::optional<double> QarvMDEntry::modificationDate() {
  const struct statx* found = status();
  if (!found || !(found->stx_mask & STATX_MTIME)) return std::nullopt;
  return seconds(found->stx_mtime);
}

std::optional<double> QarvMDEntry::creationDate() {
  const struct statx* found = status();
  // A file system that keeps no birth time leaves STATX_BTIME out of the mask, so the date is
  // absent rather than zero.
  if (!found || !(found->stx_mask & STATX_BTIME)) return std::nullopt;
  return seconds(found->stx_btime);
}

std::optional<double> QarvMDEntry::lastUsedDate() {
  const struct statx* found = status();
  if (!found || !(found->stx_mask & STATX_ATIME)) return std::nullopt;
  return seconds(found->stx_atime);
}

const std::string& QarvMDEntry::contentType() {
  if (!contentType_)
    contentType_ = QarvTypeTable::shared().typeOfEntry(name_, type_ == Type::SymbolicLink, type_ == Type::Folder);
  return *contentType_;
}

std::vector<std::string> QarvMDEntry::contentTypeTree() { return QarvTypeTable::shared().typeTree(contentType()); }

std::string QarvMDEntry::kind() {
  const QarvTypeTable& table = QarvTypeTable::shared();
  const std::string& type = contentType();
  // Checked in order and the first ancestor the type conforms to wins, so folders and links are
  // named before any content kind.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"public.folder", "Folder"},         {"public.symlink", "Alias"},     {QarvTypeApplication, "Application"},
      {QarvTypeImage, "Image"},            {QarvTypeMovie, "Movie"},        {QarvTypeAudio, "Audio"},
      {QarvTypePDF, "PDF Document"},       {QarvTypeText, "Text"},          {"public.disk-image", "Disk Image"},
      {"public.archive", "Archive"}};
  for (const auto& [ancestor, word] : kKinds)
    if (table.conformsTo(type, ancestor)) return word;
  return "Document";
}

std::optional<std::string> QarvMDEntry::extendedAttribute(const char* attribute) const {
  // Through the open folder, so that a long path needs no resolving; the item itself is not followed.
  const std::string where = "/proc/self/fd/" + std::to_string(folderFd_) + "/" + std::string(name_);
  // A 256-byte first guess saves the size query for short values.
  std::string value(256, '\0');
  for (;;) {
    const ssize_t n = ::lgetxattr(where.c_str(), attribute, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    // Only ERANGE, a buffer too small, is retried; a missing attribute or any other error reads as
    // absent.
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed = ::lgetxattr(where.c_str(), attribute, nullptr, 0);
    if (needed < 0) return std::nullopt;
    // The loop goes round again because the value may grow between the size query and the next
    // read.
    value.resize(static_cast<std::size_t>(needed) + 1);
  }
}

const std::vector<std::string>& QarvMDEntry::tags() {
  if (!tags_) {
    // Emplaced before reading, so an absent or unreadable attribute still caches as an empty list.
    tags_.emplace();
    if (auto text = extendedAttribute("user.xdg.tags")) {
      std::string_view rest = *text;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        // "Work, Red" gives "Work" and "Red"; ",," yields nothing between the commas.
        std::string tag = trimmed(rest.substr(0, comma));
        if (!tag.empty()) tags_->push_back(std::move(tag));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return *tags_;
}

const std::optional<std::string>& QarvMDEntry::comment() {
  // The outer optional records that the read was done, so an absent comment is not read twice.
  if (!comment_) comment_ = extendedAttribute("user.xdg.comment");
  return *comment_;
}

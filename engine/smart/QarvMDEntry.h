#pragma once
// One item met by the walk of a smart folder's scopes, as a query sees it: its name, path and kind
// from the folder listing, and the rest (size, dates, tags, comment) read only when a query asks for
// them, at most once. Dates are seconds since 1970-01-01 UTC.
//
// Borrows the open folder and the strings it is made with; lives for one test of one item on the
// walking thread. Never throws beyond std::bad_alloc; an attribute that cannot be read is absent.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QarvMDEntry {
 public:
  enum class Type { File, Folder, SymbolicLink, Other };

  QarvMDEntry(int folderFd, std::string_view name, std::string_view path, Type type)
      : folderFd_(folderFd), name_(name), path_(path), type_(type) {}

  std::string_view name() const { return name_; }
  std::string_view path() const { return path_; }
  Type type() const { return type_; }

  std::optional<std::uint64_t> size();
  std::optional<double> modificationDate();
  std::optional<double> creationDate();
  std::optional<double> lastUsedDate();
  // The type identifier of the item (by extension, or its kind of item), and it with its ancestors.
  const std::string& contentType();
  std::vector<std::string> contentTypeTree();
  // A word for the kind of item: "Folder", "Alias", "Application", "Image", "Movie", "Audio",
  // "PDF Document", "Text", "Archive", "Disk Image" or "Document".
  std::string kind();
  // The tags in "user.xdg.tags" (comma-separated) and the comment in "user.xdg.comment".
  const std::vector<std::string>& tags();
  const std::optional<std::string>& comment();

 private:
  const struct statx* status();
  std::optional<std::string> extendedAttribute(const char* attribute) const;

  int folderFd_;
  std::string_view name_;
  std::string_view path_;
  Type type_;
  std::optional<struct statx> status_;
  bool statusRead_ = false;
  std::optional<std::string> contentType_;
  std::optional<std::vector<std::string>> tags_;
  std::optional<std::optional<std::string>> comment_;
};

#pragma once
// Tells the copy executor that the medium holding an item is not in the drive, so it can ask for
// it. Holds the medium's UUID (may be none). Thrown by value on the run thread by the read-only
// destination database and caught there by the copy executor; throws nothing itself.

#include <exception>
#include <optional>
#include <string>

class QarvDatabaseNotMountedException : public std::exception {
 public:
  explicit QarvDatabaseNotMountedException(std::optional<std::string> mediaUUID);

  const std::optional<std::string>& copyMediaUUID() const { return mediaUUID_; }
  // "medium <UUID> is not mounted", or "medium (unknown) is not mounted".
  const char* what() const noexcept override { return whatText_.c_str(); }

 private:
  std::optional<std::string> mediaUUID_;
  std::string whatText_;
};

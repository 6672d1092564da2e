#pragma once
// The one failure type of the engine: an error number (QarvErrorNumber.h), optionally an
// operating-system error (domain and code) and an information dictionary. Thrown by value and
// caught by reference; numbers below 10000 end the run, the others only the current item.
// Made and thrown on any thread, then owned by the one handler that catches it. Nothing here
// throws beyond std::bad_alloc. copyError() needs no lock: the texts behind QarvError are
// immutable tables.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvError.h"
#include "QarvErrorNumber.h"

class QarvCopyObjectException : public std::exception {
 public:
  // When itemURL is given, info (or a new dictionary) gets it under QarvErrorFailingURLStringKey.
  explicit QarvCopyObjectException(int number, std::optional<std::string> domain = std::nullopt, int osError = 0,
                                   std::optional<PlistDict> info = std::nullopt,
                                   std::optional<std::string> itemURL = std::nullopt);

  // An FTP or SFTP failure: info is {"FTP Result": the server's reply text}.
  static QarvCopyObjectException withFTPReply(int number, std::string domain, int osError, std::string replyText);
  // A stream failure: stream domain 1 is POSIX, 2 an OS status, any other a custom status; the
  // code is kept as the OS error.
  static QarvCopyObjectException fromStreamError(int number, long streamDomain, std::int32_t streamCode);
  // A failed system call: POSIX domain, the errno value, and the item's URL when known.
  static QarvCopyObjectException posix(int number, int errnoValue,
                                       std::optional<std::string> itemURL = std::nullopt);

  // "error N: description [domain code: text] item URL", for logs.
  const char* what() const noexcept override;

  bool isFatal() const { return QarvErrorNumberIsFatal(errorNumber_); }
  QarvErrorNumber getQarvErrorCode() const { return errorNumber_; }
  // True when the item was written and only something around it failed.
  bool doesNotMeansThatItemIsNotCopied() const;
  std::int32_t getOSErrorCode() const { return osError_; }
  const std::optional<std::string>& getErrorDomain() const { return errorDomain_; }
  const std::optional<PlistDict>& getInfoDict() const { return info_; }

  // Sets key in the information dictionary, creating it when there is none; other keys stay.
  void addItemToDict(const std::string& key, PlistValue value);

  // The error the user sees: the information (or an empty dictionary) and, when a domain is set,
  // the underlying QarvOSError with the OS error code, even when that code is 0.
  QarvError copyError() const;
  // The server's reply text of an FTP or SFTP failure, when there is one.
  std::optional<std::string> copyFTPError() const;

 private:
  const PlistValue* infoValue(const char* key) const;

  QarvErrorNumber errorNumber_;
  std::optional<std::string> errorDomain_;
  std::int32_t osError_;
  std::optional<PlistDict> info_;
  mutable std::string whatText_;  // built on the first what(); only the owning handler calls it
};

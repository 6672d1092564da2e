/*
 * Builds the engine's single failure value from an error number, an optional OS error domain and
 * code, and an optional information dictionary. The static helpers only fill these fields in for
 * FTP replies, stream errors and failed system calls. what() composes a log line on first use and
 * caches it, and addItemToDict clears that cache. copyError turns the value into the QarvError the
 * user sees and leaves the exception unchanged.
 */
#include "QarvCopyObjectException.h"

#include <utility>

#include "QarvErrorConstants.h"
#include "QarvOSError.h"

QarvCopyObjectException::QarvCopyObjectException(int number, std::optional<std::string> domain, int osError,
                                                 std::optional<PlistDict> info, std::optional<std::string> itemURL)
    : errorNumber_(number), errorDomain_(std::move(domain)), osError_(osError), info_(std::move(info)) {
  // The URL goes through addItemToDict, so it merges into a given dictionary or creates a one-key
  // one, and it replaces any failing-URL entry already there.
  if (itemURL) addItemToDict(QarvErrorFailingURLStringKey, std::move(*itemURL));
}

QarvCopyObjectException QarvCopyObjectException::withFTPReply(int number, std::string domain, int osError,
                                                              std::string replyText) {
  return QarvCopyObjectException(number, std::move(domain), osError, PlistDict{{QarvFTPResultKey, std::move(replyText)}});
}

QarvCopyObjectException QarvCopyObjectException::fromStreamError(int number, long streamDomain,
                                                                 std::int32_t streamCode) {
  // Stream domain 1 gives POSIX and 2 gives OS status; any other value, including 0 or a negative
  // one, gives the custom domain. For example (10300, 1, -42) gives the POSIX domain with code -42
  // and no information dictionary.
  const char* domain = streamDomain == 2   ? QarvNSOSStatusErrorDomain
                       : streamDomain == 1 ? QarvNSPOSIXErrorDomain
                                           : QarvStreamErrorCustomDomain;
  return QarvCopyObjectException(number, domain, streamCode);
}

QarvCopyObjectException QarvCopyObjectException::posix(int number, int errnoValue,
                                                       std::optional<std::string> itemURL) {
  return QarvCopyObjectException(number, QarvNSPOSIXErrorDomain, errnoValue, std::nullopt, std::move(itemURL));
}

const char* QarvCopyObjectException::what() const noexcept {
  // A built text always starts with "error ", so an empty cache can only mean it has not been
  // built yet or was cleared by addItemToDict.
  if (!whatText_.empty()) return whatText_.c_str();
  // what() is noexcept, so an allocation failure while composing is caught here and a fixed
  // literal is returned instead.
  try {
    whatText_ = "error " + std::to_string(errorNumber_) + ": " +
                QarvError::errorWithNumber(errorNumber_).localizedDescription();
    if (errorDomain_)
      whatText_ += " [" + QarvOSError(*errorDomain_, osError_).localizedDescription() + ", " + *errorDomain_ + "]";
    // Only a string under the URL key is appended; a value of any other type is left out of the
    // text.
    if (const PlistValue* url = infoValue(QarvErrorFailingURLStringKey); url && url->isString())
      whatText_ += " item " + url->string();
  } catch (...) {
    return "QarvCopyObjectException (no memory for its text)";
  }
  return whatText_.c_str();
}

bool QarvCopyObjectException::doesNotMeansThatItemIsNotCopied() const {
  // Only these two numbers count the item as written; every other number, fatal ones included,
  // means it was not copied.
  return errorNumber_ == QarvErrorAttributesNotCopied || errorNumber_ == QarvErrorRemoteHardLinkUnsupported;
}

void QarvCopyObjectException::addItemToDict(const std::string& key, PlistValue value) {
  if (!info_) info_.emplace();
  (*info_)[key] = std::move(value);
  // Clearing the cache makes the next what() rebuild the text with the new key.
  whatText_.clear();
}

QarvError QarvCopyObjectException::copyError() const {
  // Works on a copy, so the exception's own dictionary never gains the underlying-error key.
  PlistDict userInfo = info_.value_or(PlistDict{});
  // Only the presence of a domain decides this, so an OS code of 0 still yields an underlying
  // error.
  if (errorDomain_) userInfo[QarvUnderlyingErrorKey] = QarvOSError::errorWithDomain(*errorDomain_, osError_).toPlist();
  return QarvError::errorWithNumber(errorNumber_, std::move(userInfo));
}

std::optional<std::string> QarvCopyObjectException::copyFTPError() const {
  const PlistValue* reply = infoValue(QarvFTPResultKey);
  // A reply stored as a non-string value is treated like a missing one.
  return reply && reply->isString() ? std::optional(reply->string()) : std::nullopt;
}

const PlistValue* QarvCopyObjectException::infoValue(const char* key) const {
  if (!info_) return nullptr;
  auto found = info_->find(key);
  return found == info_->end() ? nullptr : &found->second;
}

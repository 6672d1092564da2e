#include "QarvPendingAlert.h"

#include <sys/random.h>

#include <cstdio>

#include "QarvPublishableValue.h"

QarvPendingAlert::QarvPendingAlert(QarvErrorNumber number, PlistDict info)
    : error_(QarvError::errorWithNumber(number, std::move(info))), uuid_(newUUID()) {}

void QarvPendingAlert::setCallback(Callback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

QarvAlertResult QarvPendingAlert::wait(std::chrono::nanoseconds realWait, PlistDate shownDeadline) {
  std::unique_lock lock(mutex_);
  endDate_ = shownDeadline;
  answered_.wait_for(lock, realWait, [this] { return result_.has_value(); });
  endDate_.reset();
  if (!result_) result_ = QarvAlertResultTimedOut;
  return *result_;
}

bool QarvPendingAlert::answer(QarvAlertResult result) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    result_ = result;
    callback = std::move(callback_);
  }
  answered_.notify_all();
  if (callback) callback(result);
  return true;
}

PlistDict QarvPendingAlert::copyPropertyListValue() const {
  PlistDict dict{{"errorData", QarvPublishableValue::make(error_.toPlist())}, {"uuid", uuid_}};
  std::lock_guard lock(mutex_);
  if (endDate_) dict["endDate"] = *endDate_;
  return dict;
}

// A random (version 4) UUID in its usual printed form.
std::string QarvPendingAlert::newUUID() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

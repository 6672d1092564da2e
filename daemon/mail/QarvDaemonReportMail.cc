/*
 * Builds a finished run's report mail and sends it with the owner's stored connection settings,
 * wiping the opened password afterwards whatever the result.
 */
#include "QarvDaemonReportMail.h"

#include <unistd.h>

#include <climits>

#include "QarvDaemonMailSettings.h"
#include "QarvLocalizedString.h"
#include "QarvScriptExecution.h"
#include "SystemLog.h"
#include "UxMailSender.h"

namespace {

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The size passed leaves the last byte of the zero-filled buffer untouched, so the name stays
  // terminated even when gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

QarvDaemonReportMail::QarvDaemonReportMail(std::string stateFolder) : stateFolder_(std::move(stateFolder)) {}

PlistDict QarvDaemonReportMail::messageAttributes(const QarvScriptExecution& record) {
  PlistArray body{record.exportInFormat(1)};
  const std::string html = record.exportInFormat(0);
  // The HTML goes in as data, which UxMailBody::fromPlist turns into the text/html part named
  // htmlContent.html; an empty export leaves a text-only body.
  if (!html.empty()) body.emplace_back(PlistData(html.begin(), html.end()));
  return {{"Subject", QarvReplaceApplicationNameInString("[QvApplicationName] - " + record.scriptName() + " on " +
                                                         computerName())},
          {"Body", std::move(body)},
          {"Content Type", "multipart/alternative"}};
}

int QarvDaemonReportMail::send(const QarvScriptExecution& record, const PlistDict& userEntry, uid_t owner) const {
  std::string why;
  std::optional<PlistDict> attributes = QarvDaemonMailSettings(stateFolder_).attributesFor(userEntry, owner, why);
  // Without attributes no connection is tried; the result is kNoHostOrDomain and the log carries
  // why from attributesFor instead of describeResult.
  int result = UxMailSender::kNoHostOrDomain;
  if (attributes) {
    // Message keys overwrite any same-named key taken from the settings.
    for (auto& [key, value] : messageAttributes(record)) (*attributes)[key] = std::move(value);
    result = UxMailSender::sendMailWithAttributes(&*attributes);
    QarvDaemonMailSettings::wipePassword(*attributes);
  }
  if (result != UxMailSender::kSent)
    SystemLog::write("Cannot send log email (" + std::to_string(result) + ": " +
                     (attributes ? UxMailSender::describeResult(result) : why) + ")");
  return result;
}

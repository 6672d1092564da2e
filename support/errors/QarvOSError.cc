#include "QarvOSError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "QarvErrorConstants.h"

namespace {

using CodeText = std::pair<std::int64_t, const char*>;

// Status codes the storage layer reports in the OS status domain.
constexpr std::array<CodeText, 8> kStatusTexts{{
    {-34, "The disk is full"},
    {-35, "No such volume"},
    {-43, "File not found"},
    {-45, "The item is locked"},
    {-48, "An item with this name already exists"},
    {-1407, "Not a folder"},
    {-5000, "Access denied"},
    {4002, "The operation was cancelled"},
}};

// Result codes of the transfer library used by the FTP and SFTP back-end, and the one status the
// back-end adds for a command that cannot be turned into UTF-8.
constexpr std::array<CodeText, 17> kTransferTexts{{
    {-5003, "The command cannot be converted to UTF-8"},
    {6, "The server's name cannot be resolved"},
    {7, "Cannot connect to the server"},
    {9, "The server denied access"},
    {19, "The server cannot send the file"},
    {21, "The server refused a command"},
    {23, "The local file cannot be written"},
    {25, "The server refused the upload"},
    {26, "The local file cannot be read"},
    {28, "The connection timed out"},
    {35, "The secure connection cannot be set up"},
    {55, "Sending data to the server failed"},
    {56, "Receiving data from the server failed"},
    {60, "The server's certificate cannot be verified"},
    {67, "The login was refused"},
    {78, "The remote file does not exist"},
    {79, "The SSH session failed"},
}};

const char* textFor(const auto& table, std::int64_t code) {
  auto found = std::find_if(table.begin(), table.end(), [&](const CodeText& entry) { return entry.first == code; });
  return found == table.end() ? nullptr : found->second;
}

std::string posixText(std::int64_t code) {
  char buffer[256];
  // The GNU variant may return a static string instead of filling the buffer.
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

std::string withText(const char* text, const std::string& where) {
  return text ? std::string(text) + " (" + where + ")" : where;
}

}  // namespace

QarvOSError::QarvOSError(std::string domain, std::int64_t code, PlistDict userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

QarvOSError QarvOSError::errorWithDomain(std::string domain, std::int64_t code, PlistDict userInfo) {
  return QarvOSError(std::move(domain), code, std::move(userInfo));
}

std::string QarvOSError::localizedDescription() const {
  const std::string number = std::to_string(code_);
  if (domain_ == QarvNSPOSIXErrorDomain) return posixText(code_) + " (POSIX error " + number + ")";
  if (domain_ == QarvNSOSStatusErrorDomain) return withText(textFor(kStatusTexts, code_), "OS status " + number);
  if (domain_ == QarvFTPEngineErrorDomain)
    return withText(textFor(kTransferTexts, code_), "FTP/SFTP error " + number);
  if (domain_ == QarvStreamErrorCustomDomain) return "Stream error " + number;
  return domain_ + " error " + number;
}

PlistValue QarvOSError::toPlist() const {
  PlistDict plist{{"$class", QarvOSErrorClassName}, {"domain", domain_}, {"code", code_}};
  if (!userInfo_.empty()) plist["userInfo"] = userInfo_;
  return plist;
}

QarvOSError QarvOSError::fromPlist(const PlistValue& value) {
  if (value.get("$class", PlistValue()).stringOr("") != QarvOSErrorClassName)
    throw PlistError("underlying error: not a dictionary of class QarvOSError");
  const PlistValue* domain = value.find("domain");
  const PlistValue* code = value.find("code");
  if (!domain || !domain->isString() || !code || !code->isInteger())
    throw PlistError("underlying error: needs a string \"domain\" and an integer \"code\"");
  const PlistValue* userInfo = value.find("userInfo");
  if (userInfo && !userInfo->isDict()) throw PlistError("underlying error: \"userInfo\" is not a dictionary");
  return QarvOSError(domain->string(), code->integer(), userInfo ? userInfo->dict() : PlistDict{});
}

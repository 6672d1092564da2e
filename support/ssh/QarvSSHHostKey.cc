#include "QarvSSHHostKey.h"

#include "QarvBase64.h"
#include "QarvDigest.h"

std::optional<QarvSSHHostKey> QarvSSHHostKey::fromBlob(std::string_view blob) {
  // The blob starts with the algorithm name as an SSH string: a 32-bit big-endian length, then the bytes.
  if (blob.size() < 4) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t length = (std::size_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  if (length == 0 || length > 64 || blob.size() < 4 + length) return std::nullopt;
  return QarvSSHHostKey(std::string(blob.substr(4, length)), std::string(blob));
}

std::optional<QarvSSHHostKey> QarvSSHHostKey::fromText(std::string_view type, std::string_view base64) {
  std::optional<std::string> blob = QarvBase64::decode(base64);
  if (!blob) return std::nullopt;
  std::optional<QarvSSHHostKey> key = fromBlob(*blob);
  if (!key || key->type() != type) return std::nullopt;
  return key;
}

std::string QarvSSHHostKey::base64() const { return QarvBase64::encode(blob_); }

std::string QarvSSHHostKey::fingerprint() const {
  std::string text = QarvBase64::encode(QarvDigest::sha256(blob_));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

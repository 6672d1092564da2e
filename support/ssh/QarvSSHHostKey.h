#pragma once
// One SSH host key: its algorithm name ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...) and its
// public-key blob as the server sends it. Plain value; any thread. Does not throw.

#include <optional>
#include <string>
#include <string_view>

class QarvSSHHostKey {
 public:
  QarvSSHHostKey(std::string type, std::string blob) : type_(std::move(type)), blob_(std::move(blob)) {}

  // The key of a known-hosts or ssh-keyscan line's last two fields; none when the text is not base64
  // or the blob does not begin with the same algorithm name (a key pasted under the wrong type).
  static std::optional<QarvSSHHostKey> fromText(std::string_view type, std::string_view base64);

  // The key of a blob as a server sends it, its type read from the blob; none for a malformed blob.
  static std::optional<QarvSSHHostKey> fromBlob(std::string_view blob);

  const std::string& type() const { return type_; }
  const std::string& blob() const { return blob_; }
  std::string base64() const;
  // "SHA256:" and the unpadded base64 of the blob's SHA-256, the form people compare with ssh's output.
  std::string fingerprint() const;

  bool operator==(const QarvSSHHostKey& other) const { return type_ == other.type_ && blob_ == other.blob_; }

 private:
  std::string type_;
  std::string blob_;
};

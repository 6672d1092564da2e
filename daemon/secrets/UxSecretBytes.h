#pragma once
// Bytes that must not outlive their use (a mail password, an encryption key): wiped when the object
// is destroyed or wipe() is called. Copies are wiped by their own destructor. Any thread; one owner.

#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

class UxSecretBytes {
 public:
  UxSecretBytes() = default;
  explicit UxSecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  UxSecretBytes(const UxSecretBytes& other) : bytes_(other.bytes_) {}
  UxSecretBytes& operator=(const UxSecretBytes& other) {
    if (this != &other) {
      wipe();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  UxSecretBytes(UxSecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  UxSecretBytes& operator=(UxSecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  ~UxSecretBytes() { wipe(); }

  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  std::string_view view() const { return bytes_; }
  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

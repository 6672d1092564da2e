/*
 * Seals and opens mail passwords with AES-256-GCM under a 32-byte key kept in the state folder.
 * key() reads the file on every call and creates it only when seal asks, so open never makes a key
 * and throws instead when none exists. Each blob carries its own random nonce, and the owner's uid
 * enters as associated data, so the tag verifies only for the same uid.
 */
#include "UxMailPasswordVault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "AtomicFile.h"

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;
constexpr unsigned char kVersion = 1;

// Serialises the check-and-create in key() within the process, so two threads sealing at once
// cannot both write a fresh key.
std::mutex& keyCreation() {
  static std::mutex mutex;
  return mutex;
}

// Not stored in the blob: open rebuilds it from the uid it is asked for, so a different uid fails
// the tag check. For uid 1000 it is mailSettings:1000.
std::string associatedData(uid_t owner) { return "mailSettings:" + std::to_string(owner); }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

UxMailPasswordVault::UxMailPasswordVault(std::string stateFolder) : stateFolder_(std::move(stateFolder)) {}

UxSecretBytes UxMailPasswordVault::key(bool create) const {
  std::lock_guard lock(keyCreation());
  const std::string path = keyFile();
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    // Any lstat failure other than a missing file is an error, and so is a missing file for open,
    // since a new key could open no existing blob.
    if (errno != ENOENT || !create) throw std::runtime_error("mail password key " + path + ": " + std::strerror(errno));
    UxSecretBytes fresh(std::string(kKeyLength, '\0'));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(fresh.bytes().data())), kKeyLength) != 1)
      throw std::runtime_error("no randomness for the mail password key");
    AtomicFile::write(path, fresh.view(), 0600);
    return fresh;
  }
  // A key others could read, or one not the daemon's own, protects nothing.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throw std::runtime_error("mail password key " + path + " is not a private file of the daemon; not used");
  // Reading one byte more than the key length lets an overlong file show up as the wrong length
  // instead of being cut silently.
  UxSecretBytes stored(AtomicFile::read(path, kKeyLength + 1));
  if (stored.size() != kKeyLength) throw std::runtime_error("mail password key " + path + " has the wrong length");
  return stored;
}

PlistData UxMailPasswordVault::seal(const UxSecretBytes& password, uid_t owner) const {
  const UxSecretBytes secret = key(true);
  // Layout: version, nonce, cipher text as long as the password (GCM adds no padding), tag; a
  // 10-byte password gives 1 + 12 + 10 + 16 = 39 bytes.
  PlistData sealed(1 + kNonceLength + password.size() + kTagLength);
  sealed[0] = kVersion;
  unsigned char* nonce = sealed.data() + 1;
  unsigned char* cipherText = nonce + kNonceLength;
  if (RAND_bytes(nonce, kNonceLength) != 1) throw std::runtime_error("no randomness to seal a mail password");
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const std::string aad = associatedData(owner);
  int length = 0;
  int finalLength = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(secret.bytes().data()),
                         nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), cipherText, &length,
                        reinterpret_cast<const unsigned char*>(password.bytes().data()),
                        static_cast<int>(password.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, cipherText + password.size()) == 1;
  if (!ok) throw std::runtime_error("cannot seal a mail password");
  return sealed;
}

std::optional<UxSecretBytes> UxMailPasswordVault::open(const PlistData& sealed, uid_t owner) const {
  // Size and version are checked before key(false), so a malformed blob answers nothing without
  // touching the key file; 29 bytes is the shortest blob, an empty password.
  if (sealed.size() < 1 + kNonceLength + kTagLength || sealed[0] != kVersion) return std::nullopt;
  const UxSecretBytes secret = key(false);
  const unsigned char* nonce = sealed.data() + 1;
  const unsigned char* cipherText = nonce + kNonceLength;
  const std::size_t textLength = sealed.size() - 1 - kNonceLength - kTagLength;
  UxSecretBytes plain(std::string(textLength, '\0'));
  unsigned char* out = reinterpret_cast<unsigned char*>(const_cast<char*>(plain.bytes().data()));
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const std::string aad = associatedData(owner);
  unsigned char tag[kTagLength];
  std::memcpy(tag, cipherText + textLength, kTagLength);
  int length = 0;
  int finalLength = 0;
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(secret.bytes().data()),
                         nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length, cipherText, static_cast<int>(textLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

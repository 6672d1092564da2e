/*
 * Seals and opens secrets with AES-256-GCM under a key file kept per use, binding the purpose and
 * the owner's uid into each blob as associated data. seal() and open() each get the key through
 * key(), which makes the file on the first seal but never on an open, and checks that an existing
 * file is a regular file of the effective user with no group or other permission bits. The blob is
 * built in one buffer of version byte, nonce, cipher text and tag, so each part is written in
 * place at its offset. The key is held in a local UxSecretBytes and wiped when the call returns.
 */
#include "UxSecretVault.h"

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

// 32 bytes is an AES-256 key and 12 bytes is the GCM nonce length set explicitly below; for
// example, a 10-byte secret seals to 1 + 12 + 10 + 16 = 39 bytes.
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;
// Written as the first byte of every blob; open() refuses any other value before it reads the key.
constexpr unsigned char kVersion = 1;

// A function-local static shared by every vault in the process; it makes the check-then-create in
// key() one step, so two threads sealing at once cannot each write a different fresh key.
std::mutex& keyCreation() {
  static std::mutex mutex;
  return mutex;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// The mail key's name and purpose predate the script secrets; they stay as they are so that the
// passwords sealed under them still open.
UxSecretVault UxSecretVault::forMail(const std::string& stateFolder) {
  return UxSecretVault(stateFolder + "/mail.key", "mailSettings");
}

UxSecretVault UxSecretVault::forScripts(const std::string& stateFolder) {
  return UxSecretVault(stateFolder + "/scripts.key", "scriptCredentials");
}

UxSecretVault::UxSecretVault(std::string keyFile, std::string purpose)
    : keyFile_(std::move(keyFile)), purpose_(std::move(purpose)) {}

// Only seal() passes create as true; when open() finds no key file it throws rather than making a
// key.
UxSecretBytes UxSecretVault::key(bool create) const {
  std::lock_guard lock(keyCreation());
  const std::string& path = keyFile_;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at the path fails the regular-file check
  // below instead of being read through.
  if (lstat(path.c_str(), &st) != 0) {
    // Any error other than a missing file, or a missing file when create is false, throws with the
    // errno text.
    if (errno != ENOENT || !create) throw std::runtime_error("secret key " + path + ": " + std::strerror(errno));
    UxSecretBytes fresh(std::string(kKeyLength, '\0'));
    // The random bytes go straight into the string's buffer, which the constructor sized to 32
    // zero bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(fresh.bytes().data())), kKeyLength) != 1)
      throw std::runtime_error("no randomness for the secret key " + path);
    // Written with mode 0600 so the next call passes the ownership and permission check; the new
    // key is returned without reading the file back.
    AtomicFile::write(path, fresh.view(), 0600);
    return fresh;
  }
  // A key others could read, or one not the daemon's own, protects nothing.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throw std::runtime_error("secret key " + path + " is not a private file of the daemon; not used");
  // Asking for one byte more than a key lets the length check below catch a file that is too long.
  UxSecretBytes stored(AtomicFile::read(path, kKeyLength + 1));
  if (stored.size() != kKeyLength) throw std::runtime_error("secret key " + path + " has the wrong length");
  return stored;
}

// Layout: sealed[0] is the version, bytes 1 to 12 are the nonce, then the cipher text (GCM adds no
// padding, so it is as long as the secret), then the 16-byte tag. Each call draws a fresh nonce,
// so the same secret sealed twice gives different blobs.
PlistData UxSecretVault::seal(const UxSecretBytes& secret, uid_t owner) const {
  const UxSecretBytes sealingKey = key(true);
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(sealingKey.bytes().data());
  PlistData sealed(1 + kNonceLength + secret.size() + kTagLength);
  sealed[0] = kVersion;
  unsigned char* nonce = sealed.data() + 1;
  unsigned char* cipherText = nonce + kNonceLength;
  if (RAND_bytes(nonce, kNonceLength) != 1) throw std::runtime_error("no randomness to seal a secret");
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // For example, the mail vault and uid 1000 authenticate "mailSettings:1000", so opening the blob
  // with uid 1001 or under "scriptCredentials" fails the tag check.
  const std::string aad = associatedData(owner);
  int length = 0;
  int finalLength = 0;
  // Chained with && so that the first failing step skips the rest; the nonce length must be set
  // after the cipher is chosen and before the key and nonce are given.
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, keyBytes, nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), cipherText, &length,
                        reinterpret_cast<const unsigned char*>(secret.bytes().data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, cipherText + secret.size()) == 1;
  // On any failure the partly filled buffer is discarded and nothing is returned.
  if (!ok) throw std::runtime_error("cannot seal a secret with " + keyFile_);
  return sealed;
}

// A blob shorter than 29 bytes, or with another version byte, gives nullopt without touching the
// key; a missing or unsafe key file still throws.
std::optional<UxSecretBytes> UxSecretVault::open(const PlistData& sealed, uid_t owner) const {
  if (sealed.size() < 1 + kNonceLength + kTagLength || sealed[0] != kVersion) return std::nullopt;
  const UxSecretBytes sealingKey = key(false);
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(sealingKey.bytes().data());
  const unsigned char* nonce = sealed.data() + 1;
  const unsigned char* cipherText = nonce + kNonceLength;
  // For example, a 39-byte blob holds 39 - 29 = 10 bytes of cipher text.
  const std::size_t textLength = sealed.size() - 1 - kNonceLength - kTagLength;
  UxSecretBytes plain(std::string(textLength, '\0'));
  unsigned char* out = reinterpret_cast<unsigned char*>(const_cast<char*>(plain.bytes().data()));
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const std::string aad = associatedData(owner);
  unsigned char tag[kTagLength];
  // The tag is copied out because the ctrl call takes a writable pointer, while sealed is const.
  std::memcpy(tag, cipherText + textLength, kTagLength);
  int length = 0;
  int finalLength = 0;
  // DecryptFinal checks the tag, so tampering, another owner, another purpose or another key all
  // end as nullopt, and plain is wiped when it goes out of scope.
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, keyBytes, nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length, cipherText, static_cast<int>(textLength)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

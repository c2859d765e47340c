#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/base/descriptor_io.h"
#include "common/base/unique_fd.h"
#include "common/files/replace_file.h"
#include "platform/local_data.h"

namespace pelmo::platform {

namespace {

using Key = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

constexpr std::string_view kKeyFileName = "local-secret.key";

// The launcher's fixed secret, bound into every blob as associated data so
// that blobs of another program using the same key are refused. It is not
// the key and nothing is derived from it.
constexpr std::string_view kLocalEntropy = "pelmo-ruvo:launcher-local:v1.key";
static_assert(kLocalEntropy.size() == 32);

// Blob: magic, version, nonce, ciphertext with its tag. The header is
// authenticated with the entropy.
constexpr std::array<std::uint8_t, 4> kMagic = {'P', 'R', 'L', 'P'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

std::array<std::uint8_t, kHeaderSize + kLocalEntropy.size()> associated_data() {
  std::array<std::uint8_t, kHeaderSize + kLocalEntropy.size()> ad{};
  std::memcpy(ad.data(), kMagic.data(), kMagic.size());
  ad[kMagic.size()] = kVersion;
  std::memcpy(ad.data() + kHeaderSize, kLocalEntropy.data(), kLocalEntropy.size());
  return ad;
}

bool owned_by_user_only(const struct stat& st, mode_t mode) {
  return st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode;
}

// The key folder, created 0700 when missing; false when it exists in any
// other form (not a folder, another owner, open to others).
bool ensure_key_folder(const std::string& folder, bool create) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return false;
    if (!create_private_folder(folder) || ::lstat(folder.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && owned_by_user_only(st, 0700);
}

bool read_key(const std::string& path, Key& key) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_user_only(st, 0600) ||
      st.st_size != static_cast<off_t>(key.size())) {
    return false;
  }
  auto got = read_at(fd.get(), key.data(), key.size(), 0);
  return got && *got == key.size();
}

// A new key is written whole to a private temporary file and then linked to
// its name, which fails if another launcher got there first: no reader ever
// sees a partial key, and of two racing launchers both end up with the one
// key that was linked.
bool create_key(const std::string& path) {
  Key key;
  randombytes_buf(key.data(), key.size());
  std::string temp =
      path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    sodium_memzero(key.data(), key.size());
    return false;
  }
  bool ok = ::fchmod(fd.get(), 0600) == 0 &&
            write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()),
                                                 key.size())) == 0 &&
            ::fsync(fd.get()) == 0;
  sodium_memzero(key.data(), key.size());
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  // The documents sealed with the key reach the disk with their own folder;
  // the key's name must be there first.
  if (ok) files::sync_parent_folder(path);
  return ok;
}

bool load_key(bool create, Key& key) {
  if (sodium_init() < 0) return false;
  auto folder = local_key_folder();
  if (!folder || !ensure_key_folder(*folder, create)) return false;
  std::string path = join_path(*folder, kKeyFileName);
  if (read_key(path, key)) return true;
  if (!create || errno != ENOENT) return false;
  return create_key(path) && read_key(path, key);
}

Unexpected<AppError> protect_failed() { return unexpected(app_error_without_code(kProtectFailed)); }
Unexpected<AppError> unprotect_failed() {
  return unexpected(app_error_without_code(kUnprotectFailed));
}

}  // namespace

std::optional<std::string> local_key_folder() {
  if (const char* v = std::getenv("PELMO_KEY_DIR"); v && v[0] != '\0') return std::string(v);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return join_path(xdg, "pelmo-ruvo-keys");
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return join_path(home, ".config/pelmo-ruvo-keys");
  }
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> protect_local_data(std::span<const std::uint8_t> payload) {
  Key key;
  if (!load_key(true, key)) return protect_failed();
  auto ad = associated_data();
  std::vector<std::uint8_t> blob(kHeaderSize + kNonceSize + payload.size() + kTagSize);
  std::memcpy(blob.data(), ad.data(), kHeaderSize);
  std::uint8_t* nonce = blob.data() + kHeaderSize;
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written, payload.data(),
                                                      payload.size(), ad.data(), ad.size(), nullptr,
                                                      nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return protect_failed();
  return blob;
}

Result<std::vector<std::uint8_t>> unprotect_local_data(
    std::span<const std::uint8_t> protected_bytes) {
  auto ad = associated_data();
  if (protected_bytes.size() < kHeaderSize + kNonceSize + kTagSize ||
      std::memcmp(protected_bytes.data(), ad.data(), kHeaderSize) != 0) {
    return unprotect_failed();
  }
  Key key;
  if (!load_key(false, key)) return unprotect_failed();
  const std::uint8_t* nonce = protected_bytes.data() + kHeaderSize;
  const std::uint8_t* cipher = nonce + kNonceSize;
  std::size_t cipher_size = protected_bytes.size() - kHeaderSize - kNonceSize;
  std::vector<std::uint8_t> payload(cipher_size - kTagSize);
  unsigned long long got = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      payload.data(), &got, nullptr, cipher, cipher_size, ad.data(), ad.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return unprotect_failed();
  payload.resize(static_cast<std::size_t>(got));
  return payload;
}

}  // namespace pelmo::platform

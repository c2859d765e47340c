/*
 * Decides whether an installer was signed by the configured signer, and builds the trailer that
 * makes one pass. The path overload opens the file and hands its descriptor to the other overload,
 * which runs the cheap checks of file type, size, magic and key before it hashes the content. The
 * first step that fails decides the reason returned. installer_signature_trailer has to keep the
 * same layout and the same multi-part signing calls, or its output would be rejected here.
 */
#include "platform/trust_verification.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/unique_fd.h"

namespace pelmo::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

InstallerTrustFailure failure(InstallerTrust reason, std::string detail = {}) {
  return InstallerTrustFailure{reason, std::move(detail)};
}

// Reads exactly `size` bytes at `offset`: 0, or the error number (EIO for a
// file that ends first).
int read_exactly_at(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  auto got = read_at(fd, out, size, offset);
  if (!got) return got.error();
  return *got == size ? 0 : EIO;
}

}  // namespace

std::optional<InstallerSignerKey> parse_installer_signer(std::string_view hex) {
  if (hex.size() != 2 * kInstallerSignerKeyBytes) return std::nullopt;
  InstallerSignerKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high digit comes first: "a7" gives 10 * 16 + 7 = 167.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

Expected<Unit, InstallerTrustFailure> verify_installer_signature(
    const std::string& path, const std::optional<InstallerSignerKey>& signer) {
  if (!signer) return unexpected(failure(InstallerTrust::kNoSignerConfigured));
  // With O_NOFOLLOW the open fails when the last path component is a symbolic link, which is then
  // reported as kUnreadable.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return unexpected(failure(InstallerTrust::kUnreadable, os_error_text(errno)));
  return verify_installer_signature(fd.get(), signer);
}

Expected<Unit, InstallerTrustFailure> verify_installer_signature(
    int fd, const std::optional<InstallerSignerKey>& signer) {
  if (!signer) return unexpected(failure(InstallerTrust::kNoSignerConfigured));
  if (sodium_init() < 0)
    return unexpected(failure(InstallerTrust::kUnreadable, "libsodium is not available"));
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return unexpected(failure(InstallerTrust::kUnreadable, os_error_text(errno)));
  // The trailer is located from st_size, which gives the length of the content only for a regular
  // file.
  if (!S_ISREG(st.st_mode))
    return unexpected(failure(InstallerTrust::kUnreadable, os_error_text(EINVAL)));
  auto size = static_cast<std::size_t>(st.st_size);
  if (size < kInstallerTrailerBytes) return unexpected(failure(InstallerTrust::kUnsigned));

  // The size check above keeps this subtraction from wrapping. The trailer takes 64 + 32 + 16 =
  // 112 bytes, so a 1000-byte file has 888 bytes of content, its key at 952 and its magic at 984.
  // A file of exactly 112 bytes has empty content, and its signature must cover zero bytes.
  std::size_t content_size = size - kInstallerTrailerBytes;
  std::array<std::uint8_t, kInstallerTrailerBytes> trailer{};
  if (int error = read_exactly_at(fd, trailer.data(), trailer.size(), content_size)) {
    return unexpected(failure(InstallerTrust::kUnreadable, os_error_text(error)));
  }
  const std::uint8_t* signature = trailer.data();
  const std::uint8_t* key = signature + kInstallerSignatureBytes;
  const std::uint8_t* magic = key + kInstallerSignerKeyBytes;
  if (std::string_view(reinterpret_cast<const char*>(magic), kInstallerSignatureMagic.size()) !=
      kInstallerSignatureMagic) {
    return unexpected(failure(InstallerTrust::kUnsigned));
  }
  // The key in the file only tells another signer from a bad signature; the verification below
  // uses the configured key.
  if (!std::equal(signer->begin(), signer->end(), key))
    return unexpected(failure(InstallerTrust::kOtherSigner));

  crypto_sign_state state;
  crypto_sign_init(&state);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  // Content of 150000 bytes is hashed as 65536, 65536 and 18928. A file that shrinks meanwhile
  // gives a short read and ends as kUnreadable.
  for (std::size_t done = 0; done < content_size;) {
    std::size_t piece = std::min(buffer.size(), content_size - done);
    if (int error = read_exactly_at(fd, buffer.data(), piece, done)) {
      return unexpected(failure(InstallerTrust::kUnreadable, os_error_text(error)));
    }
    crypto_sign_update(&state, buffer.data(), piece);
    done += piece;
  }
  if (crypto_sign_final_verify(&state, signature, signer->data()) != 0) {
    return unexpected(failure(InstallerTrust::kBadSignature));
  }
  return Unit{};
}

std::string installer_signature_trailer(std::string_view content,
                                        const std::array<std::uint8_t, 32>& signer_seed) {
  // An empty result means that libsodium could not start, so callers need to check for it before
  // appending.
  if (sodium_init() < 0) return {};
  std::uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(public_key, secret_key, signer_seed.data());
  crypto_sign_state state;
  crypto_sign_init(&state);
  crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
  std::uint8_t signature[crypto_sign_BYTES];
  crypto_sign_final_create(&state, signature, nullptr, secret_key);
  // The secret key is wiped as soon as the signature exists; the caller's seed is left as it was.
  sodium_memzero(secret_key, sizeof secret_key);
  std::string trailer(reinterpret_cast<const char*>(signature), sizeof signature);
  trailer.append(reinterpret_cast<const char*>(public_key), sizeof public_key);
  trailer.append(kInstallerSignatureMagic);
  return trailer;
}

}  // namespace pelmo::platform

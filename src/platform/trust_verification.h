// The check that a downloaded launcher installer comes from the launcher's
// publisher before it is run. Windows verifies the installer's Authenticode
// signature; here the installer carries a signature trailer of our own at
// its very end:
//
//   [content ...][signature: 64 bytes][signer public key: 32 bytes][magic: 16 bytes]
//
// The signature is Ed25519ph (libsodium's multi-part Ed25519, so the file is
// checked in pieces and never read into memory whole) over every byte before
// the trailer. A file passes only when the trailer is there, names exactly
// the configured signer and its signature verifies. An installer that is a
// shell script stays runnable with the trailer appended: it ends with an
// explicit exit before the trailer's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/expected.h"

namespace pelmo::platform {

inline constexpr std::string_view kInstallerSignatureMagic = "PELMO-RUVO-SIG1\n";
inline constexpr std::size_t kInstallerSignatureBytes = 64;
inline constexpr std::size_t kInstallerSignerKeyBytes = 32;
inline constexpr std::size_t kInstallerTrailerBytes =
    kInstallerSignatureBytes + kInstallerSignerKeyBytes + kInstallerSignatureMagic.size();

using InstallerSignerKey = std::array<std::uint8_t, kInstallerSignerKeyBytes>;

// Why a file failed the check, for the player's message.
enum class InstallerTrust {
  kNoSignerConfigured,
  kUnreadable,
  kUnsigned,
  kOtherSigner,
  kBadSignature,
};

struct InstallerTrustFailure {
  InstallerTrust reason;
  std::string detail;  // the system's text when unreadable
};

// The signer as 64 hexadecimal digits (either case); none when the text is
// empty or is not such a key, which leaves no signer configured.
std::optional<InstallerSignerKey> parse_installer_signer(std::string_view hex);

// Checks the file at `path` against the configured signer (none: every file
// fails). Reads the file through one descriptor and follows no final link.
Expected<Unit, InstallerTrustFailure> verify_installer_signature(
    const std::string& path, const std::optional<InstallerSignerKey>& signer);
// The same check of the regular file open at `fd`, so that the caller can
// go on to use the very file it checked.
Expected<Unit, InstallerTrustFailure> verify_installer_signature(
    int fd, const std::optional<InstallerSignerKey>& signer);

// The trailer that makes `content` pass for the signer of this 32-byte
// Ed25519 seed. For the development service and tests, which hold the
// development signer's seed; the launcher itself never signs.
std::string installer_signature_trailer(std::string_view content,
                                        const std::array<std::uint8_t, 32>& signer_seed);

}  // namespace pelmo::platform

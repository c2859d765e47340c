// Protection of small secrets for the current user, standing in for the
// Windows data protection interface: authenticated encryption
// (XChaCha20-Poly1305) under a random 32-byte key of the user's that lives
// outside the launcher's data folder, with the launcher's fixed secret bound
// in as associated data.
//
// The key folder is $PELMO_KEY_DIR when set, else pelmo-ruvo-keys in the
// user's configuration folder ($XDG_CONFIG_HOME when absolute, else
// ~/.config). It must be a folder of the user's with mode 0700, and the key
// file in it a regular file of the user's with mode 0600; anything else is
// refused rather than used. Nothing ever prompts.
//
// Every failure, whatever its cause, is one of the two fixed errors below
// (no code): callers pass them on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/app_error.h"

namespace pelmo::platform {

inline constexpr std::string_view kProtectFailed =
    "Windows could not protect the launcher secret on this machine.";
inline constexpr std::string_view kUnprotectFailed =
    "Windows could not unlock the launcher secret on this machine.";

// Creates the key on first use.
Result<std::vector<std::uint8_t>> protect_local_data(std::span<const std::uint8_t> payload);

// Never creates a key: without one nothing can have been protected.
Result<std::vector<std::uint8_t>> unprotect_local_data(
    std::span<const std::uint8_t> protected_bytes);

// Where the key is kept; none when neither the override nor a home folder is
// known.
std::optional<std::string> local_key_folder();

}  // namespace pelmo::platform

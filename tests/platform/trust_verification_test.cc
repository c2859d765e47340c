// The installer signature check: only an intact file of the configured
// signer passes.
#include "platform/trust_verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pelmo::platform {
namespace {

using test::TempDir;

// The bytes not listed are zero. All that matters is that the two seeds differ, so that they stand
// for two different signers.
constexpr std::array<std::uint8_t, 32> kSeedA{1, 2, 3};
constexpr std::array<std::uint8_t, 32> kSeedB{9, 9, 9};

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the bytes are on disk before the path is returned. An existing file of that name is
// replaced.
std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Takes the public key out of a trailer made with the seed. The signature comes first in the
// trailer and the key follows it, so the copy starts kInstallerSignatureBytes in. The signed
// content does not matter for the key, hence the empty one.
InstallerSignerKey signer_of(const std::array<std::uint8_t, 32>& seed) {
  std::string trailer = installer_signature_trailer("", seed);
  InstallerSignerKey key{};
  std::copy_n(trailer.begin() + kInstallerSignatureBytes, kInstallerSignerKeyBytes, key.begin());
  return key;
}

TEST(InstallerTrust, OnlyTheConfiguredSignersIntactFilePasses) {
  TempDir dir;
  const std::string content = "#!/bin/sh\nexit 0\n";
  std::string good = content + installer_signature_trailer(content, kSeedA);
  // Index 3 is the 'b' of "#!/bin/sh". The change falls in the content and leaves the trailer
  // whole, so only the signature can reveal it.
  std::string changed = good;
  changed[3] = 'X';
  // The magic ends the trailer and so the file. With its last byte changed, the trailer is no
  // longer recognised and the file counts as unsigned, not as badly signed.
  std::string bad_magic = good;
  bad_magic.back() = '?';
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<InstallerSignerKey> signer;
    // Empty when the file is expected to pass.
    std::optional<InstallerTrust> failure;
  };
  const std::vector<Case> cases = {
      {"good", good, signer_of(kSeedA), std::nullopt},
      {"empty content signed", installer_signature_trailer("", kSeedA), signer_of(kSeedA),
       std::nullopt},
      {"no trailer", content, signer_of(kSeedA), InstallerTrust::kUnsigned},
      {"empty file", "", signer_of(kSeedA), InstallerTrust::kUnsigned},
      {"bad magic", bad_magic, signer_of(kSeedA), InstallerTrust::kUnsigned},
      {"other signer", good, signer_of(kSeedB), InstallerTrust::kOtherSigner},
      {"changed byte", changed, signer_of(kSeedA), InstallerTrust::kBadSignature},
      {"no signer configured", good, std::nullopt, InstallerTrust::kNoSignerConfigured},
  };
  for (const Case& c : cases) {
    auto r = verify_installer_signature(write(dir, "f", c.bytes), c.signer);
    if (!c.failure) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().reason, *c.failure) << c.name;
    }
  }
  // A file that cannot be opened has its own reason, unlike the empty file above, which can be
  // read and is merely unsigned.
  auto missing = verify_installer_signature(dir.file("none"), signer_of(kSeedA));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, InstallerTrust::kUnreadable);
}

// Exactly 64 digits in either letter case are accepted. One digit more, one fewer, a letter past f
// and the empty text are all refused.
TEST(InstallerTrust, ASignerIsSixtyFourHexDigits) {
  std::string hex(64, 'a');
  EXPECT_TRUE(parse_installer_signer(hex));
  EXPECT_TRUE(parse_installer_signer(std::string(64, 'F')));
  EXPECT_FALSE(parse_installer_signer(""));
  EXPECT_FALSE(parse_installer_signer(std::string(64, 'g')));
  EXPECT_FALSE(parse_installer_signer(hex + "a"));
  EXPECT_FALSE(parse_installer_signer(hex.substr(1)));
}

}  // namespace
}  // namespace pelmo::platform

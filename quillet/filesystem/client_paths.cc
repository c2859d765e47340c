/*
 * Decides how client paths compare and which of them are left alone. Nearly every test first
 * brings its text to key form and then looks it up in the fixed lists below, so those lists have
 * to match that form. The rest names a client folder or a release for the cache, and makes raw
 * file names showable.
 */
#include "quillet/filesystem/client_paths.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "common/base/text.h"

namespace pelmo::quillet {

namespace {

// Besides the programs (files::kProgramFileKeys).
constexpr std::string_view kImplicitExclusionNames[] = {"Data/guild_emblem.xml", "log.txt"};
constexpr std::string_view kProtectedRootFiles[] = {"pub.key",
                                                    "log.txt",
                                                    "chat.log",
                                                    "system.cfg",
                                                    "clientinfo1223465.ini",
                                                    "systemoptiongraphics.cfg"};
// The protected files that may still be repaired when missing; the other entries of
// kProtectedRootFiles get no repair key.
constexpr std::string_view kRestorableProtectedFiles[] = {"pub.key", "system.cfg",
                                                          "systemoptiongraphics.cfg"};
constexpr std::string_view kWorkspaceFolder = ".pelmo-updater";
constexpr std::string_view kGuildEmblemFile = "data/guild_emblem.xml";
constexpr std::string_view kGuildEmblemPrefix = "textures/guildemblem/";

// A key cut to the span equals none of the names and begins with each
// prefix exactly when the whole key does (the workspace's with the '/' after
// it).
template <std::size_t N>
constexpr bool all_shorter_than_span(const std::string_view (&names)[N]) {
  for (auto name : names) {
    // Strictly shorter: a name of exactly the span's length would also equal a longer key cut to
    // it.
    if (name.size() >= kImplicitExclusionSpan) return false;
  }
  return true;
}
// Adding a name that is too long stops the build here. The workspace name is 14 bytes and is
// counted as 15, for the '/' that is_implicitly_excluded_key looks at after it.
static_assert(all_shorter_than_span(files::kProgramFileKeys) &&
              all_shorter_than_span(kImplicitExclusionNames) &&
              kWorkspaceFolder.size() + 1 < kImplicitExclusionSpan &&
              kGuildEmblemFile.size() < kImplicitExclusionSpan &&
              kGuildEmblemPrefix.size() < kImplicitExclusionSpan);

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  for (auto e : list) {
    if (s == e) return true;
  }
  return false;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::optional<std::string> manifest_relative_path(std::string_view manifest_path) {
  auto relative = files::client_relative_path(manifest_path);
  if (!relative) return std::nullopt;
  return std::move(relative).value();
}

bool is_protected_root_file(std::string_view text) {
  return one_of(normalize_client_path(text), kProtectedRootFiles);
}

bool is_implicitly_excluded(std::string_view text) {
  return is_implicitly_excluded_key(normalize_client_path(text));
}

bool is_implicitly_excluded_key(std::string_view key) {
  // Built once, on the first call, and without a manifest's own exclusions. KeySet's transparent
  // ordering lets the key be looked up without making a string of it.
  static const KeySet kExclusionNameKeys = build_exclusion_keys({});
  // The '/' test keeps neighbours apart: ".pelmo-updater" and ".pelmo-updater/x" are excluded,
  // ".pelmo-updater2" is not.
  if (key == kWorkspaceFolder ||
      (key.size() > kWorkspaceFolder.size() && key.starts_with(kWorkspaceFolder) &&
       key[kWorkspaceFolder.size()] == '/')) {
    return true;
  }
  if (key == kGuildEmblemFile || key.starts_with(kGuildEmblemPrefix)) return true;
  return kExclusionNameKeys.contains(key);
}

KeySet build_exclusion_keys(const std::vector<std::string>& excluded_paths) {
  KeySet keys;
  for (auto name : files::kProgramFileKeys) keys.insert(std::string(name));
  // Normalized because the list keeps a capital: "Data/guild_emblem.xml" goes in as
  // "data/guild_emblem.xml". The program names are inserted as they stand, so they must already be
  // keys.
  for (auto name : kImplicitExclusionNames) keys.insert(normalize_client_path(name));
  for (const auto& p : excluded_paths) keys.insert(normalize_client_path(p));
  return keys;
}

// "log.txt" is protected but not restorable and gives none; "pub.key" is both and gives its key. A
// path that is not protected, such as "Data\X.pak", gives "data/x.pak".
std::optional<std::string> repair_if_missing_key(std::string_view text) {
  std::string key = normalize_client_path(text);
  if (one_of(key, kProtectedRootFiles) && !one_of(key, kRestorableProtectedFiles))
    return std::nullopt;
  return key;
}

KeySet collect_repair_if_missing_keys(const std::vector<std::string>& paths) {
  KeySet keys;
  for (const auto& p : paths) {
    // Spellings with the same key collapse into one entry of the set.
    if (auto k = repair_if_missing_key(p)) keys.insert(std::move(*k));
  }
  return keys;
}

std::string canonical_client_dir(const std::string& path) {
  // realpath allocates its result with malloc, so it has to be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return path;
  return std::string(resolved.get());
}

std::string manifest_signature_key(const UpdateManifestDocument& m) {
  return files::manifest_signature_key(m.channel, m.release_version, m.published_at.seconds,
                                       m.signature.signature);
}

}  // namespace pelmo::quillet

#include "common/base/utf8.h"

namespace pelmo::quillet {

std::string display_text(std::string_view bytes) {
  // Text that is already valid is copied whole, without the loop.
  if (utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    std::uint32_t cp;
    std::size_t len = utf8_decode(bytes, cp);
    // A length of 0 marks bytes that do not decode. Dropping just one of them lets decoding resume
    // at the next byte: "a", 0xFF, "b" becomes "a", U+FFFD, "b".
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out += bytes.substr(0, len);
      bytes.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace pelmo::quillet

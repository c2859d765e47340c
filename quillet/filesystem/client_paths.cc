#include "quillet/filesystem/client_paths.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "text.h"

namespace pelmo::quillet {

namespace {

constexpr std::string_view kImplicitExclusionNames[] = {
    "pelmo-ruvo.exe", "quillet.exe", "tools/quillet.exe", "Data/guild_emblem.xml", "log.txt"};
constexpr std::string_view kProtectedRootFiles[] = {
    "pub.key", "log.txt", "chat.log", "system.cfg", "clientinfo1223465.ini",
    "systemoptiongraphics.cfg"};
constexpr std::string_view kRestorableProtectedFiles[] = {"pub.key", "system.cfg",
                                                          "systemoptiongraphics.cfg"};
constexpr std::string_view kWorkspaceFolder = ".pelmo-updater";
constexpr std::string_view kGuildEmblemFile = "data/guild_emblem.xml";
constexpr std::string_view kGuildEmblemPrefix = "textures/guildemblem/";

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Calls fn(piece) for every non-blank piece between '/' and '\'.
template <class Fn>
void for_each_piece(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      std::string_view piece = text.substr(start, i - start);
      if (!is_blank(piece)) fn(piece);
      start = i + 1;
    }
  }
}

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  for (auto e : list) {
    if (s == e) return true;
  }
  return false;
}

bool has_drive(std::string_view piece) {
  return piece.size() >= 2 && piece[1] == ':' &&
         ((piece[0] >= 'A' && piece[0] <= 'Z') || (piece[0] >= 'a' && piece[0] <= 'z'));
}

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string normalize_client_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_piece(text, [&](std::string_view piece) {
    if (!out.empty()) out += '/';
    out += piece;
  });
  lower_ascii(out);
  return out;
}

std::optional<std::string> manifest_relative_path(std::string_view manifest_path) {
  std::string out;
  bool escapes = false;
  for_each_piece(manifest_path, [&](std::string_view piece) {
    if (piece == "." || piece == ".." || has_drive(piece) ||
        piece.find('\0') != std::string_view::npos) {
      escapes = true;
    }
    if (!out.empty()) out += '/';
    out += piece;
  });
  if (escapes || out.empty()) return std::nullopt;
  return out;
}

bool is_protected_root_file(std::string_view text) {
  return one_of(normalize_compare_path(text), kProtectedRootFiles);
}

bool is_implicitly_excluded(std::string_view text) {
  return is_implicitly_excluded_key(normalize_client_path(text));
}

bool is_implicitly_excluded_key(std::string_view key) {
  static const KeySet kExclusionNameKeys = build_exclusion_keys({});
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
  for (auto name : kImplicitExclusionNames) keys.insert(normalize_client_path(name));
  for (const auto& p : excluded_paths) keys.insert(normalize_client_path(p));
  return keys;
}

std::optional<std::string> repair_if_missing_key(std::string_view text) {
  if (is_protected_root_file(text) &&
      !one_of(normalize_compare_path(text), kRestorableProtectedFiles)) {
    return std::nullopt;
  }
  return normalize_client_path(text);
}

KeySet collect_repair_if_missing_keys(const std::vector<std::string>& paths) {
  KeySet keys;
  for (const auto& p : paths) {
    if (auto k = repair_if_missing_key(p)) keys.insert(std::move(*k));
  }
  return keys;
}

std::string canonical_client_dir(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return path;
  return std::string(resolved.get());
}

std::string manifest_signature_key(const UpdateManifestDocument& m) {
  return paths::manifest_signature_key(m.channel, m.release_version, m.published_at.seconds,
                                       m.signature.signature);
}

}  // namespace pelmo::quillet

#include "models/json/utf8.h"

namespace pelmo::quillet {

std::string display_text(std::string_view bytes) {
  if (json::utf8_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    std::uint32_t cp;
    std::size_t len = json::utf8_decode(bytes, cp);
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

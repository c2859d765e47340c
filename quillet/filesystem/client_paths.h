// The text forms in which client paths are compared, the built-in exclusions
// and protected files, and the names that tie a cache to a release and a
// folder. Everything here is a pure function of its text, except
// canonical_client_dir, which asks the file system.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/client_path_forms.h"
#include "quillet/models/manifest.h"

namespace pelmo::quillet {

using KeySet = std::set<std::string, std::less<>>;  // ascending byte order

// Key form: split on '/' and '\', each piece trimmed, blank pieces dropped,
// joined with '/', ASCII letters lower-cased: the file the launcher places
// for the path. Manifest files, the exclusions, the protected files and the
// repair set are all judged on it, by the launcher's very routine.
using files::normalize_client_path;

// Compare form: trimmed, '\' turned into '/', trailing '/' removed, ASCII
// letters lower-cased. Inner and leading separators stay. The launcher
// compares with the very same routine.
using files::normalize_compare_path;

// The manifest path as a relative path on disk: its pieces, trimmed, blank
// ones dropped, in their own spelling, joined with '/' (the file the
// launcher places). None when a piece would lead outside the client folder
// ('.', '..', a drive such as "C:", or a NUL byte): such a file is never
// opened and counts as absent.
std::optional<std::string> manifest_relative_path(std::string_view manifest_path);

// Whether the key form of the text is one of the protected root files.
bool is_protected_root_file(std::string_view text);
bool is_implicitly_excluded(std::string_view text);
// The same for a text already in key form.
bool is_implicitly_excluded_key(std::string_view key);
// The implicit exclusions look at no more than this many first bytes of a
// key: a key cut to them is excluded exactly when the whole key is, so that
// a walk need not put together the whole key of every entry to tell.
inline constexpr std::size_t kImplicitExclusionSpan = 64;

KeySet build_exclusion_keys(const std::vector<std::string>& excluded_paths);
std::optional<std::string> repair_if_missing_key(std::string_view text);
KeySet collect_repair_if_missing_keys(const std::vector<std::string>& paths);

// The folder's canonical absolute form, or the path as passed when the file
// system cannot resolve it. Its text is the client root text.
std::string canonical_client_dir(const std::string& path);

// channel:releaseVersion:publishedAt seconds:signature, each text trimmed.
std::string manifest_signature_key(const UpdateManifestDocument& manifest);

// Whether a text is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace pelmo::quillet

namespace pelmo::quillet {

// A file name or path as UTF-8 text: byte sequences that are not UTF-8 become
// U+FFFD (file names on Linux are bytes).
std::string display_text(std::string_view bytes);

}  // namespace pelmo::quillet

/*
 * Keeps two records on disk, the saved sign-in and the remembered login, through one shared reader
 * and one shared writer. Writing turns the record into JSON, protects those bytes, encodes them as
 * Base64 and wraps the text in a small JSON document that replaces the file. Reading undoes these
 * steps in reverse and also accepts an older, unprotected form under a condition. The two records
 * differ in their type, their input checks and the DocumentTexts passed along.
 */
#include "services/saved_data.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/files/replace_file.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/data_protection.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "services/account_validation.h"
#include "services/stored_files.h"

namespace pelmo::services {

namespace {

// The wording of one document's failures. The saved sign-in's read and
// write failures carry no code; the remembered login's carry one.
struct DocumentTexts {
  // Reading finds the file through resolve_stored_file_for_read, writing through
  // launcher_data_file_path, so the two paths need not be built the same way.
  std::string_view file_name;
  std::optional<std::string_view> load_code;
  std::string_view read_failed;     // + path + ": " + error
  std::string_view decode_failed;   // + path + ": " + error
  std::string_view payload_failed;  // + path + ": " + error
  std::optional<std::string_view> save_code;
  std::string_view no_folder;
  std::string_view folder_failed;  // + folder + ": " + error
  std::string_view write_failed;   // + path + ": " + error
};

// The values are matched to the members by position, and most have the same type, so two swapped
// texts would still compile and only show as a wrong message.
constexpr DocumentTexts kSessionTexts{
    kSavedAuthSessionFile,
    std::nullopt,
    "Failed to read the saved auth session file ",
    "Failed to decode the saved auth session file ",
    "Failed to decode the protected auth session payload from ",
    std::nullopt,
    "LOCALAPPDATA is not available, so the launcher cannot persist the remembered session.",
    "Failed to create the launcher config directory ",
    "Failed to save the remembered auth session to ",
};

constexpr DocumentTexts kLoginTexts{
    kRememberedLoginFile,
    "REMEMBERED_LOGIN_LOAD_FAILED",
    "Failed to read the remembered login file ",
    "Failed to decode the remembered login file ",
    "Failed to decode the protected remembered login payload from ",
    "REMEMBERED_LOGIN_SAVE_FAILED",
    "LOCALAPPDATA is not available, so remembered login credentials cannot be saved.",
    "Failed to create the remembered login directory ",
    "Failed to save remembered login credentials to ",
};

// Clearing has a code for both records, although the saved sign-in's read and write failures have
// none.
constexpr std::string_view kSessionClearCode = "SAVED_AUTH_SESSION_CLEAR_FAILED";
constexpr std::string_view kLoginClearCode = "REMEMBERED_LOGIN_CLEAR_FAILED";

// The prefix brings its own trailing blank: "Failed to read the remembered login file " with path
// "/d/x" and error "denied" gives "Failed to read the remembered login file /d/x: denied".
Unexpected<AppError> failure(std::optional<std::string_view> code, std::string_view prefix,
                             const std::string& path, const std::string& error) {
  std::string message = std::string(prefix) + path + ": " + error;
  return unexpected(
      AppError{std::move(message), code ? std::optional<std::string>(*code) : std::nullopt});
}

// An empty optional means that nothing usable is saved, which is no failure. An error means that a
// file is there but could not be read, unprotected or decoded.
template <class Record>
Result<std::optional<Record>> read_document(const DocumentTexts& t) {
  auto path = resolve_stored_file_for_read(t.file_name);
  if (!path || !platform::is_regular_file(*path)) return std::optional<Record>();
  // Filled in by the read below; it matters only when the text turns out to be the unprotected
  // form.
  files::FileWriters writers;
  auto text = files::read_text_file(*path, files::Links::kFollow, &writers);
  if (!text) return failure(t.load_code, t.read_failed, *path, text.error());
  auto document = json::from_text<ProtectedSavedAuthSessionFile>(*text);
  if (!document) {
    // An older build wrote the record itself, unprotected: nothing but the
    // user can have written it only when nobody else may change the file.
    if (!writers.user_only) return std::optional<Record>();
    // Parses the text already in memory, so the record comes from the same read that `writers`
    // describes. Text that fits neither form is reported with this parse's error.
    auto older = json::from_text<Record>(*text);
    if (!older) return failure(t.load_code, t.decode_failed, *path, older.error());
    return std::optional<Record>(std::move(*older));
  }
  // From here on the wrapper was recognised, so damage is an error and no longer falls back to the
  // older form.
  auto protected_bytes = platform::base64_decode(document->protected_payload_base64);
  if (!protected_bytes)
    return failure(t.load_code, t.payload_failed, *path, protected_bytes.error());
  auto payload = platform::unprotect_local_data(*protected_bytes);
  // This error passes through as it is, without the path or the document's load code.
  PELMO_TRY(payload);
  // Only a view of the unprotected bytes, so `payload` has to outlive the parse.
  std::string_view payload_text(reinterpret_cast<const char*>(payload->data()), payload->size());
  auto record = json::from_text<Record>(payload_text);
  if (!record) return failure(t.load_code, t.payload_failed, *path, record.error());
  return std::optional<Record>(std::move(*record));
}

// The folder is made ready first, and the file is replaced only once the whole document has been
// built, so a failure on the way leaves the earlier file in place.
template <class Record>
Result<Unit> write_document(const DocumentTexts& t, const Record& record) {
  auto path = launcher_data_file_path(t.file_name);
  if (!path) return unexpected(app_error_without_code(t.no_folder));
  if (auto ensured = platform::ensure_private_folder(platform::parent_folder(*path)); !ensured) {
    return failure(t.save_code, t.folder_failed, platform::parent_folder(*path), ensured.error());
  }
  std::string payload = json::to_json(record);
  auto protected_bytes = platform::protect_local_data(
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  PELMO_TRY(protected_bytes);
  // The protected bytes can have any value, which a JSON string cannot hold, hence the Base64.
  std::string document = json::to_json_indented(
      ProtectedSavedAuthSessionFile{platform::base64_encode(*protected_bytes)});
  if (auto written =
          platform::replace_file_atomically(*path, document, platform::FileAccess::kPrivate);
      !written) {
    return failure(t.save_code, t.write_failed, *path, written.error());
  }
  return Unit{};
}

}  // namespace

Result<std::optional<SavedAuthSession>> read_saved_auth_session() {
  return read_document<SavedAuthSession>(kSessionTexts);
}

// The fields are checked even when the session is not to be remembered, so an invalid one is
// refused and leaves the saved file alone.
Result<Unit> write_saved_auth_session(SavedAuthSession session) {
  if (auto r = require_non_blank(session.auth_token, "Auth token"); !r) return r;
  if (auto r = validate_username(session.account.username); !r) return r;
  if (auto r = require_non_blank(session.logged_in_at, "Login timestamp"); !r) return r;
  // Not remembering also removes what an earlier sign-in saved; just skipping the write would
  // bring that one back at the next read.
  if (!session.remembered) return clear_saved_auth_session();
  return write_document(kSessionTexts, session);
}

Result<Unit> clear_saved_auth_session() {
  return clear_stored_file(kSavedAuthSessionFile, kSessionClearCode, "saved auth session");
}

Result<std::optional<RememberedLoginCredentials>> read_remembered_login() {
  return read_document<RememberedLoginCredentials>(kLoginTexts);
}

// Both checks come before the write, so refused credentials leave an earlier saved login in place.
Result<Unit> write_remembered_login(RememberedLoginCredentials credentials) {
  if (auto r = validate_username(credentials.username); !r) return r;
  if (auto r = require_non_blank(credentials.password, "Password"); !r) return r;
  return write_document(kLoginTexts, credentials);
}

Result<Unit> clear_remembered_login() {
  return clear_stored_file(kRememberedLoginFile, kLoginClearCode, "remembered login");
}

}  // namespace pelmo::services

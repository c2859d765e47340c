// The saved sign-in (saved-auth-session.json) and the remembered login
// (remembered-login.json): each record stored as compact JSON, protected for
// the user (platform/data_protection.h), in Base64 inside a one-key JSON
// document. An older file that holds the record's own JSON unprotected is
// still read. Records are stored and given back exactly as the page sent
// them; the checks trim only for their own test.
#pragma once

#include <optional>

#include "models/app_error.h"
#include "models/settings.h"

namespace pelmo::services {

// None when there is no data folder or no document in either folder.
Result<std::optional<SavedAuthSession>> read_saved_auth_session();

// A session not to be remembered is not written: the saved one is cleared.
Result<Unit> write_saved_auth_session(SavedAuthSession session);

Result<Unit> clear_saved_auth_session();

Result<std::optional<RememberedLoginCredentials>> read_remembered_login();

Result<Unit> write_remembered_login(RememberedLoginCredentials credentials);

Result<Unit> clear_remembered_login();

}  // namespace pelmo::services

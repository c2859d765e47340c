// What the launcher keeps for the player between runs: the launcher settings,
// the saved sign-in and the remembered login, and the outer form of the two
// protected files. The page sends and receives each record as it stands; the
// files hold the same JSON (the settings indented, the rest compact).
#pragma once

#include <string>

#include "common/json/record.h"
#include "models/account.h"

namespace pelmo {

// The whole content of launcher-settings.json, and the `settings` argument of
// save_launcher_settings. Texts are kept exactly as read; trimming and the
// language and architecture checks happen when the settings are saved.
struct PersistedLauncherSettings {
  std::string user_id;
  std::string launcher_version;
  std::string game_version;
  std::string device_id;
  std::string language;
  std::string client_architecture;
  std::string game_working_directory;
  bool windows10_mouse_fix_enabled = false;
  bool discord_rich_presence_enabled = true;
  bool developer_mode_enabled = false;

  bool operator==(const PersistedLauncherSettings&) const = default;
};
// Rich presence is the one setting with a default: absent, it reads as on
// (null is still refused), so an array form still needs all ten elements.
PELMO_RECORD(PersistedLauncherSettings, json::field("userId", &Self::user_id),
             json::field("launcherVersion", &Self::launcher_version),
             json::field("gameVersion", &Self::game_version),
             json::field("deviceId", &Self::device_id), json::field("language", &Self::language),
             json::field("clientArchitecture", &Self::client_architecture),
             json::field("gameWorkingDirectory", &Self::game_working_directory),
             json::field("windows10MouseFixEnabled", &Self::windows10_mouse_fix_enabled),
             json::defaulted("discordRichPresenceEnabled", &Self::discord_rich_presence_enabled,
                             true),
             json::field("developerModeEnabled", &Self::developer_mode_enabled))

// The sign-in kept between runs: the protected payload of
// saved-auth-session.json and the `session` argument of its save command.
// `logged_in_at` is the page's own text and is never read as a date, so
// whatever the page stored comes back unchanged.
struct SavedAuthSession {
  std::string auth_token;
  RemoteAuthAccountOutput account;
  bool remembered = false;
  std::string logged_in_at;

  bool operator==(const SavedAuthSession&) const = default;
};
PELMO_RECORD(SavedAuthSession, json::field("authToken", &Self::auth_token),
             json::field("account", &Self::account), json::field("remembered", &Self::remembered),
             json::field("loggedInAt", &Self::logged_in_at))

// The protected payload of remembered-login.json. The password is in clear
// inside the record: the record must only ever be stored protected.
struct RememberedLoginCredentials {
  std::string username;
  std::string password;

  bool operator==(const RememberedLoginCredentials&) const = default;
};
PELMO_RECORD(RememberedLoginCredentials, json::field("username", &Self::username),
             json::field("password", &Self::password))

// The outer form of both protected files: the protected payload as Base64
// text, taken as it stands (decoding it is the storage layer's work).
struct ProtectedSavedAuthSessionFile {
  std::string protected_payload_base64;

  bool operator==(const ProtectedSavedAuthSessionFile&) const = default;
};
PELMO_RECORD(ProtectedSavedAuthSessionFile,
             json::field("protectedPayloadBase64", &Self::protected_payload_base64))

}  // namespace pelmo

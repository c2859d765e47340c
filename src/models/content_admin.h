// The `payload` argument of every content administration command: the
// administrator's credentials, and with them what the command works on. The
// payloads are read only (from the page's parsed argument) and never stored;
// reading checks form only, so blank credentials, identifiers and paths and
// empty lists pass, and each command tests what it needs itself.
#pragma once

#include <string>
#include <vector>

#include "common/json/record.h"
#include "models/content_mutation.h"

namespace pelmo {

// The signed-in administrator: the whole payload of the access query and of
// the administration lists, and the `auth` member of every other payload. The
// service client turns it into request headers; it never goes into a body.
struct LauncherAdminAuthInput {
  std::string auth_token;
  std::string account_username;

  bool operator==(const LauncherAdminAuthInput&) const = default;
};
PELMO_RECORD(LauncherAdminAuthInput, json::field("authToken", &Self::auth_token),
             json::field("accountUsername", &Self::account_username))

// ---- Slides ----

struct LauncherAdminSlideCreateInput {
  LauncherAdminAuthInput auth;
  LauncherSlideMutationInput slide;
};
PELMO_RECORD(LauncherAdminSlideCreateInput, json::field("auth", &Self::auth),
             json::field("slide", &Self::slide))

struct LauncherAdminSlideUpdateInput {
  LauncherAdminAuthInput auth;
  std::string slide_id;
  LauncherSlideMutationInput slide;
};
PELMO_RECORD(LauncherAdminSlideUpdateInput, json::field("auth", &Self::auth),
             json::field("slideId", &Self::slide_id), json::field("slide", &Self::slide))

struct LauncherAdminSlideDeleteInput {
  LauncherAdminAuthInput auth;
  std::string slide_id;
};
PELMO_RECORD(LauncherAdminSlideDeleteInput, json::field("auth", &Self::auth),
             json::field("slideId", &Self::slide_id))

// The identifiers of the whole collection in their new order, as sent
// (duplicates and all); likewise for the other collections.
struct LauncherAdminSlideReorderInput {
  LauncherAdminAuthInput auth;
  std::vector<std::string> slide_ids;
};
PELMO_RECORD(LauncherAdminSlideReorderInput, json::field("auth", &Self::auth),
             json::field("slideIds", &Self::slide_ids))

// A local image picked on the page, to be uploaded.
struct LauncherSlideAssetUploadInput {
  LauncherAdminAuthInput auth;
  std::string file_path;
};
PELMO_RECORD(LauncherSlideAssetUploadInput, json::field("auth", &Self::auth),
             json::field("filePath", &Self::file_path))

// A prepared image upload, the body of the asset upload requests, written
// with its members in this order.
struct LauncherAssetUploadRequest {
  std::string file_name;
  std::string mime_type;
  std::string base64_data;
};
PELMO_RECORD(LauncherAssetUploadRequest, json::field("fileName", &Self::file_name),
             json::field("mimeType", &Self::mime_type),
             json::field("base64Data", &Self::base64_data))

// ---- News ----

struct LauncherAdminNewsCreateInput {
  LauncherAdminAuthInput auth;
  LauncherNewsMutationInput news;
};
PELMO_RECORD(LauncherAdminNewsCreateInput, json::field("auth", &Self::auth),
             json::field("news", &Self::news))

struct LauncherAdminNewsUpdateInput {
  LauncherAdminAuthInput auth;
  std::string news_id;
  LauncherNewsMutationInput news;
};
PELMO_RECORD(LauncherAdminNewsUpdateInput, json::field("auth", &Self::auth),
             json::field("newsId", &Self::news_id), json::field("news", &Self::news))

struct LauncherAdminNewsDeleteInput {
  LauncherAdminAuthInput auth;
  std::string news_id;
};
PELMO_RECORD(LauncherAdminNewsDeleteInput, json::field("auth", &Self::auth),
             json::field("newsId", &Self::news_id))

struct LauncherAdminNewsReorderInput {
  LauncherAdminAuthInput auth;
  std::vector<std::string> news_ids;
};
PELMO_RECORD(LauncherAdminNewsReorderInput, json::field("auth", &Self::auth),
             json::field("newsIds", &Self::news_ids))

struct LauncherNewsAssetUploadInput {
  LauncherAdminAuthInput auth;
  std::string file_path;
};
PELMO_RECORD(LauncherNewsAssetUploadInput, json::field("auth", &Self::auth),
             json::field("filePath", &Self::file_path))

// ---- Header menu ----

struct LauncherAdminHeaderMenuCreateInput {
  LauncherAdminAuthInput auth;
  LauncherHeaderMenuItemMutationInput item;
};
PELMO_RECORD(LauncherAdminHeaderMenuCreateInput, json::field("auth", &Self::auth),
             json::field("item", &Self::item))

struct LauncherAdminHeaderMenuUpdateInput {
  LauncherAdminAuthInput auth;
  std::string item_id;
  LauncherHeaderMenuItemMutationInput item;
};
PELMO_RECORD(LauncherAdminHeaderMenuUpdateInput, json::field("auth", &Self::auth),
             json::field("itemId", &Self::item_id), json::field("item", &Self::item))

struct LauncherAdminHeaderMenuDeleteInput {
  LauncherAdminAuthInput auth;
  std::string item_id;
};
PELMO_RECORD(LauncherAdminHeaderMenuDeleteInput, json::field("auth", &Self::auth),
             json::field("itemId", &Self::item_id))

struct LauncherAdminHeaderMenuReorderInput {
  LauncherAdminAuthInput auth;
  std::vector<std::string> item_ids;
};
PELMO_RECORD(LauncherAdminHeaderMenuReorderInput, json::field("auth", &Self::auth),
             json::field("itemIds", &Self::item_ids))

// ---- Floating menu ----

struct LauncherAdminFloatingMenuCreateInput {
  LauncherAdminAuthInput auth;
  LauncherFloatingMenuItemMutationInput item;
};
PELMO_RECORD(LauncherAdminFloatingMenuCreateInput, json::field("auth", &Self::auth),
             json::field("item", &Self::item))

struct LauncherAdminFloatingMenuUpdateInput {
  LauncherAdminAuthInput auth;
  std::string item_id;
  LauncherFloatingMenuItemMutationInput item;
};
PELMO_RECORD(LauncherAdminFloatingMenuUpdateInput, json::field("auth", &Self::auth),
             json::field("itemId", &Self::item_id), json::field("item", &Self::item))

struct LauncherAdminFloatingMenuDeleteInput {
  LauncherAdminAuthInput auth;
  std::string item_id;
};
PELMO_RECORD(LauncherAdminFloatingMenuDeleteInput, json::field("auth", &Self::auth),
             json::field("itemId", &Self::item_id))

struct LauncherAdminFloatingMenuReorderInput {
  LauncherAdminAuthInput auth;
  std::vector<std::string> item_ids;
};
PELMO_RECORD(LauncherAdminFloatingMenuReorderInput, json::field("auth", &Self::auth),
             json::field("itemIds", &Self::item_ids))

}  // namespace pelmo

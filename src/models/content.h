// What the security service publishes for the launcher page (hero slides,
// news, header and floating menu entries) and the small replies of content
// administration. Every record reaches the page with the keys it was read
// with; keys the service adds beyond these are dropped on reading.
//
// Lists (`std::vector<LauncherNewsOutput>` and so on) are read whole or not
// at all: the first element that fails ends the reading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/base/date_time.h"
#include "common/json/record.h"

namespace pelmo {

// Language code to text, held and written in ascending byte order of the
// codes; neither codes nor texts are checked or normalised.
using Translations = std::map<std::string, std::string>;

struct LauncherSlideOutput {
  std::string id;
  std::string image_key;
  std::optional<std::string> image_path;
  std::optional<std::string> legacy_copy_key;
  Translations titles;
  Translations descriptions;
  std::int64_t order_index = 0;
  bool is_active = false;

  bool operator==(const LauncherSlideOutput&) const = default;
};
PELMO_RECORD(LauncherSlideOutput, json::field("id", &Self::id),
             json::field("imageKey", &Self::image_key), json::field("imagePath", &Self::image_path),
             json::field("legacyCopyKey", &Self::legacy_copy_key),
             json::defaulted("titles", &Self::titles),
             json::defaulted("descriptions", &Self::descriptions),
             json::field("orderIndex", &Self::order_index),
             json::field("isActive", &Self::is_active))

struct LauncherNewsOutput {
  std::string id;
  std::string slug;
  std::string category;  // free text, like `severity`
  std::string severity;
  Translations title_translations;
  Translations summary_translations;
  Translations body_translations;
  Translations tag_translations;
  std::string image_key;
  std::optional<std::string> image_path;
  Translations cta_label_translations;
  std::optional<std::string> cta_url;
  std::string author_label;
  UtcDateTime published_at;
  std::optional<UtcDateTime> expires_at;
  bool is_featured = false;
  bool is_pinned = false;
  bool is_active = false;
  std::int64_t order_index = 0;
  UtcDateTime created_at;
  UtcDateTime updated_at;

  bool operator==(const LauncherNewsOutput&) const = default;
};
PELMO_RECORD(LauncherNewsOutput, json::field("id", &Self::id), json::field("slug", &Self::slug),
             json::field("category", &Self::category), json::field("severity", &Self::severity),
             json::defaulted("titleTranslations", &Self::title_translations),
             json::defaulted("summaryTranslations", &Self::summary_translations),
             json::defaulted("bodyTranslations", &Self::body_translations),
             json::defaulted("tagTranslations", &Self::tag_translations),
             json::field("imageKey", &Self::image_key), json::field("imagePath", &Self::image_path),
             json::defaulted("ctaLabelTranslations", &Self::cta_label_translations),
             json::field("ctaUrl", &Self::cta_url), json::field("authorLabel", &Self::author_label),
             json::field("publishedAt", &Self::published_at),
             json::field("expiresAt", &Self::expires_at),
             json::field("isFeatured", &Self::is_featured),
             json::field("isPinned", &Self::is_pinned), json::field("isActive", &Self::is_active),
             json::field("orderIndex", &Self::order_index),
             json::field("createdAt", &Self::created_at),
             json::field("updatedAt", &Self::updated_at))

struct LauncherHeaderMenuItemOutput {
  std::string id;
  Translations label_translations;
  std::string href;
  std::int64_t order_index = 0;
  bool is_active = false;

  bool operator==(const LauncherHeaderMenuItemOutput&) const = default;
};
PELMO_RECORD(LauncherHeaderMenuItemOutput, json::field("id", &Self::id),
             json::defaulted("labelTranslations", &Self::label_translations),
             json::field("href", &Self::href), json::field("orderIndex", &Self::order_index),
             json::field("isActive", &Self::is_active))

struct LauncherFloatingMenuItemOutput {
  std::string id;
  std::string icon_key;
  Translations label_translations;
  std::string href;
  std::int64_t order_index = 0;
  bool is_active = false;

  bool operator==(const LauncherFloatingMenuItemOutput&) const = default;
};
PELMO_RECORD(LauncherFloatingMenuItemOutput, json::field("id", &Self::id),
             json::field("iconKey", &Self::icon_key),
             json::defaulted("labelTranslations", &Self::label_translations),
             json::field("href", &Self::href), json::field("orderIndex", &Self::order_index),
             json::field("isActive", &Self::is_active))

// Delete acknowledgements: one shape, four names (the names appear in the
// reading errors). `deleted` false is the service's answer, not an error.
struct LauncherSlideDeleteOutput {
  bool deleted = false;
};
PELMO_RECORD(LauncherSlideDeleteOutput, json::field("deleted", &Self::deleted))

struct LauncherNewsDeleteOutput {
  bool deleted = false;
};
PELMO_RECORD(LauncherNewsDeleteOutput, json::field("deleted", &Self::deleted))

struct LauncherHeaderMenuItemDeleteOutput {
  bool deleted = false;
};
PELMO_RECORD(LauncherHeaderMenuItemDeleteOutput, json::field("deleted", &Self::deleted))

struct LauncherFloatingMenuItemDeleteOutput {
  bool deleted = false;
};
PELMO_RECORD(LauncherFloatingMenuItemDeleteOutput, json::field("deleted", &Self::deleted))

// The reference to an uploaded image. Unlike a slide's or news item's own
// `imagePath`, the path is required here.
struct LauncherSlideAssetOutput {
  std::string image_key;
  std::string image_path;
};
PELMO_RECORD(LauncherSlideAssetOutput, json::field("imageKey", &Self::image_key),
             json::field("imagePath", &Self::image_path))

struct LauncherNewsAssetOutput {
  std::string image_key;
  std::string image_path;
};
PELMO_RECORD(LauncherNewsAssetOutput, json::field("imageKey", &Self::image_key),
             json::field("imagePath", &Self::image_path))

// Whether the signed-in account may administer the published content. A reply
// without the character count (also an array of one element) reads as 0.
struct LauncherAdminAccessOutput {
  bool can_manage_launcher_content = false;
  std::uint32_t qualifying_character_count = 0;
};
PELMO_RECORD(LauncherAdminAccessOutput,
             json::field("canManageLauncherContent", &Self::can_manage_launcher_content),
             json::defaulted("qualifyingCharacterCount", &Self::qualifying_character_count, 0))

}  // namespace pelmo

// The editable fields of one published content item, read from the
// administration page and sent on unchanged as the body of the service's
// create (POST) or update (PATCH) request. They carry no identifier, order
// position or timestamps: the payload names the item, reorders move it.
#pragma once

#include <optional>
#include <string>

#include "common/base/date_time.h"
#include "common/json/record.h"
#include "models/content.h"

namespace pelmo {

// Pairs each plain struct with a PELMO_RECORD table that ties its members to camel-case JSON keys,
// so one table serves both reading the page's payload and writing the request body. Translations
// members are json::defaulted and may be absent from an object, while a non-optional member under
// json::field must be given. The order of a table is also the element order of the record's array
// form, so an entry inserted in the middle shifts those after it.
struct LauncherSlideMutationInput {
  std::string image_key;
  std::optional<std::string> image_path;
  std::optional<std::string> legacy_copy_key;
  Translations titles;
  Translations descriptions;
  // The initializer serves structs built in code; a payload must still give isActive, because its
  // entry is json::field.
  bool is_active = false;

  bool operator==(const LauncherSlideMutationInput&) const = default;
};
// No entry is marked omitted_when_none, so an unset image_path or legacy_copy_key goes out as
// null, not as a missing key.
PELMO_RECORD(LauncherSlideMutationInput, json::field("imageKey", &Self::image_key),
             json::field("imagePath", &Self::image_path),
             json::field("legacyCopyKey", &Self::legacy_copy_key),
             json::defaulted("titles", &Self::titles),
             json::defaulted("descriptions", &Self::descriptions),
             json::field("isActive", &Self::is_active))

struct LauncherNewsMutationInput {
  std::string slug;
  std::string category;
  std::string severity;
  Translations title_translations;
  Translations summary_translations;
  Translations body_translations;
  Translations tag_translations;  // one tag text per language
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

  // A new member joins this comparison by itself, but reaches the JSON only once it is also listed
  // in the table below.
  bool operator==(const LauncherNewsMutationInput&) const = default;
};
// The required isActive comes last, so an array form cannot stop early to use the translation
// defaults; they help only when an object lacks the key.
PELMO_RECORD(LauncherNewsMutationInput, json::field("slug", &Self::slug),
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
             json::field("isPinned", &Self::is_pinned), json::field("isActive", &Self::is_active))

struct LauncherHeaderMenuItemMutationInput {
  Translations label_translations;
  std::string href;
  bool is_active = false;

  bool operator==(const LauncherHeaderMenuItemMutationInput&) const = default;
};
// For example, an object with just href and isActive reads with default label_translations, while
// one without isActive is refused.
PELMO_RECORD(LauncherHeaderMenuItemMutationInput,
             json::defaulted("labelTranslations", &Self::label_translations),
             json::field("href", &Self::href), json::field("isActive", &Self::is_active))

struct LauncherFloatingMenuItemMutationInput {
  std::string icon_key;
  Translations label_translations;
  std::string href;
  bool is_active = false;

  bool operator==(const LauncherFloatingMenuItemMutationInput&) const = default;
};
// With iconKey first, href is the third array element here but the second in the header menu
// record, so their array forms are not interchangeable.
PELMO_RECORD(LauncherFloatingMenuItemMutationInput, json::field("iconKey", &Self::icon_key),
             json::defaulted("labelTranslations", &Self::label_translations),
             json::field("href", &Self::href), json::field("isActive", &Self::is_active))

}  // namespace pelmo

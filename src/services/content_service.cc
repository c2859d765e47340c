/*
 * Holds the credential check and the image steps that the header's request templates call before
 * sending and after a decoded reply. The image steps rewrite the reply in place, and the list
 * forms run the single-item form on each entry, so both yield the same paths.
 */
#include "services/content_service.h"

namespace pelmo::services {

Result<Unit> validate_admin_credentials(const LauncherAdminAuthInput& auth) {
  // With both texts blank, only the token is reported.
  if (auto checked = require_non_blank(auth.auth_token, "Admin auth token"); !checked)
    return checked;
  return require_non_blank(auth.account_username, "Admin account username");
}

void resolve_slide_image_path(const api::SecurityApiClient& client, LauncherSlideOutput& slide) {
  if (slide.image_path) slide.image_path = api::resolve_api_asset_url(client, *slide.image_path);
}

void resolve_news_image_path(const api::SecurityApiClient& client, LauncherNewsOutput& news) {
  if (news.image_path) news.image_path = api::resolve_api_asset_url(client, *news.image_path);
}

void resolve_slide_image_paths(const api::SecurityApiClient& client,
                               std::vector<LauncherSlideOutput>& slides) {
  for (LauncherSlideOutput& slide : slides) resolve_slide_image_path(client, slide);
}

void resolve_news_image_paths(const api::SecurityApiClient& client,
                              std::vector<LauncherNewsOutput>& news) {
  for (LauncherNewsOutput& item : news) resolve_news_image_path(client, item);
}

}  // namespace pelmo::services

// The published content calls to the security service: the public lists, the
// administrator's access query and lists, the item writes (create, update,
// delete, reorder) and the image uploads. The launcher keeps nothing: each call checks what
// the page gave it, sends one request (reads: at most two attempts) and
// returns the decoded reply with slide and news image paths made absolute.
//
// Each family is one engine driven by a table row of the command table
// (src/commands/content.cc): the path, the method, the texts checked with
// their labels, the body writer and the image step.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/content_requests.h"
#include "api/requests.h"
#include "api/security_api_client.h"
#include "models/app_error.h"
#include "models/content.h"
#include "models/content_admin.h"
#include "services/account_validation.h"
#include "services/image_upload.h"

namespace pelmo::services {

// The token, then the account name, must not be blank (Unicode white space
// trimmed for the test only): "<label> must not be empty." without a code.
Result<Unit> validate_admin_credentials(const LauncherAdminAuthInput& auth);

// Image steps: a present `imagePath` is made absolute by
// api::resolve_api_asset_url; an absent one stays absent.
void resolve_slide_image_path(const api::SecurityApiClient& client, LauncherSlideOutput& slide);
void resolve_news_image_path(const api::SecurityApiClient& client, LauncherNewsOutput& news);
void resolve_slide_image_paths(const api::SecurityApiClient& client,
                               std::vector<LauncherSlideOutput>& slides);
void resolve_news_image_paths(const api::SecurityApiClient& client,
                              std::vector<LauncherNewsOutput>& news);
// The reply as decoded (menus, delete acknowledgements, the access answer).
template <class T>
void keep_as_decoded(const api::SecurityApiClient&, T&) {}

template <class Reply>
using ImageStep = void (*)(const api::SecurityApiClient&, Reply&);

// A text the command requires, and the label of its message.
template <class Payload>
struct TextCheck {
  std::string_view label;
  std::string_view (*text)(const Payload&);
};

// ---- Reads: the public lists, the access query, the administrator lists ----

template <class Reply>
struct ReadCall {
  std::string_view path;
  ImageStep<Reply> image;
};

// GET without credentials, retried once on a retryable failure.
template <class Reply>
asio::awaitable<Result<Reply>> fetch_public(api::SecurityApiClient client, ReadCall<Reply> call) {
  auto reply = co_await api::get_json_with_retry<Reply>(client, std::string(call.path));
  if (reply) call.image(client, *reply);
  co_return reply;
}

// The same GET with the administrator headers, after the credential check;
// nothing is sent when a check fails.
template <class Reply>
asio::awaitable<Result<Reply>> fetch_admin(api::SecurityApiClient client, ReadCall<Reply> call,
                                           LauncherAdminAuthInput auth) {
  PELMO_CO_TRY(validate_admin_credentials(auth));
  auto headers = api::build_admin_headers(auth.auth_token, auth.account_username);
  PELMO_CO_TRY(headers);
  auto reply =
      co_await api::get_json_with_retry<Reply>(client, std::string(call.path), std::move(*headers));
  if (reply) call.image(client, *reply);
  co_return reply;
}

// ---- Item writes: create, update and delete, sent once ----

template <class Payload, class Reply>
struct ItemWrite {
  std::string_view method;      // POST, PATCH or DELETE
  std::string_view collection;  // "/admin/launcher/slides"
  // Update and delete: the id placed, as received, as one segment after the
  // collection path. Create: none.
  std::string_view (*id)(const Payload&) = nullptr;
  // After the credentials, in this order; the first blank one is reported.
  std::vector<TextCheck<Payload>> checks;
  // Writes the JSON body (and its content type); none for DELETE, which
  // carries neither.
  std::string (*body)(api::HttpHeaders&, const Payload&) = nullptr;
  ImageStep<Reply> image = keep_as_decoded<Reply>;
};

template <class Payload, class Reply>
asio::awaitable<Result<Reply>> send_item_write(api::SecurityApiClient client,
                                               ItemWrite<Payload, Reply> call, Payload payload) {
  PELMO_CO_TRY(validate_admin_credentials(payload.auth));
  for (const TextCheck<Payload>& check : call.checks) {
    PELMO_CO_TRY(require_non_blank(check.text(payload), check.label));
  }
  auto headers = api::build_admin_headers(payload.auth.auth_token, payload.auth.account_username);
  PELMO_CO_TRY(headers);
  std::string path(call.collection);
  if (call.id) path += "/" + api::encode_path_segment(call.id(payload));
  std::optional<std::string> body;
  if (call.body) body = call.body(*headers, payload);
  auto reply = co_await api::send_once<Reply>(client, std::string(call.method), std::move(path),
                                              std::move(*headers), std::move(body));
  if (reply) call.image(client, *reply);
  co_return reply;
}

// ---- Reorder: the ids of a collection in their new order, sent once ----

template <class Payload, class Item>
struct Reorder {
  std::string_view path;    // "/admin/launcher/slides/reorder"
  std::string_view member;  // the body's one member, named like the payload's
  const std::vector<std::string>& (*ids)(const Payload&);
  ImageStep<std::vector<Item>> image = keep_as_decoded<std::vector<Item>>;
};

template <class Payload, class Item>
asio::awaitable<Result<std::vector<Item>>> send_reorder(api::SecurityApiClient client,
                                                        Reorder<Payload, Item> call,
                                                        Payload payload) {
  PELMO_CO_TRY(validate_admin_credentials(payload.auth));
  api::HttpHeaders body_headers;
  std::string body = api::attach_json_reorder(body_headers, call.member, call.ids(payload));
  auto headers = api::build_admin_headers(payload.auth.auth_token, payload.auth.account_username);
  PELMO_CO_TRY(headers);
  for (auto& h : body_headers) headers->push_back(std::move(h));
  auto reply = co_await api::send_once<std::vector<Item>>(client, "POST", std::string(call.path),
                                                          std::move(*headers), std::move(body));
  if (reply) call.image(client, *reply);
  co_return reply;
}

// ---- Image uploads: a local file sent once as a slide or news image ----

template <class Payload, class Reply>
struct AssetUpload {
  std::string_view label;  // of the file path's check
  std::string_view path;   // "/admin/launcher/slide-assets"
};

// The credentials, the path, the file's type, read and size, then the
// headers (a control character in the credentials is found only here, after
// the read), then one POST; the reply's image path made absolute.
template <class Payload, class Reply>
asio::awaitable<Result<Reply>> send_asset_upload(api::SecurityApiClient client,
                                                 AssetUpload<Payload, Reply> call,
                                                 Payload payload) {
  PELMO_CO_TRY(validate_admin_credentials(payload.auth));
  PELMO_CO_TRY(require_non_blank(payload.file_path, call.label));
  Result<LauncherAssetUploadRequest> upload =
      co_await prepare_image_upload(std::move(payload.file_path));
  PELMO_CO_TRY(upload);
  auto headers = api::build_admin_headers(payload.auth.auth_token, payload.auth.account_username);
  PELMO_CO_TRY(headers);
  std::string body = api::attach_json_asset_upload(*headers, std::move(*upload));
  auto reply = co_await api::send_once<Reply>(client, "POST", std::string(call.path),
                                              std::move(*headers), std::move(body));
  if (reply) reply->image_path = api::resolve_api_asset_url(client, reply->image_path);
  co_return reply;
}

}  // namespace pelmo::services

// Published content: the four public lists, the administrator's access query,
// lists, writes and image uploads under /admin/launcher/, and the images
// under /media/ (seeded ones and uploaded ones).
//
// Item paths are taken from the raw request target, each segment decoded on
// its own: the library's decoded path would turn an id "a%2Fb" into two
// segments.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "common/json/record.h"
#include "dev_service_state.h"
#include "models/content_admin.h"
#include "models/content_mutation.h"
#include "platform/base64.h"
#include "services/image_upload.h"

namespace pelmo::dev {
namespace {

using State = DevSecurityService::State;

// A small generated picture: a two-colour gradient with a caption.
std::string svg_image(std::string_view from, std::string_view to, std::string_view caption) {
  // The colours and the caption go into the markup unescaped, so they must hold no quotes, "<" or
  // "&".
  std::string out =
      R"x(<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">)x"
      R"x(<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">)x";
  out += "<stop offset=\"0\" stop-color=\"" + std::string(from) + "\"/>";
  out += "<stop offset=\"1\" stop-color=\"" + std::string(to) + "\"/>";
  // The x delimiter is needed here: the text contains )" after url(#g, which would end a plain raw
  // string.
  out += R"x(</linearGradient></defs><rect width="640" height="360" fill="url(#g)"/>)x";
  out += R"x(<text x="32" y="328" font-family="serif" font-size="36" fill="#f0e6d2">)x" +
         std::string(caption) + "</text></svg>";
  return out;
}

UtcDateTime at(std::int64_t seconds) { return UtcDateTime{seconds, 0}; }

// Writes to the state without taking mu, so it has to run before any request can be served.
void seed(State& s) {
  // Must match an account name; dev_auth.cc creates the account with this one.
  s.content_admins = {"admin"};
  const char* svg = "image/svg+xml";
  // Keyed by the bare file name, which is what route_media looks up after "/media/".
  s.media["slide-1.svg"] = {svg, svg_image("#091428", "#c8aa6e", "The Rift awakens")};
  s.media["slide-2.svg"] = {svg, svg_image("#010a13", "#10b981", "Season of embers")};
  s.media["news-1.svg"] = {svg, svg_image("#1e282d", "#f59e0b", "Patch notes")};
  s.media["news-2.svg"] = {svg, svg_image("#091428", "#ef4444", "Tournament")};

  // One path with and one without the leading "/", and one slide that shows
  // its built-in picture.
  s.slides = {
      {"slide-1",
       "hero-rift",
       "/media/slide-1.svg",
       std::nullopt,
       {{"en", "The Rift awakens"}, {"fr", "La Faille s'éveille"}},
       {{"en", "A new chapter begins."}, {"fr", "Un nouveau chapitre commence."}},
       0,
       true},
      {"slide-2",
       "hero-embers",
       "media/slide-2.svg",
       "season-embers",
       {{"en", "Season of embers"}, {"fr", "La saison des braises"}},
       {},
       1,
       true},
      {"slide-3", "hero-classic", std::nullopt, "classic", {{"en", "Classic realm"}}, {}, 2, true},
  };

  // Fills the fields that follow from the others, so each entry below lists only what differs.
  auto news = [](std::string id, std::string slug, std::string category, Translations titles,
                 Translations summaries, std::optional<std::string> image, bool featured,
                 bool pinned, bool active, std::int64_t order) {
    LauncherNewsOutput n;
    n.id = std::move(id);
    n.slug = std::move(slug);
    n.category = std::move(category);
    n.severity = order == 0 ? "high" : "";
    n.title_translations = std::move(titles);
    // Copied, not moved, because the bodies on the next lines are built from the same summaries.
    n.summary_translations = summaries;
    n.body_translations = {{"en", "<p>" + summaries["en"] + "</p>"},
                           {"fr", "<p>" + summaries["fr"] + "</p>"}};
    n.image_key = "news-" + n.category;
    n.image_path = std::move(image);
    n.author_label = "The Pelmo team";
    // Each step in the order is one day later: the item with order 2 is dated two days after the
    // one with order 0.
    n.published_at = at(1735689600 + order * 86400);
    n.is_featured = featured;
    n.is_pinned = pinned;
    n.is_active = active;
    n.order_index = order;
    n.created_at = n.published_at;
    n.updated_at = n.published_at;
    return n;
  };
  // The items cover the cases a client meets: an image path with a leading slash, one without, and
  // none. The last is inactive, so the public list leaves it out while the administrator's list
  // shows it.
  s.news = {
      news("news-1", "patch-1-0", "update", {{"en", "Patch 1.0"}, {"fr", "Correctif 1.0"}},
           {{"en", "The first release is live."}, {"fr", "La première version est en ligne."}},
           "/media/news-1.svg", false, true, true, 0),
      news("news-2", "winter-tournament", "event",
           {{"en", "Winter tournament"}, {"fr", "Tournoi d'hiver"}},
           {{"en", "Sign-ups are open."}, {"fr", "Les inscriptions sont ouvertes."}},
           "media/news-2.svg", true, false, true, 1),
      news("news-3", "maintenance", "maintenance", {{"en", "Maintenance"}, {"fr", "Maintenance"}},
           {{"en", "Servers restart at dawn."}, {"fr", "Redémarrage des serveurs à l'aube."}},
           std::nullopt, false, false, false, 2),
  };
  // Index 1 is the tournament, the one item with a call to action.
  s.news[1].cta_label_translations = {{"en", "Sign up"}, {"fr", "S'inscrire"}};
  s.news[1].cta_url = "https://pelmo-ruvo.invalid/tournament";

  s.header_menu = {
      {"header-1", {{"en", "Home"}, {"fr", "Accueil"}}, "https://pelmo-ruvo.invalid/", 0, true},
      {"header-2",
       {{"en", "Shop"}, {"fr", "Boutique"}},
       "https://pelmo-ruvo.invalid/shop",
       1,
       true},
      {"header-3", {{"en", "Forum"}, {"fr", "Forum"}}, "https://pelmo-ruvo.invalid/forum", 2, true},
      {"header-4", {{"en", "Wiki"}, {"fr", "Wiki"}}, "https://pelmo-ruvo.invalid/wiki", 3, false},
  };
  s.floating_menu = {
      {"floating-1",
       "discord",
       {{"en", "Discord"}, {"fr", "Discord"}},
       "https://discord.invalid/pelmo",
       0,
       true},
      {"floating-2",
       "support",
       {{"en", "Support"}, {"fr", "Assistance"}},
       "https://pelmo-ruvo.invalid/support",
       1,
       true},
      {"floating-3",
       "vote",
       {{"en", "Vote"}, {"fr", "Voter"}},
       "https://pelmo-ruvo.invalid/vote",
       2,
       true},
  };
  // One counter serves all four collections. Starting at 100 keeps new ids clear of the seeded
  // ones: the first item created gets "slide-100", "news-100" or the like, and the next one 101 in
  // whichever collection it lands.
  s.next_content_id = 100;
}

// The request target's path split on "/", each segment decoded on its own.
std::vector<std::string> target_segments(const std::string& target) {
  // Without a "?" find returns npos and the whole target is kept.
  std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  // Starts behind the leading slash. "/admin/launcher/slides/a%2Fb?x=1" gives "admin", "launcher",
  // "slides" and "a/b".
  std::size_t start = 1;
  // The bound includes size(), so a trailing slash adds an empty last segment: "/media/" gives
  // "media" and "".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Decoding after the split keeps an encoded slash inside its segment. The false leaves "+" as
    // it is, since it stands for a space only in form data.
    out.push_back(httplib::detail::decode_url(path.substr(start, end - start), false));
    start = end + 1;
  }
  return out;
}

void not_found(httplib::Response& res) {
  reply_json(res, 404, envelope("DEV_NOT_FOUND", "The development service has no such endpoint."));
}

// The account a live token signs in as, when the request names it; else the
// 401 reply is set. mu held.
Account* signed_in(State& s, const httplib::Request& req, httplib::Response& res) {
  // Unlike the /auth/ endpoints, which read the token and name from the body, these take them from
  // two headers, and both must match the same session.
  std::string authorization = req.get_header_value("Authorization");
  // The scheme is compared exactly, with its one space; the token starts after those 7 characters.
  // Any other header yields an empty token.
  std::string token =
      authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
  Account* account = s.account_for(token, req.get_header_value("x-launcher-account-name"));
  if (!account)
    reply_json(res, 401, envelope("AUTH_SESSION_INVALID", "The sign-in is no longer valid."));
  return account;
}

// Sets the reply itself whenever it returns false, so the caller just returns: 401 without a
// session, 403 for an account that is not an administrator. The caller must hold mu.
bool may_manage(State& s, const httplib::Request& req, httplib::Response& res) {
  Account* account = signed_in(s, req, res);
  if (!account) return false;
  if (s.content_admins.count(account->username)) return true;
  reply_json(res, 403,
             envelope("LAUNCHER_ADMIN_FORBIDDEN", "This account may not manage launcher content."));
  return false;
}

// Used for the public lists only; the administrator's lists also show inactive items. The order is
// kept.
template <class Item>
std::vector<Item> active_only(const std::vector<Item>& items) {
  std::vector<Item> out;
  for (const Item& i : items) {
    if (i.is_active) out.push_back(i);
  }
  return out;
}

// ---- Applying a mutation record to an item ----

void apply(LauncherSlideOutput& out, const LauncherSlideMutationInput& m, const UtcDateTime&) {
  // The id and order index are not touched by any of the apply overloads: the id is fixed at
  // creation, and an existing item's position changes through reorder. The unused time argument
  // keeps the four signatures alike, so serve_collection can call them all the same way.
  out.image_key = m.image_key;
  out.image_path = m.image_path;
  out.legacy_copy_key = m.legacy_copy_key;
  out.titles = m.titles;
  out.descriptions = m.descriptions;
  out.is_active = m.is_active;
}

// Every editable field is overwritten, so an update replaces the item's content and does not merge
// it with the old.
void apply(LauncherNewsOutput& out, const LauncherNewsMutationInput& m, const UtcDateTime& now) {
  out.slug = m.slug;
  out.category = m.category;
  out.severity = m.severity;
  out.title_translations = m.title_translations;
  out.summary_translations = m.summary_translations;
  out.body_translations = m.body_translations;
  out.tag_translations = m.tag_translations;
  out.image_key = m.image_key;
  out.image_path = m.image_path;
  out.cta_label_translations = m.cta_label_translations;
  out.cta_url = m.cta_url;
  out.author_label = m.author_label;
  out.published_at = m.published_at;
  out.expires_at = m.expires_at;
  out.is_featured = m.is_featured;
  out.is_pinned = m.is_pinned;
  out.is_active = m.is_active;
  // Only a freshly created item still has the default time, so an update keeps the original
  // creation time and moves just updated_at.
  if (out.created_at == UtcDateTime{}) out.created_at = now;
  out.updated_at = now;
}

void apply(LauncherHeaderMenuItemOutput& out, const LauncherHeaderMenuItemMutationInput& m,
           const UtcDateTime&) {
  out.label_translations = m.label_translations;
  out.href = m.href;
  out.is_active = m.is_active;
}

void apply(LauncherFloatingMenuItemOutput& out, const LauncherFloatingMenuItemMutationInput& m,
           const UtcDateTime&) {
  out.icon_key = m.icon_key;
  out.label_translations = m.label_translations;
  out.href = m.href;
  out.is_active = m.is_active;
}

// Describes one administrator collection, so that a single serve_collection can handle all four.
// The list is named by a pointer to member, which lets the descriptions be constants that hold no
// State of their own.
template <class Item>
struct Collection {
  std::vector<Item> State::*items;
  std::string_view id_prefix;     // "slide"
  std::string_view order_member;  // the reorder body's member
};

// Returns end() when no item has the id. The iterator is invalid once the list is changed or
// replaced.
template <class Item>
typename std::vector<Item>::iterator find_item(std::vector<Item>& items, const std::string& id) {
  return std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
}

// POST /reorder: the listed ids first, in the order given, then the others in
// their old order; orderIndex becomes the position.
template <class Item>
void reorder(std::vector<Item>& items, std::string_view member, const httplib::Request& req,
             httplib::Response& res) {
  // Parsed without exceptions; a malformed body is not an object and gets the 400 below.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  const std::string key(member);
  if (!body.is_object() || !body.contains(key) || !body[key].is_array()) {
    return reply_json(
        res, 400, envelope("DEV_BAD_REQUEST", "The reorder body must hold the ids as an array."));
  }
  // The new order is built in a separate list, so a refusal halfway through leaves the items as
  // they were.
  std::vector<Item> ordered;
  std::set<std::string> placed;
  for (const auto& id : body[key]) {
    // The type is tested first because get<std::string>() throws on any other type.
    if (!id.is_string() || find_item(items, id.get<std::string>()) == items.end()) {
      return reply_json(
          res, 400, envelope("DEV_UNKNOWN_ID", "The reorder names an item that does not exist."));
    }
    // The set accepts an id once, so a repeated id keeps its first place. With items a, b, c, d
    // the body [c, a, c] puts c and a here, and the next loop adds b and d.
    if (placed.insert(id.get<std::string>()).second)
      ordered.push_back(*find_item(items, id.get<std::string>()));
  }
  for (const Item& i : items) {
    if (!placed.count(i.id)) ordered.push_back(i);
  }
  // Numbered afresh from 0, which also closes gaps left by deletions.
  for (std::size_t p = 0; p < ordered.size(); ++p)
    ordered[p].order_index = static_cast<std::int64_t>(p);
  // Only now is the shared list replaced; the reply then carries it in its new order.
  items = std::move(ordered);
  reply_json(res, 200, json::to_json(items));
}

// Everything under one administrator collection; `rest` are the segments
// after its name. mu held.
template <class Item, class Mutation>
void serve_collection(State& s, const Collection<Item>& c, const std::vector<std::string>& rest,
                      const httplib::Request& req, httplib::Response& res) {
  // Binds the list this description points at inside the given state.
  std::vector<Item>& items = s.*(c.items);
  if (rest.empty() && req.method == "GET") return reply_json(res, 200, json::to_json(items));
  // "reorder" is a reserved name for POST only; with PATCH or DELETE the same segment is taken as
  // an item id.
  if (rest.size() == 1 && rest[0] == "reorder" && req.method == "POST") {
    return reorder(items, c.order_member, req, res);
  }
  // Deleting an unknown id is no error: the reply is 200 with deleted false, so repeating a delete
  // does no harm.
  if (rest.size() == 1 && req.method == "DELETE") {
    auto it = find_item(items, rest[0]);
    bool found = it != items.end();
    if (found) items.erase(it);
    return reply_json(res, 200, found ? R"({"deleted":true})" : R"({"deleted":false})");
  }
  bool create = rest.empty() && req.method == "POST";
  bool update = rest.size() == 1 && req.method == "PATCH";
  // Other combinations of method and path end here, before the body is looked at.
  if (!create && !update) return not_found(res);
  auto mutation = json::from_text<Mutation>(req.body);
  // The body is checked before the id, so a bad body sent to an unknown id gets 400, not 404.
  if (!mutation) return reply_json(res, 400, envelope("DEV_BAD_REQUEST", mutation.error()));
  UtcDateTime now = UtcDateTime::now();
  if (update) {
    auto it = find_item(items, rest[0]);
    if (it == items.end()) {
      return reply_json(res, 404,
                        envelope("DEV_UNKNOWN_ID", "No item has the id \"" + rest[0] + "\"."));
    }
    // Changes the item in place, so it keeps its position in the list.
    apply(*it, *mutation, now);
    return reply_json(res, 200, json::to_json(*it));
  }
  // Value-initialised, so that apply sees a default created_at and fills it in.
  Item item{};
  item.id = std::string(c.id_prefix) + "-" + std::to_string(s.next_content_id++);
  // One more than the last item's index, not the number of items: after deleting index 1 from 0,
  // 1, 2 the list holds two items and the new one gets 3.
  item.order_index = items.empty() ? 0 : items.back().order_index + 1;
  apply(item, *mutation, now);
  items.push_back(item);
  reply_json(res, 200, json::to_json(item));
}

// The third value is the member name that the reorder body of this collection must use. The Item
// type here has to match the one given to serve_collection in route_admin.
const Collection<LauncherSlideOutput> kSlides{&State::slides, "slide", "slideIds"};
const Collection<LauncherNewsOutput> kNews{&State::news, "news", "newsIds"};
const Collection<LauncherHeaderMenuItemOutput> kHeaderMenu{&State::header_menu, "header",
                                                           "itemIds"};
const Collection<LauncherFloatingMenuItemOutput> kFloatingMenu{&State::floating_menu, "floating",
                                                               "itemIds"};

// POST /admin/launcher/slide-assets and /news-assets: the image kept under
// its file name and served at /media/<fileName>. mu held.
void upload_asset(State& s, const httplib::Request& req, httplib::Response& res) {
  auto upload = json::from_text<LauncherAssetUploadRequest>(req.body);
  if (!upload) return reply_json(res, 400, envelope("DEV_BAD_REQUEST", upload.error()));
  const std::string& name = upload->file_name;
  // The last dot separates the extension: "a.b.png" is cut at 3. Without a dot this is npos, and
  // the whole name serves as the key below.
  std::size_t dot = name.rfind('.');
  // A slash would add a segment to the media path, and route_media accepts exactly one name. A
  // name whose only dot comes first, such as ".png", is refused because the part before it would
  // be empty.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      dot == 0) {
    return reply_json(res, 400, envelope("DEV_BAD_REQUEST", "The file name must be a plain name."));
  }
  bool known = false;
  // The declared type must equal one of the shared image types; the image bytes themselves are not
  // compared with it.
  for (const services::ImageType& t : services::image_types())
    known |= t.mime_type == upload->mime_type;
  if (!known)
    return reply_json(res, 400,
                      envelope("DEV_BAD_REQUEST", "The MIME type is not an accepted image type."));
  auto bytes = platform::base64_decode(upload->base64_data);
  if (!bytes)
    return reply_json(
        res, 400, envelope("DEV_BAD_REQUEST", "The image data is not Base64: " + bytes.error()));
  // An upload under an existing name replaces the image, the seeded ones included.
  s.media[name] = {upload->mime_type, std::string(bytes->begin(), bytes->end())};
  // For "a.b.png" the reply holds the key "a.b" and the path "/media/a.b.png".
  LauncherSlideAssetOutput out{name.substr(0, dot), "/media/" + name};
  reply_json(res, 200, json::to_json(out));
}

// Holds mu from the rights check until the reply is written, so the helpers it calls must not lock
// it again.
void route_admin(State& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = target_segments(req.target);
  // The size is tested first: the indexing here and the begin() + 3 below need at least three
  // segments.
  if (seg.size() < 3 || seg[0] != "admin" || seg[1] != "launcher") return not_found(res);
  // What follows the collection name: empty for the collection itself, one segment for an item id
  // or "reorder".
  std::vector<std::string> rest(seg.begin() + 3, seg.end());
  std::lock_guard lock(s.mu);
  // Comes before the collection is examined, so an unknown name answers 401 or 403 to those
  // without rights and 404 only to administrators.
  if (!may_manage(s, req, res)) return;
  const std::string& collection = seg[2];
  // Both names lead to the same store. Any other method or a further segment falls through to the
  // 404 at the end.
  if ((collection == "slide-assets" || collection == "news-assets") && rest.empty() &&
      req.method == "POST") {
    return upload_asset(s, req, res);
  }
  if (collection == "slides")
    return serve_collection<LauncherSlideOutput, LauncherSlideMutationInput>(s, kSlides, rest, req,
                                                                             res);
  if (collection == "news")
    return serve_collection<LauncherNewsOutput, LauncherNewsMutationInput>(s, kNews, rest, req,
                                                                           res);
  if (collection == "header-menu") {
    return serve_collection<LauncherHeaderMenuItemOutput, LauncherHeaderMenuItemMutationInput>(
        s, kHeaderMenu, rest, req, res);
  }
  if (collection == "floating-menu") {
    return serve_collection<LauncherFloatingMenuItemOutput, LauncherFloatingMenuItemMutationInput>(
        s, kFloatingMenu, rest, req, res);
  }
  not_found(res);
}

// The lists need no sign-in; the access query does, although it shares this prefix.
void route_public(State& s, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(s.mu);
  if (req.path == "/launcher/news") return reply_json(res, 200, json::to_json(active_only(s.news)));
  if (req.path == "/launcher/slides")
    return reply_json(res, 200, json::to_json(active_only(s.slides)));
  if (req.path == "/launcher/header-menu")
    return reply_json(res, 200, json::to_json(active_only(s.header_menu)));
  if (req.path == "/launcher/floating-menu") {
    return reply_json(res, 200, json::to_json(active_only(s.floating_menu)));
  }
  if (req.path == "/launcher/admin/access") {
    Account* account = signed_in(s, req, res);
    if (!account) return;
    bool admin = s.content_admins.count(account->username) > 0;
    // An account without rights gets 200 with false and 0 here, not the 403 of the administrator
    // routes: the question itself is allowed to any signed-in account.
    LauncherAdminAccessOutput out{admin, admin ? 2u : 0u};
    return reply_json(res, 200, json::to_json(out));
  }
  not_found(res);
}

void route_media(State& s, const httplib::Request& req, httplib::Response& res) {
  std::vector<std::string> seg = target_segments(req.target);
  std::lock_guard lock(s.mu);
  // Requires exactly "media" and one name, so "/media/a/b" with its three segments is not found.
  auto it = seg.size() == 2 ? s.media.find(seg[1]) : s.media.end();
  if (it == s.media.end()) return not_found(res);
  res.status = 200;
  // Sent with the MIME type stored beside the bytes, not one derived from the file name.
  res.set_content(it->second.bytes, it->second.mime_type.c_str());
}

}  // namespace

// The state is captured by reference and has to outlive the handlers. Seeding comes first, so the
// content is in place before any route exists.
void install_content_routes(State& s) {
  seed(s);
  s.on_prefix("GET", "/launcher/", [&s](const httplib::Request& req, httplib::Response& res) {
    route_public(s, req, res);
  });
  // All four methods share one handler, and serve_collection tells them apart by req.method.
  for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
    s.on_prefix(
        method, "/admin/launcher/",
        [&s](const httplib::Request& req, httplib::Response& res) { route_admin(s, req, res); });
  }
  s.on_prefix("GET", "/media/", [&s](const httplib::Request& req, httplib::Response& res) {
    route_media(s, req, res);
  });
}

// Replaces the whole list. The text is parsed before the lock is taken, and on failure the present
// news stays as it is and false is returned.
bool DevSecurityService::set_launcher_news(const std::string& json_array) {
  auto news = json::from_text<std::vector<LauncherNewsOutput>>(json_array);
  if (!news) return false;
  std::lock_guard lock(state_->mu);
  state_->news = std::move(*news);
  return true;
}

}  // namespace pelmo::dev

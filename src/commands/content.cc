// The published content commands: one table row per command over the
// content service's engines. A row names what the command sends (path,
// method, body), what it requires of the page's payload (the labels of its
// checks, in order) and what it does to the reply (the image step).
#include "commands/content.h"

#include "services/content_service.h"
#include "services/image_picking.h"

namespace pelmo::commands {

namespace {

using services::ItemWrite;
using services::ReadCall;
using services::Reorder;

// These four paths serve the administrator lists as well as the create, update and delete rows, so
// changing one moves all of them together. The reorder and upload rows spell out their own paths
// and have to be changed separately.
constexpr std::string_view kSlides = "/admin/launcher/slides";
constexpr std::string_view kNews = "/admin/launcher/news";
constexpr std::string_view kHeaderMenu = "/admin/launcher/header-menu";
constexpr std::string_view kFloatingMenu = "/admin/launcher/floating-menu";

// Accessors of a payload, as the function pointers the tables hold.
template <auto Member>
std::string_view text_of(const auto& payload) {
  // The result refers to the payload's own text, so it must not be used after that payload is
  // moved from or destroyed.
  return payload.*Member;
}
// Goes two levels deep: Item picks the record inside the payload and Member the text inside that
// record. With &HeaderCreate::item and &HeaderItem::href it reads payload.item.href.
template <auto Item, auto Member>
std::string_view item_text_of(const auto& payload) {
  return (payload.*Item).*Member;
}
template <auto Member>
const std::vector<std::string>& ids_of(const auto& payload) {
  // Returned by reference, without copying the list, so the payload has to stay alive while the
  // IDs are in use.
  return payload.*Member;
}
// The payload's item record as the JSON body, written again as read.
template <auto Item>
std::string item_body(api::HttpHeaders& headers, const auto& payload) {
  // Only the member named by Item is handed to the writer. Whatever else the payload carries, such
  // as the ID of the item to update, does not get into the body this way.
  return api::attach_json_body(headers, payload.*Item);
}

// This and the factories below turn a table row into a command body. The closure holds a copy of
// the row, and run_command keeps the closure alive until the result is there, so the row stays
// valid for the whole request.
template <class Reply>
auto public_read(ReadCall<Reply> call) {
  // The state arrives by value, so moving its client out empties only this call's copy and leaves
  // the shared launcher state as it was.
  return
      [call](LauncherState state) { return services::fetch_public(std::move(state.client), call); };
}
template <class Reply>
auto admin_read(ReadCall<Reply> call) {
  // The parameters stand in the order in which the registration lists them, the page's payload
  // first and the state second; run_command passes the values by position.
  return [call](LauncherAdminAuthInput auth, LauncherState state) {
    return services::fetch_admin(std::move(state.client), call, std::move(auth));
  };
}
// Serves create, update and delete alike, since the method and the optional columns come from the
// row. Payload is deduced from the row too: kUpdateSlide yields a body that takes a SlideUpdate,
// so its registration has to read arg<SlideUpdate>.
template <class Payload, class Reply>
auto item_write(ItemWrite<Payload, Reply> call) {
  return [call](Payload payload, LauncherState state) {
    return services::send_item_write(std::move(state.client), call, std::move(payload));
  };
}
// Item is the type of a single element here, whereas a ReadCall names the whole list type. The
// image step of a reorder row is nevertheless the list version, the same function the list reads
// use.
template <class Payload, class Item>
auto reorder(Reorder<Payload, Item> call) {
  return [call](Payload payload, LauncherState state) {
    return services::send_reorder(std::move(state.client), call, std::move(payload));
  };
}

using Slides = std::vector<LauncherSlideOutput>;
using News = std::vector<LauncherNewsOutput>;
using HeaderMenu = std::vector<LauncherHeaderMenuItemOutput>;
using FloatingMenu = std::vector<LauncherFloatingMenuItemOutput>;

// ---- Public lists ----

const ReadCall<News> kPublicNews{"/launcher/news", services::resolve_news_image_paths};
// The menu rows put keep_as_decoded where the news and slide rows name the function that resolves
// image paths.
const ReadCall<HeaderMenu> kPublicHeaderMenu{"/launcher/header-menu",
                                             services::keep_as_decoded<HeaderMenu>};
const ReadCall<FloatingMenu> kPublicFloatingMenu{"/launcher/floating-menu",
                                                 services::keep_as_decoded<FloatingMenu>};
// Uses the same image step as the administrator's slide list, so a slide's image path is treated
// alike in both replies.
const ReadCall<Slides> kPublicSlides{"/launcher/slides", services::resolve_slide_image_paths};

// ---- Administrator access and lists ----

const ReadCall<LauncherAdminAccessOutput> kAdminAccess{
    "/launcher/admin/access", services::keep_as_decoded<LauncherAdminAccessOutput>};
// The administrator lists decode into the same types as the public ones. They differ in the path
// and in the sign-in data that admin_read takes from the page.
const ReadCall<Slides> kAdminSlides{kSlides, services::resolve_slide_image_paths};
const ReadCall<HeaderMenu> kAdminHeaderMenu{kHeaderMenu, services::keep_as_decoded<HeaderMenu>};
const ReadCall<FloatingMenu> kAdminFloatingMenu{kFloatingMenu,
                                                services::keep_as_decoded<FloatingMenu>};
const ReadCall<News> kAdminNews{kNews, services::resolve_news_image_paths};

// ---- Create and update ----

using SlideCreate = LauncherAdminSlideCreateInput;
using SlideUpdate = LauncherAdminSlideUpdateInput;
using NewsCreate = LauncherAdminNewsCreateInput;
using NewsUpdate = LauncherAdminNewsUpdateInput;
using HeaderCreate = LauncherAdminHeaderMenuCreateInput;
using HeaderUpdate = LauncherAdminHeaderMenuUpdateInput;
using FloatingCreate = LauncherAdminFloatingMenuCreateInput;
using FloatingUpdate = LauncherAdminFloatingMenuUpdateInput;
using HeaderItem = LauncherHeaderMenuItemMutationInput;
using FloatingItem = LauncherFloatingMenuItemMutationInput;

// The columns are method, path, accessor of the item ID, required texts with their labels, body
// and image step. A create addresses no existing item, hence nullptr for the ID, and the empty
// braces mean that this row itself requires no text.
const ItemWrite<SlideCreate, LauncherSlideOutput> kCreateSlide{"POST",
                                                               kSlides,
                                                               nullptr,
                                                               {},
                                                               item_body<&SlideCreate::slide>,
                                                               services::resolve_slide_image_path};
// The ID accessor appears twice, once to address the slide and once to be checked under its label.
// Both must name the same member, or the text that is checked would not be the one that is used.
const ItemWrite<SlideUpdate, LauncherSlideOutput> kUpdateSlide{
    "PATCH",
    kSlides,
    text_of<&SlideUpdate::slide_id>,
    {{"Launcher slide ID", text_of<&SlideUpdate::slide_id>}},
    item_body<&SlideUpdate::slide>,
    services::resolve_slide_image_path};
// The reply is one news item, so the image step is the singular function; the list and reorder
// rows for news take the plural one.
const ItemWrite<NewsCreate, LauncherNewsOutput> kCreateNews{
    "POST", kNews, nullptr, {}, item_body<&NewsCreate::news>, services::resolve_news_image_path};
const ItemWrite<NewsUpdate, LauncherNewsOutput> kUpdateNews{
    "PATCH",
    kNews,
    text_of<&NewsUpdate::news_id>,
    {{"Launcher news ID", text_of<&NewsUpdate::news_id>}},
    item_body<&NewsUpdate::news>,
    services::resolve_news_image_path};
// Unlike the slide and news creates, this one requires a text, the href inside the item. The row
// ends after the body, which leaves the image step at its default.
const ItemWrite<HeaderCreate, LauncherHeaderMenuItemOutput> kCreateHeaderItem{
    "POST",
    kHeaderMenu,
    nullptr,
    {{"Launcher header menu href", item_text_of<&HeaderCreate::item, &HeaderItem::href>}},
    item_body<&HeaderCreate::item>};
// The checks are listed with the ID before the href. The ID sits directly in the payload and is
// read with text_of, while the href lies inside the item and needs item_text_of.
const ItemWrite<HeaderUpdate, LauncherHeaderMenuItemOutput> kUpdateHeaderItem{
    "PATCH",
    kHeaderMenu,
    text_of<&HeaderUpdate::item_id>,
    {{"Launcher header menu item ID", text_of<&HeaderUpdate::item_id>},
     {"Launcher header menu href", item_text_of<&HeaderUpdate::item, &HeaderItem::href>}},
    item_body<&HeaderUpdate::item>};
// Floating menu items require an icon key besides the href, which header menu items do not.
const ItemWrite<FloatingCreate, LauncherFloatingMenuItemOutput> kCreateFloatingItem{
    "POST",
    kFloatingMenu,
    nullptr,
    {{"Launcher floating menu href", item_text_of<&FloatingCreate::item, &FloatingItem::href>},
     {"Launcher floating menu icon key",
      item_text_of<&FloatingCreate::item, &FloatingItem::icon_key>}},
    item_body<&FloatingCreate::item>};
// Repeats the two item checks of the create row after the ID check. The rows share nothing, so a
// newly required field has to be added to both.
const ItemWrite<FloatingUpdate, LauncherFloatingMenuItemOutput> kUpdateFloatingItem{
    "PATCH",
    kFloatingMenu,
    text_of<&FloatingUpdate::item_id>,
    {{"Launcher floating menu item ID", text_of<&FloatingUpdate::item_id>},
     {"Launcher floating menu href", item_text_of<&FloatingUpdate::item, &FloatingItem::href>},
     {"Launcher floating menu icon key",
      item_text_of<&FloatingUpdate::item, &FloatingItem::icon_key>}},
    item_body<&FloatingUpdate::item>};

// ---- Delete: no body, no content type ----

using SlideDelete = LauncherAdminSlideDeleteInput;
using NewsDelete = LauncherAdminNewsDeleteInput;
using HeaderDelete = LauncherAdminHeaderMenuDeleteInput;
using FloatingDelete = LauncherAdminFloatingMenuDeleteInput;

// The delete rows stop after the checks, so body and image step keep their defaults. The ID is
// still both used and checked, and the reply has a type of its own instead of the item's.
const ItemWrite<SlideDelete, LauncherSlideDeleteOutput> kDeleteSlide{
    "DELETE",
    kSlides,
    text_of<&SlideDelete::slide_id>,
    {{"Launcher slide ID", text_of<&SlideDelete::slide_id>}}};
const ItemWrite<NewsDelete, LauncherNewsDeleteOutput> kDeleteNews{
    "DELETE",
    kNews,
    text_of<&NewsDelete::news_id>,
    {{"Launcher news ID", text_of<&NewsDelete::news_id>}}};
const ItemWrite<HeaderDelete, LauncherHeaderMenuItemDeleteOutput> kDeleteHeaderItem{
    "DELETE",
    kHeaderMenu,
    text_of<&HeaderDelete::item_id>,
    {{"Launcher header menu item ID", text_of<&HeaderDelete::item_id>}}};
const ItemWrite<FloatingDelete, LauncherFloatingMenuItemDeleteOutput> kDeleteFloatingItem{
    "DELETE",
    kFloatingMenu,
    text_of<&FloatingDelete::item_id>,
    {{"Launcher floating menu item ID", text_of<&FloatingDelete::item_id>}}};

// ---- Reorder ----

using HeaderReorder = LauncherAdminHeaderMenuReorderInput;
using SlideReorder = LauncherAdminSlideReorderInput;
using NewsReorder = LauncherAdminNewsReorderInput;
using FloatingReorder = LauncherAdminFloatingMenuReorderInput;

// The second column is the name that goes with the ID list: itemIds for both menus, slideIds for
// slides and newsIds for news. It is a plain string, so the compiler does not notice when it
// disagrees with the accessor beside it.
const Reorder<HeaderReorder, LauncherHeaderMenuItemOutput> kReorderHeaderMenu{
    "/admin/launcher/header-menu/reorder", "itemIds", ids_of<&HeaderReorder::item_ids>};
// The optional last column is filled only for slides and news, whose replies carry image paths;
// the two menu rows leave it out.
const Reorder<SlideReorder, LauncherSlideOutput> kReorderSlides{
    "/admin/launcher/slides/reorder", "slideIds", ids_of<&SlideReorder::slide_ids>,
    services::resolve_slide_image_paths};
const Reorder<NewsReorder, LauncherNewsOutput> kReorderNews{
    "/admin/launcher/news/reorder", "newsIds", ids_of<&NewsReorder::news_ids>,
    services::resolve_news_image_paths};
// Shares the name itemIds with the header menu row. The payload type guards against taking the
// wrong accessor, but nothing guards the path, so take care when copying one row to the other.
const Reorder<FloatingReorder, LauncherFloatingMenuItemOutput> kReorderFloatingMenu{
    "/admin/launcher/floating-menu/reorder", "itemIds", ids_of<&FloatingReorder::item_ids>};

// ---- Images: the picker and the upload ----

auto image_picker(std::string_view title) {
  // The closure holds only a view of the title, so the characters behind it must live as long as
  // the command table. The current path is optional and the state is not needed.
  return [title](std::optional<std::string> current_path) {
    return services::pick_launcher_image(std::move(current_path), title);
  };
}
template <class Payload, class Reply>
auto asset_upload(services::AssetUpload<Payload, Reply> call) {
  return [call](Payload payload, LauncherState state) {
    return services::send_asset_upload(std::move(state.client), call, std::move(payload));
  };
}

using SlideAsset = LauncherSlideAssetUploadInput;
using NewsAsset = LauncherNewsAssetUploadInput;

// An upload row holds just the label for the image path and the address to send to. That address
// does not lie under kSlides, so a change there does not move the uploads.
const services::AssetUpload<SlideAsset, LauncherSlideAssetOutput> kUploadSlideAsset{
    "Launcher slide image path", "/admin/launcher/slide-assets"};
const services::AssetUpload<NewsAsset, LauncherNewsAssetOutput> kUploadNewsAsset{
    "Launcher news image path", "/admin/launcher/news-assets"};

}  // namespace

// Every command here runs as a task, so neither a request nor an open picker holds up the calling
// thread. The names share one table with the other groups, and a name already taken there ends the
// program in insert.
void register_content_commands(CommandTable& table) {
  constexpr CommandMode kTask = CommandMode::kTask;
  // The public lists read nothing from the page, only the state, so arguments sent along with such
  // a call have no effect on it.
  table.add("get_launcher_news", kTask, public_read(kPublicNews), state_param());
  table.add("get_launcher_header_menu", kTask, public_read(kPublicHeaderMenu), state_param());
  table.add("get_launcher_floating_menu", kTask, public_read(kPublicFloatingMenu), state_param());
  table.add("get_launcher_slides", kTask, public_read(kPublicSlides), state_param());

  // A call without the payload is answered before any request is made, with the text: invalid args
  // `payload` for command `get_launcher_admin_access`: command get_launcher_admin_access missing
  // required key payload.
  table.add("get_launcher_admin_access", kTask, admin_read(kAdminAccess),
            arg<LauncherAdminAuthInput>("payload"), state_param());
  table.add("get_admin_launcher_slides", kTask, admin_read(kAdminSlides),
            arg<LauncherAdminAuthInput>("payload"), state_param());
  table.add("get_admin_launcher_header_menu", kTask, admin_read(kAdminHeaderMenu),
            arg<LauncherAdminAuthInput>("payload"), state_param());
  table.add("get_admin_launcher_floating_menu", kTask, admin_read(kAdminFloatingMenu),
            arg<LauncherAdminAuthInput>("payload"), state_param());
  table.add("get_admin_launcher_news", kTask, admin_read(kAdminNews),
            arg<LauncherAdminAuthInput>("payload"), state_param());

  // Name and row are paired by hand. Each write row has its own payload type, which must match the
  // type in arg, so a row put under the wrong command does not go unnoticed.
  table.add("create_admin_launcher_slide", kTask, item_write(kCreateSlide),
            arg<SlideCreate>("payload"), state_param());
  table.add("update_admin_launcher_slide", kTask, item_write(kUpdateSlide),
            arg<SlideUpdate>("payload"), state_param());
  table.add("create_admin_launcher_news", kTask, item_write(kCreateNews),
            arg<NewsCreate>("payload"), state_param());
  table.add("update_admin_launcher_news", kTask, item_write(kUpdateNews),
            arg<NewsUpdate>("payload"), state_param());
  table.add("create_admin_launcher_header_menu_item", kTask, item_write(kCreateHeaderItem),
            arg<HeaderCreate>("payload"), state_param());
  table.add("update_admin_launcher_header_menu_item", kTask, item_write(kUpdateHeaderItem),
            arg<HeaderUpdate>("payload"), state_param());
  table.add("create_admin_launcher_floating_menu_item", kTask, item_write(kCreateFloatingItem),
            arg<FloatingCreate>("payload"), state_param());
  table.add("update_admin_launcher_floating_menu_item", kTask, item_write(kUpdateFloatingItem),
            arg<FloatingUpdate>("payload"), state_param());

  // Deletes go through item_write as well, because the row already carries the method.
  table.add("delete_admin_launcher_slide", kTask, item_write(kDeleteSlide),
            arg<SlideDelete>("payload"), state_param());
  table.add("delete_admin_launcher_news", kTask, item_write(kDeleteNews),
            arg<NewsDelete>("payload"), state_param());
  table.add("delete_admin_launcher_header_menu_item", kTask, item_write(kDeleteHeaderItem),
            arg<HeaderDelete>("payload"), state_param());
  table.add("delete_admin_launcher_floating_menu_item", kTask, item_write(kDeleteFloatingItem),
            arg<FloatingDelete>("payload"), state_param());

  // The reply types differ between these four, but the page sends each its new order under the
  // same key, payload.
  table.add("reorder_admin_launcher_header_menu", kTask, reorder(kReorderHeaderMenu),
            arg<HeaderReorder>("payload"), state_param());
  table.add("reorder_admin_launcher_slides", kTask, reorder(kReorderSlides),
            arg<SlideReorder>("payload"), state_param());
  table.add("reorder_admin_launcher_news", kTask, reorder(kReorderNews),
            arg<NewsReorder>("payload"), state_param());
  table.add("reorder_admin_launcher_floating_menu", kTask, reorder(kReorderFloatingMenu),
            arg<FloatingReorder>("payload"), state_param());

  // An absent or null currentPath reaches the picker as an empty optional. One that cannot be read
  // as a string ends the call with the decoding error, and the picker does not open.
  table.add("pick_launcher_slide_image", kTask, image_picker(services::kSlideImagePickerTitle),
            optional_arg<std::string>("currentPath"));
  table.add("pick_launcher_news_image", kTask, image_picker(services::kNewsImagePickerTitle),
            optional_arg<std::string>("currentPath"));
  // Back to a required payload followed by the state, the order in which the asset_upload body
  // takes them.
  table.add("upload_admin_launcher_slide_asset", kTask, asset_upload(kUploadSlideAsset),
            arg<SlideAsset>("payload"), state_param());
  table.add("upload_admin_launcher_news_asset", kTask, asset_upload(kUploadNewsAsset),
            arg<NewsAsset>("payload"), state_param());
}

}  // namespace pelmo::commands

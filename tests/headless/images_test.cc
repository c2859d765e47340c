// Images in the headless launcher, a real process, against the development
// service on loopback, as an administrator would add a slide with a picture
// of their own: sign in, pick the file (the scripted dialog), upload it,
// create the slide with the returned key and path, and find the very bytes
// at the slide's image address.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "support/data_folders.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;

// One call and its answer, the id taken off.
Json ask(test::Headless& h, const std::string& cmd, const Json& args = Json::object()) {
  Json answer = h.call(cmd, args);
  if (answer.is_object()) answer.erase("id");
  return answer;
}

TEST(HeadlessImagesTest, AnAdministratorPicksUploadsAndShowsAnImageOnANewSlide) {
  dev::DevSecurityService service;
  ASSERT_GT(service.start(), 0);
  test::TempDir dir;
  std::string picture = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70000; ++i) picture += static_cast<char>(i * 7);
  test::DataFolders::put(dir.file("My Banner.PNG"), picture);

  test::Headless h({"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                    "LOCALAPPDATA=" + dir.file("local"), "PELMO_KEY_DIR=" + dir.file("keys"),
                    "PELMO_TEST_FILE_PICK= " + dir.file("My Banner.PNG") + " "});
  Json login = ask(h, "remote_auth_login",
                   {{"payload", {{"username", "admin"}, {"password", "admin-password"}}}});
  ASSERT_TRUE(login.contains("ok")) << login;
  Json auth = {{"authToken", login["ok"]["authToken"]}, {"accountUsername", "admin"}};

  Json picked = ask(h, "pick_launcher_slide_image",
                    {{"currentPath", service.base_url() + "/media/slide-1.svg"}});
  ASSERT_EQ(picked, Json({{"ok", dir.file("My Banner.PNG")}}));

  Json uploaded = ask(h, "upload_admin_launcher_slide_asset",
                      {{"payload", {{"auth", auth}, {"filePath", picked["ok"]}}}});
  ASSERT_TRUE(uploaded.contains("ok")) << uploaded;
  std::string key = uploaded["ok"]["imageKey"];
  std::string path = uploaded["ok"]["imagePath"];
  EXPECT_EQ(path, service.base_url() + "/media/" + key + ".png");

  Json slide = {{"imageKey", key},
                {"imagePath", path},
                {"titles", {{"en", "My banner"}}},
                {"isActive", true}};
  Json created =
      ask(h, "create_admin_launcher_slide", {{"payload", {{"auth", auth}, {"slide", slide}}}});
  ASSERT_TRUE(created.contains("ok")) << created;
  EXPECT_EQ(created["ok"]["imagePath"], path);
  Json shown = ask(h, "get_launcher_slides");
  ASSERT_TRUE(shown.contains("ok")) << shown;
  EXPECT_EQ(shown["ok"].back()["imagePath"], path);

  httplib::Client client(service.base_url());
  auto image = client.Get(path.substr(service.base_url().size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(image->body == picture) << image->body.size() << " bytes served";

  h.close_input();
  EXPECT_EQ(h.finish().code, 0);
}

}  // namespace
}  // namespace pelmo

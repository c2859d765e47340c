// The GTK dialogs under a virtual display: the folder dialog and the image
// file dialog open on the main loop with the launcher's title, filter and
// start folder, a cancel answers null, a choice answers the path, and other
// tasks keep answering meanwhile.
#include "window/gtk_folder_picker.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "commands/game_folder_picker.h"
#include "main_loop.h"
#include "services/image_picking.h"
#include "support/data_folders.h"
#include "support/temp_dir.h"
#include "virtual_display.h"

namespace pelmo::platform {
namespace {

using PickResult = Result<std::optional<std::string>>;
using test::run_main_loop_until;

GtkFileChooserDialog* open_dialog() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// A case stuck inside GTK (a dialog that never answers, a dead lock) ends the
// program with a message long before ctest's own limit would.
constexpr unsigned kCaseLimitSeconds = 120;

void on_case_limit(int) {
  constexpr char message[] =
      "\ngtk_folder_picker_test: a case ran for 120 s: a dialog never answered\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(1);
}

// The GTK dialogs, noting each request once the call that made it returned.
class NotingPicker : public FolderPicker {
 public:
  explicit NotingPicker(std::shared_ptr<FolderPicker> inner) : inner_(std::move(inner)) {}
  void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) override {
    inner_->pick(std::move(request), std::move(done));
    ++returned;
  }
  void pick_file(FilePickRequest request, std::function<void(FilePickOutcome)> done) override {
    inner_->pick_file(std::move(request), std::move(done));
    ++returned;
  }
  std::atomic<int> returned{0};

 private:
  std::shared_ptr<FolderPicker> inner_;
};

class GtkFolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGALRM, on_case_limit);
    alarm(kCaseLimitSeconds);
    // Settings the dialog saves stay in memory, not in a session bus.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    set_folder_picker(picker_);
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    stop_ = true;
    // A failed check may leave the dialog open: cancel it so that the pick
    // answers and the next test does not find this dialog.
    if (GtkFileChooserDialog* left = open_dialog())
      gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
    guard_.reset();
    // A pick left open by a failed check keeps the context busy for good:
    // give the dialog's answer a chance, then stop the context regardless.
    run_main_loop_until([&] { return io_.stopped(); });
    io_.stop();
    worker_.join();
    set_folder_picker(nullptr);
    alarm(0);
  }

  std::future<PickResult> start(asio::awaitable<PickResult> picking) {
    auto promise = std::make_shared<std::promise<PickResult>>();
    asio::co_spawn(io_, std::move(picking), [promise](std::exception_ptr, PickResult r) {
      promise->set_value(std::move(r));
    });
    return promise->get_future();
  }
  std::future<PickResult> pick(std::optional<std::string> current_path) {
    return start(commands::pick_game_working_directory(std::move(current_path)));
  }
  std::future<PickResult> pick_image(std::optional<std::string> current_path) {
    return start(
        services::pick_launcher_image(std::move(current_path), services::kSlideImagePickerTitle));
  }

  // Waits for the dialog to be on the screen, closes it with `response` and
  // expects the pick to answer null.
  void closed_once_shown_answers_null(std::future<PickResult>& answer, gint response) {
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(run_main_loop_until([&] { return (dialog = open_dialog()) != nullptr; }))
        << "no dialog opened";
    ASSERT_TRUE(run_main_loop_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(run_main_loop_until([&] {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "the dialog closed but the pick never answered";
    PickResult r = answer.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, std::nullopt);
  }

  // Another task that answers every few milliseconds, as the page's polling
  // commands do.
  void keep_answering() {
    asio::co_spawn(
        io_,
        [this]() -> asio::awaitable<void> {
          asio::steady_timer timer(io_);
          while (!stop_) {
            ++answers_;
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
          }
        },
        asio::detached);
  }

  std::shared_ptr<NotingPicker> picker_ =
      std::make_shared<NotingPicker>(window::make_gtk_folder_picker());
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
};

TEST_F(GtkFolderPickerTest, ACancelAnswersNullWhileOtherTasksKeepAnswering) {
  test::TempDir start;
  keep_answering();
  auto answer = pick("  " + start.path() + "\t");
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(run_main_loop_until([&] { return (dialog = open_dialog()) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select the RUVO installation folder.");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The chooser loads its start folder after it is shown.
  gchar* folder = nullptr;
  ASSERT_TRUE(run_main_loop_until([&] {
    return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) != nullptr;
  }));
  EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(start.path()));
  g_free(folder);

  int at_open = answers_;
  ASSERT_TRUE(run_main_loop_until([&] { return answers_ >= at_open + 5; }));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(run_main_loop_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  PickResult r = answer.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(open_dialog(), nullptr);
}

// GTK has one thread. A pick asked for on a worker while the main thread is
// between iterations of its loop must wait for the loop, never build the
// dialog on the worker.
TEST_F(GtkFolderPickerTest, EitherDialogIsBuiltOnlyWhenTheMainLoopRuns) {
  struct Case {
    const char* name;
    std::function<std::future<PickResult>()> start;
  };
  std::vector<Case> cases{{"folder", [&] { return pick(std::nullopt); }},
                          {"image", [&] { return pick_image(std::nullopt); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = picker_->returned;
    auto answer = c.start();
    // The main loop stands still until the worker's request has returned.
    while (picker_->returned == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(open_dialog(), nullptr);
    closed_once_shown_answers_null(answer, GTK_RESPONSE_CANCEL);
  }
}

TEST_F(GtkFolderPickerTest, AChoiceAnswersTheFolder) {
  test::TempDir chosen;
  auto answer = pick(chosen.path());
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(run_main_loop_until([&] { return (dialog = open_dialog()) != nullptr; }));
  // Selecting loads the folder's parent first; the choice is there once the
  // chooser reports it.
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), chosen.path().c_str()));
  ASSERT_TRUE(run_main_loop_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    bool selected = name && std::filesystem::path(name) == std::filesystem::path(chosen.path());
    g_free(name);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(run_main_loop_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  PickResult r = answer.get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(std::filesystem::canonical(**r), std::filesystem::canonical(chosen.path()));
}

TEST(AnyCaseExtensionPatternTest, EveryLetterMatchesInBothCases) {
  EXPECT_EQ(window::any_case_extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(window::any_case_extension_pattern("JXL"), "*.[jJ][xX][lL]");
  EXPECT_EQ(window::any_case_extension_pattern("mp4"), "*.[mM][pP]4");
}

// Whether the dialog's filter shows a file of this name.
bool shows(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains =
      static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(GtkFolderPickerTest, TheImageDialogOffersOneFilterOfImagesInAnyCaseAndAnswersTheChosenFile) {
  test::TempDir folder;
  test::DataFolders::put(folder.file("Banner.PNG"), "png");
  keep_answering();
  // The current image: the dialog starts in its folder.
  auto answer = pick_image(" " + folder.file("current.png"));
  GtkFileChooserDialog* dialog = nullptr;
  ASSERT_TRUE(run_main_loop_until([&] { return (dialog = open_dialog()) != nullptr; }));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select a launcher slide image.");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_TRUE(gtk_file_chooser_get_local_only(chooser));

  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Image files");
  GVariant* described = gtk_file_filter_to_gvariant(filter);
  std::vector<std::string> patterns;
  GVariantIter* rules = nullptr;
  const gchar* name = nullptr;
  g_variant_get(described, "(&sa(us))", &name, &rules);
  guint32 kind = 0;
  const gchar* pattern = nullptr;
  while (g_variant_iter_loop(rules, "(u&s)", &kind, &pattern)) patterns.push_back(pattern);
  g_variant_iter_free(rules);
  g_variant_unref(described);
  ASSERT_EQ(patterns.size(), 19u);
  EXPECT_EQ(patterns.front(), "*.[pP][nN][gG]");
  EXPECT_EQ(patterns.back(), "*.[jJ][xX][lL]");
  for (const char* shown : {"a.png", "B.PNG", "c.Jpeg", "d.TIFF", "e.svg", "f.jxl"})
    EXPECT_TRUE(shows(filter, shown)) << shown;
  for (const char* hidden : {"a.txt", "png", "a.png.txt", "a.pngx"})
    EXPECT_FALSE(shows(filter, hidden)) << hidden;

  gchar* current = nullptr;
  ASSERT_TRUE(run_main_loop_until(
      [&] { return (current = gtk_file_chooser_get_current_folder(chooser)) != nullptr; }));
  EXPECT_EQ(std::filesystem::canonical(current), std::filesystem::canonical(folder.path()));
  g_free(current);

  // Other tasks answer while the dialog is open.
  int at_open = answers_;
  ASSERT_TRUE(run_main_loop_until([&] { return answers_ >= at_open + 5; }));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, folder.file("Banner.PNG").c_str()));
  ASSERT_TRUE(run_main_loop_until([&] {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    bool selected =
        chosen && std::filesystem::path(chosen) == std::filesystem::path(folder.file("Banner.PNG"));
    g_free(chosen);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(run_main_loop_until(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  PickResult r = answer.get();
  ASSERT_TRUE(r && *r) << (r ? "cancelled" : r.error().message);
  EXPECT_EQ(std::filesystem::canonical(**r), std::filesystem::canonical(folder.file("Banner.PNG")));
}

TEST_F(GtkFolderPickerTest, ACancelledImageDialogAnswersNull) {
  auto answer = pick_image(std::nullopt);
  // Closed by its frame.
  closed_once_shown_answers_null(answer, GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace
}  // namespace pelmo::platform

int main(int argc, char** argv) {
  return pelmo::test::run_all_tests_on_virtual_display(argc, argv);
}

// The GTK folder dialog under a virtual display: it opens on the main loop
// with the launcher's title and start folder, a cancel answers null, a
// choice answers the folder, and other tasks keep answering meanwhile.
#include "platform/gtk/gtk_folder_picker.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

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

#include "commands/settings.h"
#include "support/temp_dir.h"
#include "virtual_display.h"

namespace pelmo::platform {
namespace {

using PickResult = Result<std::optional<std::string>>;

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

// Runs the GTK main loop until `step` answers true, for at most 15 s.
bool run_main_loop_until(std::function<bool()> step) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (step()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class GtkFolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings the dialog saves stay in memory, not in a session bus.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    set_folder_picker(make_gtk_folder_picker());
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    stop_ = true;
    // A failed check may leave the dialog open: cancel it so that the pick
    // answers and the next test does not find this dialog.
    if (GtkFileChooserDialog* left = open_dialog()) gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
    guard_.reset();
    // A pick left open by a failed check keeps the context busy for good:
    // give the dialog's answer a chance, then stop the context regardless.
    run_main_loop_until([&] { return io_.stopped(); });
    io_.stop();
    worker_.join();
    set_folder_picker(nullptr);
  }

  std::future<PickResult> pick(std::optional<std::string> current_path) {
    auto promise = std::make_shared<std::promise<PickResult>>();
    asio::co_spawn(io_, commands::pick_game_working_directory(std::move(current_path)),
                   [promise](std::exception_ptr, PickResult r) { promise->set_value(std::move(r)); });
    return promise->get_future();
  }

  // Another task that answers every few milliseconds, as the page's polling
  // commands do.
  void keep_answering() {
    asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
      asio::steady_timer timer(io_);
      while (!stop_) {
        ++answers_;
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }, asio::detached);
  }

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
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The chooser loads its start folder after it is shown.
  gchar* folder = nullptr;
  ASSERT_TRUE(run_main_loop_until(
      [&] { return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) != nullptr; }));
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

}  // namespace
}  // namespace pelmo::platform

int main(int argc, char** argv) { return pelmo::test::run_all_tests_on_virtual_display(argc, argv); }

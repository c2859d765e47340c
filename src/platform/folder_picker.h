// The native folder and open-file dialogs, behind an interface so that the
// launcher's code never calls the toolkit itself. The windowed program
// registers the GTK dialogs; the headless shell and tests register a scripted
// stand-in.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/expected.h"

namespace pelmo::platform {

struct FolderPickRequest {
  std::string title;
  // Where the dialog opens; none for the dialog's own default.
  std::optional<std::string> start_folder;
};

// An open-file dialog for one existing local file, offering one filter.
struct FilePickRequest {
  std::string title;
  std::string filter_name;
  // The file name extensions the filter shows, without the dot, matched
  // without regard to the case of their letters.
  std::vector<std::string> filter_extensions;
  std::optional<std::string> start_folder;
};

// The chosen path as the system gives it (not necessarily UTF-8), none when
// the dialog was cancelled or closed, or why no dialog could run.
using FolderPickOutcome = Expected<std::optional<std::string>, std::string>;
using FilePickOutcome = FolderPickOutcome;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;

  // Opens one dialog and returns at once; `done` is called exactly once, on
  // any thread, when the dialog closes. Several dialogs may be open at once.
  virtual void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) = 0;
  // The same for an open-file dialog.
  virtual void pick_file(FilePickRequest request, std::function<void(FilePickOutcome)> done) = 0;
};

// The process-wide picker; null until one is registered.
void set_folder_picker(std::shared_ptr<FolderPicker> picker);
std::shared_ptr<FolderPicker> folder_picker();

namespace detail {

template <class Request, class Token>
auto async_pick(Request request,
                void (FolderPicker::*pick)(Request, std::function<void(FolderPickOutcome)>),
                Token&& token) {
  return asio::async_initiate<Token, void(FolderPickOutcome)>(
      [pick](auto handler, Request req) {
        using Handler = decltype(handler);
        auto executor = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto finish = [shared, executor](FolderPickOutcome outcome) {
          asio::dispatch(executor, [shared, outcome = std::move(outcome)]() mutable {
            (*shared)(std::move(outcome));
          });
        };
        std::shared_ptr<FolderPicker> picker = folder_picker();
        if (!picker) return finish(unexpected(std::string("no picker is available")));
        ((*picker).*pick)(std::move(req), std::move(finish));
      },
      token, std::move(request));
}

}  // namespace detail

// Awaitable forms of the registered picker's picks: they complete on the
// caller's executor, keeping it alive while the dialog is open, and hold no
// thread meanwhile. Without a registered picker they complete with an error
// at once.
template <class Token>
auto async_pick_folder(FolderPickRequest request, Token&& token) {
  return detail::async_pick(std::move(request), &FolderPicker::pick, std::forward<Token>(token));
}
template <class Token>
auto async_pick_file(FilePickRequest request, Token&& token) {
  return detail::async_pick(std::move(request), &FolderPicker::pick_file,
                            std::forward<Token>(token));
}

}  // namespace pelmo::platform

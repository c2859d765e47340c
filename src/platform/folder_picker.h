// The native folder dialog, behind an interface so that the launcher's code
// never calls the toolkit itself. The windowed program registers the GTK
// dialog; the headless shell and tests register a scripted stand-in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>

#include "models/json/expected.h"

namespace pelmo::platform {

struct FolderPickRequest {
  std::string title;
  // Where the dialog opens; none for the dialog's own default.
  std::optional<std::string> start_folder;
};

// The chosen folder's path as the system gives it (not necessarily UTF-8),
// none when the dialog was cancelled or closed, or why no dialog could run.
using FolderPickOutcome = Expected<std::optional<std::string>, std::string>;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;

  // Opens one dialog and returns at once; `done` is called exactly once, on
  // any thread, when the dialog closes. Several dialogs may be open at once.
  virtual void pick(FolderPickRequest request, std::function<void(FolderPickOutcome)> done) = 0;
};

// The process-wide picker; null until one is registered.
void set_folder_picker(std::shared_ptr<FolderPicker> picker);
std::shared_ptr<FolderPicker> folder_picker();

// Awaitable form of the registered picker's pick: completes on the caller's
// executor, keeping it alive while the dialog is open. Without a registered
// picker it completes with an error at once.
template <class Token>
auto async_pick_folder(FolderPickRequest request, Token&& token) {
  return asio::async_initiate<Token, void(FolderPickOutcome)>(
      [](auto handler, FolderPickRequest req) {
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
        if (!picker) return finish(unexpected(std::string("no folder picker is available")));
        picker->pick(std::move(req), std::move(finish));
      },
      token, std::move(request));
}

}  // namespace pelmo::platform

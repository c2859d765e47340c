// A value or an error, for operations whose failure is an ordinary outcome.
// (std::expected arrives with C++23; this is the small part of it we use.)
//
// Which error a function gives back is decided by who chooses what the user
// is finally told:
//
// - An error number (`Expected<T, int>`, or a `[[nodiscard]] int` that is 0
//   on success) where the caller chooses both the code and the words: the
//   file primitives on descriptors (write_all and read_at in
//   base/descriptor_io.h, files::Folder and the download file,
//   files::descend_at and locate_client_file_at, the updater's
//   locate_client_file). A descriptor is handed back as a UniqueFd;
//   error_text (base/error_text.h) gives the number its words.
// - A sentence (`Expected<T, std::string>`) where the failure is described
//   but what it means (a code, an exit status, a log line) is the caller's:
//   the rest of common/ and quillet/, the rest of platform/ (processes, the
//   pipe, whole files, paths), the construction of the clients in api/, the
//   commands' argument reading, the shell's start-up, and the updater's
//   helpers whose callers give the sentence its code (hash_file_blake3, the
//   workspace's files).
// - `Result<T>` (`Expected<T, AppError>`, models/app_error.h) where the error
//   is final, its code and sentence what the page is shown: everything a
//   command runs through (api/, core/, services/, updater/, ipc/,
//   commands/), and the few below them whose sentences are already the
//   page's (platform/data_protection.h).
// - A small type of its own, a struct or an enumeration, where callers
//   branch on the kind of failure (files::ReplaceFailure,
//   files::RelativePathProblem, files::FolderRefusal,
//   platform::InstallerTrustFailure, platform::BoundedReadFailure,
//   updater::CleaningFailure), and the std::error_code that Asio hands the
//   pipe.
//
// A failure is never an optional: an empty std::optional says that a value
// is absent, not that something failed, and std::optional<std::string> with
// the reason inside reads the wrong way round. A question answers with a
// bool, its reason (when wanted) in an out-parameter; an operation never
// does. An error passed on unchanged goes through PELMO_TRY (PELMO_CO_TRY in
// a coroutine); one that is wrapped or translated on the way is written out.
//
// Exceptions are faults, not failures: our code throws none, only the
// standard library and Asio do (memory, threads, a coroutine's end), and one
// is caught where work enters a runner of ours, which reports the fault and
// goes on (the command table answers the page with a fixed failure, a
// spawned task is logged, a GTK callback is reported, a download's jobs end
// as one failure), or where a caller turns it into its own failure value on
// the spot (a thread that could not start, an image read out of memory).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmo {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// For operations that give nothing back on success.
struct Unit {
  bool operator==(const Unit&) const = default;
};

}  // namespace pelmo

// Evaluates the expression, an Expected (a named one or a call); when it
// holds an error, returns that error, unchanged, from the enclosing function,
// whose Expected may hold another value. A named Expected stays usable after
// it (as `*name`) when it holds a value. PELMO_CO_TRY is the same with
// co_return, for a coroutine (the expression may co_await).
//
//   PELMO_TRY(check_plan_consistency(plan));
//   auto scan = co_await run_client_verification(state, folder, manifest, search);
//   PELMO_CO_TRY(scan);
#define PELMO_TRY(...) PELMO_TRY_IMPL_(return, PELMO_TRY_NAME_(__LINE__), __VA_ARGS__)
#define PELMO_CO_TRY(...) PELMO_TRY_IMPL_(co_return, PELMO_TRY_NAME_(__LINE__), __VA_ARGS__)

#define PELMO_TRY_NAME_(line) PELMO_TRY_JOIN_(pelmo_try_, line)
#define PELMO_TRY_JOIN_(a, b) a##b
#define PELMO_TRY_IMPL_(return_keyword, name, ...)                          \
  do {                                                                      \
    decltype(auto) name = (__VA_ARGS__);                                    \
    if (!name) return_keyword ::pelmo::unexpected(std::move(name).error()); \
  } while (false)

// Asio's reactor, inlined into this file, reads per-thread data through a
// pointer that is only null off the scheduler's threads; GCC cannot know that.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "platform/local_pipe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <utility>

#include "common/base/error_text.h"
#include "platform/environment.h"

namespace pelmo::platform {

namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";
constexpr std::string_view kRuntimeFolderName = "pelmo-ruvo";
constexpr int kListenBacklog = 128;

// Awaited with this token, an operation gives its error code as the first element of a tuple
// instead of throwing it.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string errno_text() { return os_error_text(errno); }

// A real folder (not a link to one) owned by us, with no permission for
// group or others.
bool is_private_folder(const std::string& path, bool exactly_0700, std::string* why) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (why) *why = path + ": " + errno_text();
    return false;
  }
  // The mask keeps the set-id and sticky bits too: 02700 passes the looser check, since its group
  // and other bits are clear, but fails when exactly 0700 is asked for.
  const mode_t perms = st.st_mode & 07777;
  bool ok = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (perms & 077) == 0 &&
            (!exactly_0700 || perms == 0700);
  if (!ok && why) {
    *why = "the runtime folder " + path + " is not a private folder of this user";
  }
  return ok;
}

std::string temporary_folder() {
  // A relative or empty TMPDIR is passed over, so that the folder does not depend on the working
  // folder.
  if (auto tmp = environment_text("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') {
    return *tmp;
  }
  return "/tmp";
}

std::error_code errno_code(int e) { return {e, std::system_category()}; }

}  // namespace

std::optional<std::string> pipe_leaf_name(std::string_view pipe_name) {
  if (!pipe_name.starts_with(kPipePrefix)) return std::nullopt;
  std::string_view leaf = pipe_name.substr(kPipePrefix.size());
  // The length 3 is given because the set ends in a NUL byte, at which a plain literal would stop.
  // "." and ".." are refused since they name the runtime folder itself and its parent.
  if (leaf.empty() || leaf == "." || leaf == ".." ||
      leaf.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(leaf);
}

Expected<std::string, std::string> prepare_runtime_folder() {
  std::string folder;
  auto xdg = environment_text("XDG_RUNTIME_DIR");
  // An unsuitable XDG_RUNTIME_DIR is no failure, only a reason to use the temporary folder, so no
  // text is asked for.
  if (xdg && !xdg->empty() && xdg->front() == '/' && is_private_folder(*xdg, true, nullptr)) {
    folder = *xdg + "/" + std::string(kRuntimeFolderName);
  } else {
    // Users share the temporary folder, so the user id keeps their folders apart: user 1000 gets
    // "/tmp/pelmo-ruvo-1000" when TMPDIR is unset.
    folder = temporary_folder() + "/" + std::string(kRuntimeFolderName) + "-" +
             std::to_string(::geteuid());
  }
  // An existing entry is accepted here whoever made it; the check below then decides. That check
  // does not ask for exactly 0700, as the umask may have taken bits away.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(folder + ": " + errno_text());
  }
  std::string why;
  if (!is_private_folder(folder, false, &why)) return unexpected(std::move(why));
  return folder;
}

Expected<std::string, std::string> local_pipe_path(std::string_view pipe_name) {
  auto leaf = pipe_leaf_name(pipe_name);
  if (!leaf) return unexpected("not a pipe name: " + std::string(pipe_name));
  auto folder = prepare_runtime_folder();
  PELMO_TRY(folder);
  std::string path = *folder + "/" + *leaf;
  // The terminating NUL must fit as well: with Linux's 108 bytes, a path of 107 is taken and one
  // of 108 refused. listen_on_path relies on this when it copies the path without checking for a
  // cut.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    return unexpected(path + ": " + os_error_text(ENAMETOOLONG));
  }
  return path;
}

// ---- Connection ----

LocalPipeConnection::LocalPipeConnection(asio::any_io_executor executor, int fd)
    : socket_(std::move(executor), SeqPacketProtocol(), fd) {}

Expected<uid_t, std::string> LocalPipeConnection::peer_uid() {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return unexpected(errno_text());
  }
  return cred.uid;
}

asio::awaitable<Expected<std::string, std::string>> LocalPipeConnection::read_message(
    std::size_t limit, std::chrono::milliseconds deadline) {
  using namespace asio::experimental::awaitable_operators;
  // One byte more than the limit tells a message of exactly the limit from
  // a longer one.
  std::string buffer(limit + 1, '\0');
  asio::socket_base::message_flags out_flags = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // Whichever finishes first cancels the other, and the index tells which it was: 0 for the
  // receive, 1 for the timer. Both have ended before this resumes, so the buffer is no longer in
  // use.
  auto done = co_await (socket_.async_receive(asio::buffer(buffer), out_flags, kAsTuple) ||
                        timer.async_wait(kAsTuple));
  if (done.index() == 1) co_return unexpected(os_error_text(ETIMEDOUT));
  auto [error, size] = std::get<0>(done);
  if (error == asio::error::eof) co_return std::string();
  if (error) co_return unexpected(os_error_text(error.value()));
  // With a limit of 4 the buffer holds 5 bytes: a message of 5 is refused by its size, and one of
  // 9 arrives cut to 5 with MSG_TRUNC set.
  if (size > limit || (out_flags & MSG_TRUNC)) co_return unexpected(os_error_text(EMSGSIZE));
  buffer.resize(size);
  co_return buffer;
}

asio::awaitable<Expected<Unit, std::string>> LocalPipeConnection::write_message(
    std::string_view bytes) {
  auto [error, size] =
      co_await socket_.async_send(asio::buffer(bytes.data(), bytes.size()), MSG_NOSIGNAL, kAsTuple);
  if (error) co_return unexpected(os_error_text(error.value()));
  // Zero bytes sent is the right count for an empty message, so only a message with content fails
  // here.
  if (size == 0 && !bytes.empty()) co_return unexpected(os_error_text(EIO));
  co_return Unit{};
}

void LocalPipeConnection::close() {
  // Messages left unread would make the kernel reset the connection, and
  // the client would lose the reply still waiting for it: drop them first.
  if (socket_.is_open()) {
    // One recv takes a whole message off the queue and drops what does not fit, so 256 bytes do
    // for any length. The bound of 64 keeps a client that goes on writing from holding up the
    // close.
    char scrap[256];
    for (int i = 0;
         i < 64 && ::recv(socket_.native_handle(), scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
    }
  }
  std::error_code ignored;
  socket_.close(ignored);
}

// ---- Listener ----

LocalPipeListener::LocalPipeListener(asio::any_io_executor executor, std::string path, int lock_fd)
    : executor_(executor), path_(std::move(path)), lock_fd_(lock_fd), acceptor_(executor) {}

Expected<std::unique_ptr<LocalPipeListener>, std::string> LocalPipeListener::create(
    asio::any_io_executor executor, std::string_view pipe_name) {
  auto path = local_pipe_path(pipe_name);
  PELMO_TRY(path);
  const std::string lock_path = *path + ".lock";
  // The lock has a file of its own because the socket file is unlinked and made anew. It is left
  // in place at the end: a lock belongs to the opened file, so after a removal two launchers could
  // each lock a different file of the same name.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return unexpected(lock_path + ": " + errno_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    int e = errno;
    ::close(lock_fd);
    if (e == EWOULDBLOCK) {
      return unexpected(*path + " is served by another running launcher (" + os_error_text(e) +
                        ")");
    }
    return unexpected(lock_path + ": " + os_error_text(e));
  }
  // From here the listener owns the lock descriptor; when listening fails, its destructor releases
  // the lock.
  std::unique_ptr<LocalPipeListener> listener(new LocalPipeListener(executor, *path, lock_fd));
  auto listening = listener->listen_on_path();
  PELMO_TRY(listening);
  return listener;
}

// Expects the lock to be held and the acceptor closed, as it is when just constructed or after
// recreate has closed it.
Expected<Unit, std::string> LocalPipeListener::listen_on_path() {
  // We hold the lock, so a socket on the path was left by a launcher that
  // has ended.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
    return unexpected(path_ + ": " + errno_text());
  // Non-blocking, because accept calls accept4 directly and takes EAGAIN as the sign to wait.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return unexpected(errno_text());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // The mode is set between bind and listen: no client can connect before listen, so none gets in
  // under the wider mode that bind may leave.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
    std::string why = errno_text();
    ::close(fd);
    ::unlink(path_.c_str());
    return unexpected(std::move(why));
  }
  std::error_code error;
  // On success the acceptor owns the descriptor and closes it; only after a failure is it closed
  // by hand.
  acceptor_.assign(SeqPacketProtocol(), fd, error);
  if (error) {
    ::close(fd);
    ::unlink(path_.c_str());
    return unexpected(os_error_text(error.value()));
  }
  return Unit{};
}

LocalPipeListener::~LocalPipeListener() {
  // The lock goes last. Released earlier, it would let another launcher bind its socket at the
  // path, and the unlink would then remove that one.
  close();
  ::unlink(path_.c_str());
  ::close(lock_fd_);
}

asio::awaitable<Expected<LocalPipeConnection, std::error_code>> LocalPipeListener::accept(
    asio::any_io_executor executor) {
  for (;;) {
    // Asked on every round, since the acceptor may have been closed since the last one.
    if (!acceptor_.is_open()) co_return unexpected(std::error_code(asio::error::operation_aborted));
    // Accepted here rather than by Asio, so that the client's descriptor is
    // close-on-exec from the start and never reaches a started game.
    int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) co_return LocalPipeConnection(executor, fd);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return unexpected(errno_code(errno));
    // Readiness is only a hint: the waiting client may be gone by the time accept4 runs, which
    // then gives EAGAIN and leads back here.
    auto [error] = co_await acceptor_.async_wait(asio::socket_base::wait_read, kAsTuple);
    if (error) co_return unexpected(error);
  }
}

// Only the number is compared, not the category. operation_aborted is ECANCELED here, so an accept
// ended by close() does not count as a broken socket.
bool LocalPipeListener::is_listener_failure(const std::error_code& error) {
  switch (error.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      return true;
    default:
      return false;
  }
}

Expected<Unit, std::string> LocalPipeListener::recreate() {
  // If listening fails afterwards, the acceptor stays closed and accept answers operation_aborted
  // until a later recreate succeeds.
  close();
  return listen_on_path();
}

// The socket file and the lock stay until the destructor. A second call does no harm, and the
// destructor makes one after any earlier close.
void LocalPipeListener::close() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace pelmo::platform

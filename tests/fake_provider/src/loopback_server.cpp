/*
 * Accepts connections on one thread and hands each to the handler on a thread of its own. The
 * handler finishes through close_connection, while stop wakes the acceptor through a pipe, shuts
 * down the sockets still listed and joins the threads. A mutex guards that list, which the
 * acceptor, the handlers and stop all touch.
 */
#include "loopback_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "socket_io.hpp"

namespace kivo::fake::detail {

LoopbackServer::LoopbackServer(std::uint16_t port) : port_(port) {
  listen_fd_ = listen_loopback(port_);
  // The destructor does not run when a constructor throws, so the listening socket is closed by
  // hand.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(Handler handler) {
  handler_ = std::move(handler);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackServer::stop(const std::function<void()>& on_stopping) {
  if (stopping_.exchange(true)) return;
  if (on_stopping) on_stopping();
  const char c = 'x';
  [[maybe_unused]] auto w = ::write(wake_pipe_[1], &c, 1);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The lock is released by now, since a finishing handler needs it in close_connection.
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void LoopbackServer::close_connection(int fd, bool reset) {
  {
    // Unlisted before closing: the number can be reused at once, and stop could then shut down an
    // unrelated socket.
    std::lock_guard lock(mu_);
    client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
  }
  if (reset) {
    reset_close(fd);
  } else {
    ::close(fd);
  }
  --open_;
}

void LoopbackServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::uint64_t id = ++accepted_;
    ++open_;
    std::lock_guard lock(mu_);
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd, id] { handler_(fd, id); });
  }
}

}  // namespace kivo::fake::detail

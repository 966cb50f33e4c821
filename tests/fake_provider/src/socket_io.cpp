/*
 * Wraps the blocking TCP calls used to listen, connect, send, read and watch for a close. The
 * readers append to a buffer the caller keeps between calls, so bytes beyond the part asked for
 * are there for the next read. Descriptors handed out belong to the caller. listen_loopback throws
 * on failure, while the connecting, sending and reading helpers report it through their return
 * value.
 */
#include "socket_io.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kivo::fake::detail {

int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    // Saved before the close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  // Port 0 lets the kernel choose a free port, so the real number has to be read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) {
    return -1;
  }
  // Only the first resolved address is tried.
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd >= 0) {
    // Turns off the delay that gathers small writes, so short pieces leave at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by default end
    // the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The kernel may take only part of the bytes: if 4 of 10 went out, the next round sends the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void reset_close(int fd) {
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd);
}

namespace {
bool read_more(int fd, std::string& buf) {
  char tmp[16384];
  while (true) {
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is an orderly close; it is reported just like an error.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}
}  // namespace

bool read_head(int fd, std::string& buf, std::size_t& head_end, std::size_t limit) {
  while (true) {
    // Searched before reading, because an earlier read may already have brought the whole head.
    const std::size_t pos = buf.find("\r\n\r\n");
    if (pos != std::string::npos) {
      head_end = pos + 4;
      return true;
    }
    // Checked between reads, so the buffer can pass the limit by up to one read of 16384 bytes.
    if (buf.size() > limit) return false;
    if (!read_more(fd, buf)) return false;
  }
}

bool read_at_least(int fd, std::string& buf, std::size_t n) {
  while (buf.size() < n) {
    if (!read_more(fd, buf)) return false;
  }
  return true;
}

bool peer_closed(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  const int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return true;
  if (p.revents & POLLIN) {
    char c;
    // Peeking tells a close from waiting data without taking a byte from the next reader.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    // Unread bytes from the client: not a close; do not spin on them.
    ::poll(nullptr, 0, timeout_ms);
  }
  return false;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kivo::fake::detail

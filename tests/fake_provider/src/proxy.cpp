/*
 * Acts as a SOCKS5 and HTTP proxy on loopback and records each use it could parse. handle tells
 * the protocols apart by the first byte, connects to the target, answers in that protocol and then
 * relays bytes both ways. Each accepted connection has its own thread; the list of uses is shared
 * under a mutex.
 */
#include "kivo/fake/proxy.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback_server.hpp"
#include "socket_io.hpp"

namespace kivo::fake {

namespace {

// Copies bytes both ways until either side closes or `stop` is set.
template <typename Stop>
void relay(int a, int b, Stop stop) {
  char buf[16384];
  while (!stop()) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // The 50 ms limit lets the loop look at the stop condition even when both sides are silent.
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hangups and errors also go to recv, whose result then ends the relay; skipping them would
      // make poll return at once, over and over.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) return;
      if (!detail::send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

// Splits at the last colon, because an IPv6 address contains colons itself: "[::1]:443" gives host
// "::1" and port 443. Without a colon it returns false and leaves host and port as they were.
bool split_host_port(const std::string& authority, std::string& host, std::uint16_t& port) {
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  host = authority.substr(0, colon);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  try {
    port = static_cast<std::uint16_t>(std::stoul(authority.substr(colon + 1)));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

FakeProxy::FakeProxy() : server_(std::make_unique<detail::LoopbackServer>()) {
  server_->start([this](int fd, std::uint64_t) { handle(fd); });
}

FakeProxy::~FakeProxy() { stop(); }

std::uint16_t FakeProxy::port() const { return server_->port(); }

std::string FakeProxy::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port());
}

int FakeProxy::connections() const { return static_cast<int>(server_->accepted()); }

std::vector<FakeProxy::Use> FakeProxy::uses() const {
  std::lock_guard lock(mu_);
  return uses_;
}

void FakeProxy::record(Use use) {
  std::lock_guard lock(mu_);
  uses_.push_back(std::move(use));
}

void FakeProxy::stop() { server_->stop(); }

void FakeProxy::handle(int fd) {
  auto stop = [this] { return server_->stopping(); };
  int upstream = -1;
  std::string buf;
  if (detail::read_at_least(fd, buf, 1)) {
    if (static_cast<unsigned char>(buf[0]) == 0x16) {
      // A TLS handshake: this proxy only speaks plain text; note it and hang up.
      record(Use{"tls", {}, 0, false});
    } else if (static_cast<unsigned char>(buf[0]) == 0x05) {
      // SOCKS5: greeting, then one CONNECT request.
      if (detail::read_at_least(fd, buf, 2) &&
          detail::read_at_least(fd, buf, 2 + static_cast<unsigned char>(buf[1]))) {
        // The greeting is a version, a method count and that many methods: 05 01 00 takes 2 + 1 =
        // 3 bytes.
        buf.erase(0, 2 + static_cast<unsigned char>(buf[1]));
        // The explicit length keeps the zero byte, which would otherwise end the string.
        detail::send_all(fd, std::string("\x05\x00", 2));
        // Five bytes are needed before the size is known, since a domain name carries its length
        // in the fifth.
        if (detail::read_at_least(fd, buf, 5)) {
          const unsigned char atyp = static_cast<unsigned char>(buf[3]);
          // For a domain the length byte is counted too: an 11-character name gives 12, and the
          // whole request is 4 + 12 + 2 = 18 bytes.
          std::size_t addr_len = atyp == 1 ? 4 : atyp == 4 ? 16 : static_cast<unsigned char>(buf[4]) + 1;
          if (detail::read_at_least(fd, buf, 4 + addr_len + 2)) {
            Use use{"socks5", {}, 0, atyp == 3};
            if (atyp == 1) {
              char text[INET_ADDRSTRLEN];
              ::inet_ntop(AF_INET, buf.data() + 4, text, sizeof text);
              use.host = text;
            } else if (atyp == 3) {
              use.host = buf.substr(5, addr_len - 1);
            } else {
              use.host = "::1";  // IPv6 targets are not served here
            }
            // The port arrives high byte first: 01 BB is 1 * 256 + 187 = 443.
            use.port = static_cast<std::uint16_t>(
                (static_cast<unsigned char>(buf[4 + addr_len]) << 8) |
                static_cast<unsigned char>(buf[4 + addr_len + 1]));
            buf.erase(0, 4 + addr_len + 2);
            upstream = detail::connect_to(use.host, use.port);
            // Recorded before the answer is sent, so a client that has its answer already finds
            // the use listed. Failed connections are recorded as well.
            record(use);
            const char ok[] = {0x05, static_cast<char>(upstream >= 0 ? 0x00 : 0x05), 0x00, 0x01, 0, 0, 0, 0, 0, 0};
            detail::send_all(fd, std::string_view(ok, sizeof ok));
          }
        }
      }
    } else {
      std::size_t head_end = 0;
      if (detail::read_head(fd, buf, head_end)) {
        const auto line_end = buf.find("\r\n");
        const std::string line = buf.substr(0, line_end);
        const auto s1 = line.find(' ');
        const auto s2 = line.rfind(' ');
        const std::string method = line.substr(0, s1);
        const std::string target = s1 == std::string::npos ? "" : line.substr(s1 + 1, s2 - s1 - 1);
        if (method == "CONNECT") {
          Use use{"connect", {}, 0, false};
          if (split_host_port(target, use.host, use.port)) {
            upstream = detail::connect_to(use.host, use.port);
          }
          record(use);
          // Only the head is dropped; tunnel bytes the client sent early stay in buf and go
          // upstream before the relay starts.
          buf.erase(0, head_end);
          detail::send_all(fd, upstream >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                             : "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n");
        } else if (target.rfind("http://", 0) == 0) {
          const auto slash = target.find('/', 7);
          const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
          Use use{"http", {}, 80, false};
          // An authority without a port is the host itself, and the port stays at 80.
          if (!split_host_port(authority, use.host, use.port)) use.host = authority;
          upstream = detail::connect_to(use.host, use.port);
          record(use);
          const std::string origin = slash == std::string::npos ? "/" : target.substr(slash);
          buf = method + " " + origin + line.substr(s2) + buf.substr(line_end);
          if (upstream >= 0 && !detail::send_all(upstream, buf)) {
            ::close(upstream);
            upstream = -1;
          }
          // Already sent above; left in place, it would go upstream a second time below.
          buf.clear();
          if (upstream < 0) detail::send_all(fd, "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n");
        }
      }
    }
  }
  if (upstream >= 0) {
    if (!buf.empty()) detail::send_all(upstream, buf);
    relay(fd, upstream, stop);
    ::close(upstream);
  }
  server_->close_connection(fd);
}

}  // namespace kivo::fake

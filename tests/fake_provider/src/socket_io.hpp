#pragma once
// Small blocking-socket helpers shared by the fake provider and the fake proxy.

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::fake::detail {

// A listening TCP socket on 127.0.0.1; fills `port` with the bound port.
// Throws std::runtime_error on failure.
int listen_loopback(std::uint16_t& port);

// Connects to host:port (IPv4 or a name resolved to IPv4); -1 on failure.
int connect_to(const std::string& host, std::uint16_t port);

// Sends everything; false when the peer is gone.
bool send_all(int fd, std::string_view bytes);

// Closes with a TCP reset instead of an orderly close.
void reset_close(int fd);

// Reads until `buf` holds "\r\n\r\n"; false when the peer closed first or the
// head grows beyond `limit` bytes. Bytes after the head stay in `buf`.
bool read_head(int fd, std::string& buf, std::size_t& head_end, std::size_t limit = 1 << 20);

// Reads until `buf` holds at least `n` bytes; false when the peer closed first.
bool read_at_least(int fd, std::string& buf, std::size_t n);

// Waits until the peer closes or `stop` says so, polling every 20 ms.
template <typename Stop>
void wait_peer_close(int fd, Stop stop);

bool peer_closed(int fd, int timeout_ms);

template <typename Stop>
void wait_peer_close(int fd, Stop stop) {
  while (!stop()) {
    if (peer_closed(fd, 20)) return;
  }
}

bool iequals(std::string_view a, std::string_view b);

}  // namespace kivo::fake::detail

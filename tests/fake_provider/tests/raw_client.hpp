#pragma once
// A bare HTTP/1.1 client over a socket, so the tests see exactly which bytes
// the fake sends and how the connection ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace kivo::fake::test {

enum class Ending { Closed, Reset, StillOpen };

// How long a read waits for bytes that are on their way: a loaded machine (or a sanitized build)
// can hold the fake's thread for seconds. Reads that end at a marker or a whole reply return as
// soon as it is there, so this only ever shows when the bytes never come.
inline constexpr std::chrono::seconds kPatient{30};

struct RawExchange {
  std::string bytes;  // everything received
  Ending ending = Ending::StillOpen;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void send(const std::string& bytes) {
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Reads until the peer closes or resets, `stop_after` appears, or nothing
  // arrives for `quiet`.
  RawExchange read(std::chrono::milliseconds quiet, const std::string& stop_after = {},
                   bool once = false) {
    RawExchange out;
    char buf[8192];
    while (true) {
      if (!stop_after.empty() && out.bytes.find(stop_after) != std::string::npos) return out;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) {
        out.ending = Ending::Closed;
        return out;
      }
      if (n < 0) {
        out.ending = errno == ECONNRESET ? Ending::Reset : Ending::Closed;
        return out;
      }
      out.bytes.append(buf, static_cast<std::size_t>(n));
      if (once) return out;
    }
  }

  // Reads one whole reply: its head, then a content-length body, a chunked
  // body up to the last chunk, or everything up to the close.
  RawExchange read_reply(std::chrono::milliseconds quiet) {
    RawExchange out;
    while (true) {
      const auto head_end = out.bytes.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string head = out.bytes.substr(0, head_end);
        const auto cl = head.find("content-length: ");
        if (cl != std::string::npos) {
          const std::size_t n = std::stoul(head.substr(cl + 16));
          if (out.bytes.size() >= head_end + 4 + n) return out;
        } else if (head.find("transfer-encoding: chunked") != std::string::npos) {
          if (out.bytes.size() >= 5 && out.bytes.compare(out.bytes.size() - 5, 5, "0\r\n\r\n") == 0) {
            return out;
          }
        }
      }
      RawExchange more = read(quiet, "", true);
      if (more.bytes.empty() && more.ending == Ending::StillOpen) return out;
      out.bytes += more.bytes;
      out.ending = more.ending;
      if (out.ending != Ending::StillOpen) return out;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline std::string post(const std::string& path, const std::string& body,
                        const std::string& extra_headers = {}) {
  return "POST " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n" +
         extra_headers + "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string get(const std::string& path, const std::string& extra_headers = {}) {
  return "GET " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// The body of a chunked reply (after the head), decoded; `complete` tells
// whether the last chunk arrived.
inline std::string dechunk(const std::string& raw, bool* complete = nullptr) {
  std::string body;
  std::size_t pos = raw.find("\r\n\r\n");
  if (complete) *complete = false;
  if (pos == std::string::npos) return body;
  pos += 4;
  while (true) {
    const auto nl = raw.find("\r\n", pos);
    if (nl == std::string::npos) return body;
    const std::size_t size = std::stoul(raw.substr(pos, nl - pos), nullptr, 16);
    if (size == 0) {
      if (complete) *complete = raw.compare(nl, 4, "\r\n\r\n") == 0;
      return body;
    }
    if (raw.size() < nl + 2 + size) return body + raw.substr(nl + 2);
    body += raw.substr(nl + 2, size);
    pos = nl + 2 + size + 2;
  }
}

}  // namespace kivo::fake::test

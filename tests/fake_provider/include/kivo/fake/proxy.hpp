#pragma once
// A tiny forwarding proxy on 127.0.0.1 for tests of the proxy settings. One
// port speaks plain HTTP forwarding (absolute request targets), CONNECT
// tunnels and SOCKS5 (no authentication), told apart by the first byte.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::fake {

class FakeProxy {
 public:
  struct Use {
    // "http" (forwarded request), "connect", "socks5", or "tls" for a TLS
    // handshake, which this proxy refuses
    std::string kind;
    std::string host;  // the target host as the client named it
    std::uint16_t port = 0;
    bool by_name = false;  // SOCKS5: the client sent a host name, not an address
  };

  FakeProxy();
  ~FakeProxy();
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "{scheme}://127.0.0.1:{port}"
  std::string url(const std::string& scheme) const;
  std::vector<Use> uses() const;
  // Connections accepted, including ones that never named a target.
  int connections() const { return connections_.load(); }
  void stop();

 private:
  void accept_loop();
  void handle(int fd);
  void record(Use use);

  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<Use> uses_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kivo::fake

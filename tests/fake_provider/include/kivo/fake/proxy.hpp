#pragma once
// A tiny forwarding proxy on 127.0.0.1 for tests of the proxy settings. One
// port speaks plain HTTP forwarding (absolute request targets), CONNECT
// tunnels and SOCKS5 (no authentication), told apart by the first byte.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo::fake {

namespace detail {
class LoopbackServer;
}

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

  std::uint16_t port() const;
  // "{scheme}://127.0.0.1:{port}"
  std::string url(const std::string& scheme) const;
  std::vector<Use> uses() const;
  // Connections accepted, including ones that never named a target.
  int connections() const;
  void stop();

 private:
  void handle(int fd);
  void record(Use use);

  mutable std::mutex mu_;
  std::vector<Use> uses_;
  // Last: its threads run handle(), so it stops before the state above goes away.
  std::unique_ptr<detail::LoopbackServer> server_;
};

}  // namespace kivo::fake

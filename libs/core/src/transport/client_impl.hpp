#pragma once
// The shared client's state. Internal to the transport.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/core/transport.hpp"

namespace kivo::core {

struct HttpClient::Impl {
  std::string user_agent;
  ProxyChoice proxy;
  // DNS answers and TLS sessions are shared between all calls.
  CURLSH* share = nullptr;
  // One lock per kind of shared data.
  mutable std::array<std::mutex, 8> locks;

  // Connections are kept in the connection caches of idle multi handles: a
  // call takes one out and puts it back when it ends, so the next call reuses
  // its connections. (libcurl cannot share one connection cache between
  // threads that run transfers at the same time.)
  mutable std::mutex pool_mu;
  mutable std::vector<CURLM*> idle_multis;
  static constexpr std::size_t kMaxIdleMultis = 8;

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void lock(int data);
  void unlock(int data);
  // Applies the user agent, the shared caches and the proxy choice.
  void configure(CURL* easy) const;
  // A multi handle for one call (with the connections of earlier calls), and
  // its return once the call's transfer has left it.
  CURLM* checkout() const;
  void checkin(CURLM* multi) const;
};

}  // namespace kivo::core

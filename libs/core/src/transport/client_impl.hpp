#pragma once
// The shared client's state. Internal to the transport.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

#include "kivo/core/transport.hpp"

namespace kivo::core {

struct HttpClient::Impl {
  std::string user_agent;
  ProxyChoice proxy;
  CURLSH* share = nullptr;
  // One lock per kind of shared data (connections, DNS, TLS sessions...).
  mutable std::array<std::mutex, 8> locks;

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void lock(int data);
  void unlock(int data);
  // Applies the user agent, the shared caches and the proxy choice.
  void configure(CURL* easy) const;
};

}  // namespace kivo::core

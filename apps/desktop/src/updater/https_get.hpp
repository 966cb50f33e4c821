#pragma once
// One HTTPS GET for the updater: https only, no redirects, the certificates
// it is told to trust, a byte limit, and the body handed on piece by piece.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

namespace kivo::desktop::updater_detail {

struct HttpsGet {
  std::string url;
  std::string trusted_certificates;  // PEM; empty: the system's store
  std::chrono::milliseconds connect_timeout{0};
  std::optional<std::chrono::milliseconds> total_timeout;  // the whole request
  std::optional<std::chrono::milliseconds> stall_timeout;  // no byte for this long
  std::uint64_t max_bytes = 0;
  std::string too_large_text;  // the error once the body passes max_bytes
};

// Calls `sink` with each piece of a 200 reply's body; a sink that answers an
// error ends the transfer with it. Any other status, a broken transfer, a
// time-out or a body above the limit is an error.
Result<void, std::string> https_get(
    const HttpsGet& request, const std::function<Result<void, std::string>(std::string_view)>& sink);

}  // namespace kivo::desktop::updater_detail

#pragma once
// The check of a settings record that comes from outside the process (the settings page, a
// configuration import) before it goes into use. Errors are one complete text for the user.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/desktop/settings/settings.hpp"
#include "kivo/result.hpp"

namespace kivo::desktop {

using CheckResult = kivo::Result<void, std::string>;

// Normalises `next` in place (custom styles, the style choice, the blacklist) and checks its
// proxy and the endpoint addresses that differ from `current`. On failure `next` may be partly
// normalised; callers drop it.
CheckResult validate_settings(Settings& next, const Settings& current);

// An endpoint address: blank passes; otherwise it must parse as an absolute URL and use https,
// or plain http when `local` holds or the host is the loopback host (localhost, 127.0.0.1,
// [::1]) for the browser rules and for the HTTP client alike.
CheckResult validate_endpoint_url(std::string_view label, std::string_view url, bool local);

// Why the HTTP client refuses a custom proxy address ("代理地址不可用：{reason}"), or none when
// it accepts it. The save check runs the very check that building the client at start-up runs,
// so a stored address can never stop the program from starting.
std::optional<std::string> client_proxy_problem(std::string_view url);

}  // namespace kivo::desktop

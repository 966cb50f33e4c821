// The check of a saved settings record: six steps in a fixed order, the first failure ends it.

#include "kivo/desktop/settings/validate.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/core/limits.hpp"
#include "kivo/core/prompt.hpp"
#include "kivo/core/providers.hpp"
#include "kivo/core/text.hpp"
#include "kivo/core/transport.hpp"
#include "kivo/desktop/settings/url_check.hpp"

namespace kivo::desktop {
namespace {

constexpr std::string_view kCustomEndpointLabel = "自定义端点";

CustomStyle style_from_preset(const core::StylePreset& preset) {
  CustomStyle style;
  style.id = preset.id;
  style.label = preset.label;
  style.instruction = preset.instruction;
  style.temperature = preset.temperature;
  style.few_shot.reserve(preset.few_shot.size());
  for (const auto& [source, target] : preset.few_shot) style.few_shot.push_back({source, target});
  style.explain = preset.explain;
  return style;
}

CheckResult normalize_styles(Settings& next) {
  for (CustomStyle& style : next.custom_styles) {
    auto preset = core::normalize_custom_style(style);
    if (!preset.ok()) {
      return kivo::unexpected("预设「" + style.label + "」无法保存：" + preset.error());
    }
    style = style_from_preset(*preset);
  }
  return {};
}

void settle_style_choice(Settings& next) {
  for (const core::StylePreset& preset : core::all_styles(next.custom_styles)) {
    if (preset.id == next.style_id) return;
  }
  next.style_id = "standard";
}

// One entry per line, trimmed, blanks and repeats (ignoring ASCII case) dropped.
void clean_blacklist(Settings& next) {
  std::string joined;
  for (std::size_t i = 0; i < next.selection_blacklist.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += next.selection_blacklist[i];
  }
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    const std::string_view line = core::trim(std::string_view(joined).substr(start, end - start));
    bool repeat = line.empty();
    for (const std::string& k : kept) repeat = repeat || core::ascii_iequals(k, line);
    if (!repeat) kept.emplace_back(line);
    start = end + 1;
  }
  next.selection_blacklist = std::move(kept);
}

CheckResult check_proxy(const Settings& next) {
  auto choice = core::parse_proxy_setting(next.proxy_mode, next.proxy_url);
  if (!choice.ok()) return kivo::unexpected(choice.error());
  // A prefix alone does not make an address usable: the client that builds the connection at
  // start-up must accept it too, or the stored setting would stop the program from starting.
  if (choice->kind == core::ProxyChoice::Kind::Custom) {
    if (auto problem = client_proxy_problem(choice->url)) return kivo::unexpected(*problem);
  }
  return {};
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

constexpr std::string_view kProxyRefused = "代理地址不可用：";

}  // namespace

std::optional<std::string> client_proxy_problem(std::string_view url) {
  // The client checks a custom address when it is built; building one here runs exactly the
  // check that the start-up runs.
  auto client = core::HttpClient::build(core::ProxyChoice::custom(std::string(url)));
  if (client.ok()) return std::nullopt;
  const std::string& text = client.error().text();
  // Other failures (the library could not start) are not the address's fault.
  if (text.rfind(kProxyRefused, 0) != 0) return std::nullopt;
  return text;
}

CheckResult validate_endpoint_url(std::string_view label, std::string_view url, bool local) {
  const std::string_view t = core::trim(url);
  if (t.empty()) return {};
  const auto parsed = parse_absolute_url(t);
  if (!parsed) {
    return kivo::unexpected(std::string(label) + " 的地址不是有效的 URL（当前填的是「" +
                            std::string(t) + "」）。");
  }
  if (parsed->scheme == "https") return {};
  if (parsed->scheme == "http") {
    if (local) return {};
    // The key goes out in clear over plain http, so the host must be the loopback host both for
    // the browser rules and for the client that sends the request: "http://127.0.0.1\@host" is
    // the loopback host to the former and "host" to libcurl.
    if (parsed->host && is_loopback_host(*parsed->host)) {
      const auto client_host = client_url_host(t);
      if (client_host && *client_host == *parsed->host) return {};
    }
  }
  return kivo::unexpected(std::string(label) +
                          " 的地址必须以 https:// 开头（本机 localhost / 127.0.0.1 除外），否则 "
                          "API Key 会以明文发出（当前填的是「" +
                          std::string(t) + "」）。");
}

CheckResult validate_settings(Settings& next, const Settings& current) {
  if (auto styles = normalize_styles(next); !styles.ok()) return styles;
  settle_style_choice(next);
  clean_blacklist(next);
  if (auto proxy = check_proxy(next); !proxy.ok()) return proxy;

  if (core::trim(next.custom_base_url) != core::trim(current.custom_base_url)) {
    auto endpoint = validate_endpoint_url(kCustomEndpointLabel, next.custom_base_url, false);
    if (!endpoint.ok()) return endpoint;
  }
  for (const auto& [id, url] : next.provider_base_urls) {
    const auto old = current.provider_base_urls.find(id);
    if (old != current.provider_base_urls.end() && core::trim(old->second) == core::trim(url)) {
      continue;
    }
    const core::BuiltinProvider* provider = core::find_builtin_provider(id);
    const bool local = provider != nullptr && core::is_local(provider->key_policy);
    if (auto endpoint = validate_endpoint_url(id, url, local); !endpoint.ok()) return endpoint;
  }
  return {};
}

}  // namespace kivo::desktop

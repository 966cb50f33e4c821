#include "kivo/core/limits.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "kivo/core/text.hpp"

namespace kivo::core {
namespace {

// Spending at or above the limit reaches it. Both tests are written so that an
// unknown (NaN) amount neither reaches a limit nor counts as room to spare.
bool reached_limit(const LimitCandidate& c) { return c.limit_usd && c.spent_usd >= *c.limit_usd; }
bool below_limit(const LimitCandidate& c) { return !c.limit_usd || c.spent_usd < *c.limit_usd; }

// Two decimals, independent of the process locale (GTK sets LC_NUMERIC from
// the environment, which would turn the point into a comma).
std::string dollars(double amount) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

constexpr std::array<std::string_view, 4> kProxySchemes = {"http://", "https://", "socks5://",
                                                           "socks5h://"};

}  // namespace

std::optional<double> monthly_limit_for(std::span<const ProviderLimit> limits,
                                        std::string_view provider_id) {
  for (const auto& l : limits) {
    if (l.provider_id == provider_id) return l.limit_usd;
  }
  return std::nullopt;
}

std::optional<LimitHit> check_monthly_limit(std::span<const LimitCandidate> candidates,
                                            std::string_view provider_id, bool failover) {
  const auto self =
      std::find_if(candidates.begin(), candidates.end(),
                   [&](const LimitCandidate& c) { return c.provider_id == provider_id; });
  if (self == candidates.end() || !reached_limit(*self)) return std::nullopt;

  LimitHit hit;
  hit.provider_id = std::string(provider_id);
  hit.spent_usd = self->spent_usd;
  hit.limit_usd = *self->limit_usd;
  if (failover) {
    for (const auto& c : candidates) {
      if (c.provider_id != provider_id && below_limit(c)) {
        hit.fallback_provider = c.provider_id;
        break;
      }
    }
  }
  return hit;
}

std::string spending_limit_notice(const LimitHit& hit,
                                  std::optional<std::string_view> alternative) {
  std::string notice = hit.provider_id + " 本月已花 $" + dollars(hit.spent_usd) + "（上限 $" +
                       dollars(hit.limit_usd) + "）";
  if (alternative) {
    notice += "，本次已改用 ";
    notice += *alternative;
  } else {
    notice += "，本次仍按原供应商发出";
  }
  return notice;
}

std::string spending_limit_notice(const LimitHit& hit) {
  if (hit.fallback_provider) return spending_limit_notice(hit, *hit.fallback_provider);
  return spending_limit_notice(hit, std::nullopt);
}

void push_unique_model_ref(const std::optional<ModelRef>& candidate, std::vector<ModelRef>& list) {
  if (!candidate) return;
  if (std::find(list.begin(), list.end(), *candidate) != list.end()) return;
  list.push_back(*candidate);
}

kivo::Result<ProxyChoice, std::string> parse_proxy_setting(std::string_view mode,
                                                           std::string_view url) {
  const std::string_view m = trim(mode);
  if (m == "none") return ProxyChoice::no_proxy();
  if (m != "custom") return ProxyChoice::system();

  const std::string_view u = trim(url);
  if (u.empty()) return kivo::unexpected(std::string("选了自定义代理，但地址是空的。"));
  for (std::string_view scheme : kProxySchemes) {
    if (u.starts_with(scheme)) return ProxyChoice::custom(std::string(u));
  }
  std::string schemes;
  for (std::string_view scheme : kProxySchemes) {
    if (!schemes.empty()) schemes += " / ";
    schemes += scheme;
  }
  // The message reaches the user and the log: never show a password in it.
  return kivo::unexpected("代理地址要以 " + schemes + " 开头（当前填的是「" +
                          mask_proxy_credentials(u) + "」）。");
}

std::string mask_proxy_credentials(std::string_view url) {
  // The user information ends at the last "@" after the scheme. Looking at the
  // whole rest (not only up to the first "/") also covers passwords typed with
  // an unescaped "/", "?" or "#"; masking a little too much is harmless here.
  const auto sep = url.find("://");
  const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const auto colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(url);
  std::string masked(url.substr(0, colon + 1));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

std::string proxy_choice_display(const ProxyChoice& choice) {
  switch (choice.kind) {
    case ProxyChoice::Kind::System:
      return "system";
    case ProxyChoice::Kind::NoProxy:
      return "none";
    case ProxyChoice::Kind::Custom:
      return mask_proxy_credentials(choice.url);
  }
  return "system";
}

}  // namespace kivo::core

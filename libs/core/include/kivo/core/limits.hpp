#pragma once
// Monthly spending limits, the model candidates of a translation and the
// proxy setting. Pure policies: callers take their locks and pass values.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"

namespace kivo::core {

// A provider id and a model name.
struct ModelRef {
  std::string provider_id;
  std::string model;

  friend bool operator==(const ModelRef&, const ModelRef&) = default;
};

// A monthly spending limit in US dollars for one provider.
struct ProviderLimit {
  std::string provider_id;
  double limit_usd = 0.0;

  friend bool operator==(const ProviderLimit&, const ProviderLimit&) = default;
};

// One provider the run could use, with its limit and this month's spending.
struct LimitCandidate {
  std::string provider_id;
  std::optional<double> limit_usd;  // absent: the user set no limit
  double spent_usd = 0.0;
};

// A limit check that found the limit reached.
struct LimitHit {
  std::optional<std::string> fallback_provider;  // provider to use instead, if any
  std::string provider_id;
  double spent_usd = 0.0;
  double limit_usd = 0.0;
};

// The limit of the first entry whose provider id equals `provider_id`.
std::optional<double> monthly_limit_for(std::span<const ProviderLimit> limits,
                                        std::string_view provider_id);

// Whether `provider_id` has reached its limit; with `failover`, also the first
// other candidate that is not at its own limit.
std::optional<LimitHit> check_monthly_limit(std::span<const LimitCandidate> candidates,
                                            std::string_view provider_id, bool failover);

// The notice shown to the user, naming the hit's own fallback provider.
std::string spending_limit_notice(const LimitHit& hit);
// The same, naming `alternative` (the provider actually used instead) in place
// of the hit's fallback; none reads "still sent to the chosen provider".
std::string spending_limit_notice(const LimitHit& hit, std::optional<std::string_view> alternative);

// Appends a copy of `candidate` unless it is absent or already listed.
void push_unique_model_ref(const std::optional<ModelRef>& candidate, std::vector<ModelRef>& list);

// How the shared HTTP client reaches the network.
struct ProxyChoice {
  enum class Kind { System, NoProxy, Custom };
  Kind kind = Kind::System;
  std::string url;  // Custom only; may carry credentials, never print it unmasked

  static ProxyChoice system() { return {Kind::System, {}}; }
  static ProxyChoice no_proxy() { return {Kind::NoProxy, {}}; }
  static ProxyChoice custom(std::string proxy_url) { return {Kind::Custom, std::move(proxy_url)}; }

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

// Reads the settings' proxy mode and URL; a refused setting gives the message
// for the user (credentials in the URL masked).
kivo::Result<ProxyChoice, std::string> parse_proxy_setting(std::string_view mode,
                                                           std::string_view url);

// The URL with the password of its user information replaced by "***", for
// anything printed or logged. Texts without a password come back unchanged.
std::string mask_proxy_credentials(std::string_view url);

// A proxy choice for diagnostics: "system", "none" or the masked URL.
std::string proxy_choice_display(const ProxyChoice& choice);

}  // namespace kivo::core

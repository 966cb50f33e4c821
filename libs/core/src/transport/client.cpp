/*
 * Builds the shared HTTP client and keeps the state its calls have in common. HttpClient::build
 * runs curl's global set-up, vets a custom proxy address, then fills an Impl whose curl share
 * object holds DNS answers and TLS sessions. The share calls back into the same Impl for its
 * locks, so the Impl must outlive it and stay at one address. Each call applies the client's
 * settings through configure, while multi handles move between calls through checkout and checkin.
 */
#include <curl/curl.h>

#include <array>
#include <mutex>

#include "client_impl.hpp"

namespace kivo::core {

namespace {

// curl's process-wide set-up runs once; its result is kept so that every later build reports a
// failed set-up too, instead of only the first (curl is unusable either way).
CURLcode curl_global_result() {
  // A function-local static is initialised exactly once even when several threads build clients at
  // the same time, which matters because the set-up is process-wide.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->lock(data);
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Impl*>(user)->unlock(data);
}

// substr clamps the count, so an s shorter than p compares unequal instead of reading past its
// end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Checks a custom proxy address the way the client will read it; gives the
// client's reason when it cannot use it.
std::optional<std::string> proxy_address_problem(const std::string& url) {
  if (!(starts_with(url, "http://") || starts_with(url, "https://") ||
        starts_with(url, "socks5://") || starts_with(url, "socks5h://"))) {
    return "unsupported proxy scheme (use http, https, socks5 or socks5h)";
  }
  // Support for TLS to the proxy itself is a build option of libcurl, so it is asked of the
  // library in use.
  if (starts_with(url, "https://")) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!(info->features & CURL_VERSION_HTTPS_PROXY)) {
      return "this libcurl cannot talk TLS to a proxy";
    }
  }
  CURLU* u = curl_url();
  if (!u) return "out of memory";
  std::optional<std::string> problem;
  // The flag is needed for socks5 and socks5h, which the URL parser would otherwise refuse as
  // unknown transfer schemes.
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    problem = curl_url_strerror(rc);
  } else {
    char* host = nullptr;
    const CURLUcode hc = curl_url_get(u, CURLUPART_HOST, &host, 0);
    if (hc != CURLUE_OK || !host || host[0] == '\0') problem = "No host part in the URL";
    curl_free(host);
  }
  curl_url_cleanup(u);
  return problem;
}

}  // namespace

HttpClient::Impl::~Impl() {
  // The multi handles go first, with the connections they hold. The locks are members, so they
  // still exist while curl_share_cleanup calls back for them.
  for (CURLM* m : idle_multis) curl_multi_cleanup(m);
  if (share) curl_share_cleanup(share);
}

CURLM* HttpClient::Impl::checkout() const {
  {
    std::lock_guard lock(pool_mu);
    if (!idle_multis.empty()) {
      // The handle returned last is taken first, as its connections are the likeliest to be still
      // open.
      CURLM* m = idle_multis.back();
      idle_multis.pop_back();
      return m;
    }
  }
  return curl_multi_init();
}

void HttpClient::Impl::checkin(CURLM* multi) const {
  if (!multi) return;
  {
    std::lock_guard lock(pool_mu);
    if (idle_multis.size() < kMaxIdleMultis) {
      idle_multis.push_back(multi);
      return;
    }
  }
  // With eight handles already idle, a ninth is closed here, after the lock is released, so that
  // closing connections does not hold up other calls.
  curl_multi_cleanup(multi);
}

// The kind of data picks the mutex: CURL_LOCK_DATA_DNS is 3 and takes locks[3]. The modulo keeps
// larger values inside the array.
void HttpClient::Impl::lock(int data) { locks[static_cast<std::size_t>(data) % locks.size()].lock(); }
void HttpClient::Impl::unlock(int data) {
  locks[static_cast<std::size_t>(data) % locks.size()].unlock();
}

void HttpClient::Impl::configure(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, share);
  switch (proxy.kind) {
    case ProxyChoice::Kind::System:
      // libcurl reads the system's proxy variables (http_proxy, https_proxy,
      // all_proxy, no_proxy) by itself.
      break;
    case ProxyChoice::Kind::NoProxy:
      // The empty address turns off every proxy, the environment's included.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    case ProxyChoice::Kind::Custom:
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url.c_str());
      // Every host goes through the chosen proxy, whatever no_proxy says.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
      break;
  }
}

Result<std::shared_ptr<HttpClient>, CoreError> HttpClient::build(const ProxyChoice& proxy,
                                                                 std::string user_agent) {
  const CURLcode init = curl_global_result();
  if (init != CURLE_OK) return unexpected(CoreError::network_unreachable(curl_easy_strerror(init)));

  if (proxy.kind == ProxyChoice::Kind::Custom) {
    if (auto problem = proxy_address_problem(proxy.url)) {
      return unexpected(CoreError::network_unreachable("代理地址不可用：" + *problem));
    }
  }

  auto impl = std::make_unique<Impl>();
  impl->user_agent = std::move(user_agent);
  impl->proxy = proxy;
  impl->share = curl_share_init();
  if (!impl->share) return unexpected(CoreError::network_unreachable("curl_share_init failed"));
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  // This pointer survives the move into HttpClient below, because moving the unique_ptr does not
  // move the Impl.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  for (const auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    const CURLSHcode rc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_OK) {
      return unexpected(CoreError::network_unreachable(curl_share_strerror(rc)));
    }
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const std::string& HttpClient::user_agent() const { return impl_->user_agent; }
const ProxyChoice& HttpClient::proxy() const { return impl_->proxy; }

}  // namespace kivo::core

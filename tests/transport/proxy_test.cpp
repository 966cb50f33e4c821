// The proxy choice of the shared client: every mode reaches the fake
// provider the way it should, and an unusable custom address is refused when
// the client is built.

#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.hpp"
#include "kivo/fake/proxy.hpp"

namespace kivo::core::test {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Result<StreamOutcome, CoreError> call_through(const ProxyChoice& choice, const std::string& base,
                                              const ChatRequest& request) {
  auto client = HttpClient::build(choice);
  if (!client) return unexpected(client.error());
  CompletionCall call{provider("openai"), "fake-model", "sk", request, base};
  // Which way the request went is what counts here, not how long it took: a loaded machine
  // (or a sanitized build) can spend seconds setting up TLS alone, and a call cut off by a
  // short limit would end in a timeout instead of the proxy's answer.
  CallOptions options;
  options.timeout = 60s;
  options.limits.idle = 60s;
  options.limits.error_body = 60s;
  return stream_chat_completion(**client, call, options, [](std::string_view) {});
}

TEST_F(TransportTest, CustomProxiesCarryTheRequest) {
  fake::FakeProxy proxy;
  struct Case {
    const char* scheme;
    const char* host;  // in the request URL
    const char* kind;  // how the proxy saw it
    bool by_name;
  } cases[] = {
      {"http", "127.0.0.1", "http", false},
      {"socks5", "127.0.0.1", "socks5", false},
      {"socks5h", "localhost", "socks5", true},  // the proxy resolves the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const std::string base =
        std::string("http://") + c.host + ":" + std::to_string(server_.port()) + "/v1";
    const std::size_t before = proxy.uses().size();
    auto result = call_through(ProxyChoice::custom(proxy.url(c.scheme)), base, request_);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->text, "Fake translation");
    const auto uses = proxy.uses();
    ASSERT_EQ(uses.size(), before + 1);
    EXPECT_EQ(uses.back().kind, c.kind);
    EXPECT_EQ(uses.back().host, c.host);
    EXPECT_EQ(uses.back().port, server_.port());
    EXPECT_EQ(uses.back().by_name, c.by_name);
  }
  // A custom proxy is used even for hosts the environment exempts.
  ScopedEnv exempt("no_proxy", "*");
  ASSERT_TRUE(call_through(ProxyChoice::custom(proxy.url("http")), server_.url("/v1"), request_).ok());
  EXPECT_EQ(proxy.uses().size(), 4u);
  EXPECT_EQ(server_.request_count(), 4u);
}

TEST_F(TransportTest, HttpsProxyIsSpokenToOverTls) {
  // The fake proxy does not speak TLS, so the handshake fails; what matters
  // is that the client went to the proxy rather than around it.
  fake::FakeProxy proxy;
  auto result = call_through(ProxyChoice::custom(proxy.url("https")), server_.url("/v1"), request_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), CoreErrorKind::NetworkUnreachable);
  ASSERT_FALSE(proxy.uses().empty());
  EXPECT_EQ(proxy.uses()[0].kind, "tls");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TransportTest, SystemProxyFollowsTheEnvironmentAndNoneIgnoresIt) {
  fake::FakeProxy proxy;
  ScopedEnv env("http_proxy", proxy.url("http"));
  ScopedEnv no("no_proxy", "");

  ASSERT_TRUE(call_through(ProxyChoice::system(), server_.url("/v1"), request_).ok());
  EXPECT_EQ(proxy.uses().size(), 1u);

  ASSERT_TRUE(call_through(ProxyChoice::no_proxy(), server_.url("/v1"), request_).ok());
  EXPECT_EQ(proxy.uses().size(), 1u) << "no proxy at all, the environment's included";
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST(HttpClientBuild, RefusesUnusableProxyAddresses) {
  for (const char* url : {"socks5://", "http://", "http://[::1", "http://host:99999", "ftp://proxy:21"}) {
    SCOPED_TRACE(url);
    auto client = HttpClient::build(ProxyChoice::custom(url));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), CoreErrorKind::NetworkUnreachable);
    EXPECT_EQ(client.error().text().rfind("代理地址不可用：", 0), 0u) << client.error().text();
    EXPECT_EQ(client.error().display().rfind("网络不可达：代理地址不可用：", 0), 0u);
  }
  for (const char* url : {"http://proxy.local:3128", "https://proxy.local", "socks5://127.0.0.1:1080",
                          "socks5h://user:pw@proxy:1080"}) {
    SCOPED_TRACE(url);
    auto client = HttpClient::build(ProxyChoice::custom(url));
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_EQ((*client)->user_agent(), "kivo/0.1.21");
  }
}

}  // namespace
}  // namespace kivo::core::test

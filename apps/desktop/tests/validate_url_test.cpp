#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kivo/desktop/settings/url_check.hpp"
#include "kivo/desktop/settings/validate.hpp"

namespace kivo::desktop {
namespace {

enum class Verdict { Pass, NotHttps, NotUrl };

Verdict verdict_of(const CheckResult& r) {
  if (r.ok()) return Verdict::Pass;
  if (r.error().find("不是有效的 URL") != std::string::npos) return Verdict::NotUrl;
  return Verdict::NotHttps;
}

TEST(EndpointUrl, DecidesByBrowserRulesAndTheClientsHost) {
  struct Case {
    const char* url;
    bool local;
    Verdict want;
  };
  const Case cases[] = {
      // Blank texts pass.
      {"", false, Verdict::Pass},
      {" \t\u3000", false, Verdict::Pass},
      // https anywhere; scheme case does not matter.
      {"https://api.example.com/v1", false, Verdict::Pass},
      {"HTTPS://Evil.Example:8443/x?y#z", false, Verdict::Pass},
      {"https://例え.テスト/v1", false, Verdict::Pass},
      // Plain http on the loopback host, however it is written.
      {"http://localhost:11434/v1", false, Verdict::Pass},
      {"http://LOCALHOST", false, Verdict::Pass},
      {"  http://127.0.0.1:8080  ", false, Verdict::Pass},
      {"http://[::1]:1234/v1", false, Verdict::Pass},
      {"http://[0:0:0:0:0:0:0:1]", false, Verdict::Pass},
      {"http://0x7f.1", false, Verdict::Pass},
      {"http://2130706433/", false, Verdict::Pass},
      {"http://user:secret@localhost:1234", false, Verdict::Pass},
      {"http://localhost:", false, Verdict::Pass},
      // Plain http anywhere for a local provider.
      {"http://192.168.1.5:11434/v1", true, Verdict::Pass},
      {"http://example.com", true, Verdict::Pass},
      // Plain http elsewhere.
      {"http://example.com/v1", false, Verdict::NotHttps},
      {"http://127.0.0.2", false, Verdict::NotHttps},
      {"http://localhost.", false, Verdict::NotHttps},
      {"http://[::ffff:127.0.0.1]", false, Verdict::NotHttps},
      {"http://127.0.0.1@evil.example", false, Verdict::NotHttps},
      {"http://localhost:80@evil.example/v1", false, Verdict::NotHttps},
      {"http://evil.example?@127.0.0.1", false, Verdict::NotHttps},
      {"http://evil.example#@localhost", false, Verdict::NotHttps},
      // Backslashes: the browser rules end the host there, libcurl does not. Both must agree on
      // the loopback host, so neither reading lets the key go out in clear.
      {"http://evil.example\\@127.0.0.1", false, Verdict::NotHttps},
      {"http://127.0.0.1\\@evil.example", false, Verdict::NotHttps},
      {"http:\\\\127.0.0.1", false, Verdict::NotHttps},
      // Other schemes, also a host name read as a scheme.
      {"localhost:11434", false, Verdict::NotHttps},
      {"localhost:11434", true, Verdict::NotHttps},
      {"ftp://localhost", false, Verdict::NotHttps},
      {"ws://localhost", false, Verdict::NotHttps},
      {"file:///etc/passwd", false, Verdict::NotHttps},
      // Not a URL at all.
      {"127.0.0.1:8080", false, Verdict::NotUrl},
      {"api.example.com/v1", false, Verdict::NotUrl},
      {"https://", false, Verdict::NotUrl},
      {"https://user@", false, Verdict::NotUrl},
      {"https://:443", false, Verdict::NotUrl},
      {"https://localhost:65536", false, Verdict::NotUrl},
      {"https://localhost:99999999999", false, Verdict::NotUrl},
      {"https://localhost:80a", false, Verdict::NotUrl},
      {"https://localhost:-1", false, Verdict::NotUrl},
      {"http://[::1", false, Verdict::NotUrl},
      {"http://[::1::2]", false, Verdict::NotUrl},
      {"https://exa mple.com", false, Verdict::NotUrl},
      {"https://a<b.example", false, Verdict::NotUrl},
      {"https://a%2fb.example", false, Verdict::NotUrl},
      {"http://256.0.0.1", false, Verdict::NotUrl},
      {"http://1.2.3.4.5", false, Verdict::NotUrl},
      {"http://09.1.1.1", false, Verdict::NotUrl},
      {"https://xn--.example", false, Verdict::NotUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(verdict_of(validate_endpoint_url("自定义端点", c.url, c.local)), c.want);
  }
  // Ports at the ends of the range are fine.
  EXPECT_TRUE(validate_endpoint_url("x", "https://localhost:0", false).ok());
  EXPECT_TRUE(validate_endpoint_url("x", "https://localhost:065535", false).ok());
}

TEST(EndpointUrl, MessagesNameTheLabelAndQuoteTheTrimmedText) {
  const auto not_url = validate_endpoint_url("自定义端点", "  127.0.0.1:8080 ", false);
  ASSERT_FALSE(not_url.ok());
  EXPECT_EQ(not_url.error(), "自定义端点 的地址不是有效的 URL（当前填的是「127.0.0.1:8080」）。");

  const auto plain = validate_endpoint_url("openai", " http://127.0.0.1@evil.example\n", false);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(),
            "openai 的地址必须以 https:// 开头（本机 localhost / 127.0.0.1 除外），否则 API Key "
            "会以明文发出（当前填的是「http://127.0.0.1@evil.example」）。");
}

TEST(UrlParser, WritesSchemeHostAndPortAsBrowsersDo) {
  struct Case {
    const char* url;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"HTTP://User:Pw@Example.COM:0080/a", "http", "example.com", 80},
      {"http:example.com", "http", "example.com", std::nullopt},
      {"https:////example.com", "https", "example.com", std::nullopt},
      {"http://%6Cocalhost", "http", "localhost", std::nullopt},
      {"http://ＬＯＣＡＬＨＯＳＴ", "http", "localhost", std::nullopt},
      {"http://a@b@c", "http", "c", std::nullopt},
      {"http://0300.0250.1.1", "http", "192.168.1.1", std::nullopt},
      {"http://0x7f.0.0.1.", "http", "127.0.0.1", std::nullopt},
      {"http://[1:0:0:2:0:0:0:3]:8", "http", "[1:0:0:2::3]", 8},
      {"http://[::ffff:1.2.3.4]", "http", "[::ffff:102:304]", std::nullopt},
      {"http://[1:2:3:4:5:6:7::]", "http", "[1:2:3:4:5:6:7:0]", std::nullopt},
      {" \x01http://ex\tam\nple.com\x1f ", "http", "example.com", std::nullopt},
      {"localhost:11434", "localhost", std::nullopt, std::nullopt},
      {"foo://Host:7/x", "foo", "Host", 7},
      {"foo://", "foo", "", std::nullopt},
      {"file://localhost/etc", "file", "", std::nullopt},
      {"file:///C:/x", "file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = parse_absolute_url(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
  for (const char* bad : {"", "1http://x", "http//x", "foo://a b", "foo://[x]", "file://a b/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_absolute_url(bad).has_value());
  }
}

TEST(UrlParser, ClientHostFollowsLibcurl) {
  EXPECT_EQ(client_url_host("http://127.0.0.1\\@evil.example"), "evil.example");
  EXPECT_EQ(client_url_host("HTTP://LOCALHOST:1/x"), "localhost");
  EXPECT_EQ(client_url_host("http://[0:0::1]"), "[::1]");
  EXPECT_EQ(client_url_host("127.0.0.1:8080"), std::nullopt);
}

}  // namespace
}  // namespace kivo::desktop

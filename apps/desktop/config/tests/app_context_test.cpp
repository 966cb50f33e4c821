/*
 * Checks the generated application context: identity, window policy, updater settings and default
 * icon, along with the version and URL types it uses. Expected values are written out in full, so
 * a changed setting has to be changed here as well. The key and icon are compared with files below
 * KIVO_CONFIG_DIR, decoded by OpenSSL and libpng independently of the context code.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/config/identity.hpp"

namespace kivo::desktop {
namespace {

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock counts padding as decoded zero bytes: for "QQ==" it returns 3, and the two
  // trimmed below leave the single real byte.
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // Malformed input becomes an empty string, which the size assertions of the callers then reject.
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  return out;
}

TEST(AppContext, IsTheSameEveryTimeWhateverTheEnvironment) {
  const AppContext first = generate_context(embedded_assets());
  // The later tests of this binary get the environment back as they would have found it.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"KIVO_UPDATE_HOST", "HOME"}) {
    const char* value = std::getenv(name);
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("KIVO_UPDATE_HOST", "https://elsewhere.example", 1);
  ::setenv("HOME", "/nonexistent", 1);
  AppContext from_thread = first;
  // Joining before the comparison ensures that the other thread has finished writing from_thread.
  std::thread([&] { from_thread = generate_context(embedded_assets()); }).join();
  // EXPECT rather than ASSERT, so that a mismatch does not skip restoring the environment below.
  EXPECT_EQ(first, from_thread);
  EXPECT_EQ(first, generate_context(embedded_assets()));
  // A variable that was unset before is removed again; setting it to an empty string would not be
  // the same state.
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

TEST(AppContext, CarriesTheApplicationsIdentityAndPolicy) {
  const AppContext ctx = generate_context(embedded_assets());
  const AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "kivo");
  EXPECT_EQ(c.version, "0.1.21");
  EXPECT_EQ(c.identifier, "app.kivo.desktop");
  // Ties the configuration to the constants used elsewhere, so the two cannot drift apart when the
  // version is raised.
  EXPECT_EQ(c.version, kVersion);
  EXPECT_EQ(c.identifier, kIdentifier);
  EXPECT_EQ(kUserAgent, std::string("kivo/") + std::string(kVersion));
  EXPECT_TRUE(c.windows.empty());
  EXPECT_EQ(c.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc:");
  EXPECT_FALSE(c.dev_csp);
  EXPECT_TRUE(c.private_api);
  EXPECT_EQ(c.dev_url, (Url{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.bundle.icons.size(), 5u);
  EXPECT_EQ(c.bundle.minimum_system_version, "10.13");
  EXPECT_TRUE(c.bundle.hardened_runtime);
  EXPECT_EQ(c.bundle.disk_image, (DiskImageLayout{660, 400, 180, 170, 480, 170}));

  const AppPackageInfo& p = ctx.package_info;
  EXPECT_EQ(p.name, "kivo");
  EXPECT_EQ(p.version.to_string(), "0.1.21");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "kivo 桌面客户端外壳：托盘、全局快捷键、浮窗、IPC 命令");
  // The size is in UTF-8 bytes: 22 characters of three bytes each and 9 ASCII characters make 66 +
  // 9 = 75.
  EXPECT_EQ(p.description.size(), 75u);
  EXPECT_EQ(p.crate_name, "kivo-desktop");

  EXPECT_EQ(ctx.access_authority, builtin_access_authority());
  EXPECT_EQ(ctx.assets, embedded_assets());
}

TEST(AppContext, UpdaterSettingsHoldOneEndpointAndAMinisignKey) {
  const AppContext ctx = generate_context(embedded_assets());
  const auto& plugins = ctx.config.plugins;
  ASSERT_TRUE(plugins.is_object());
  // An exact count, so settings for a further plugin would fail here.
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");  // key order as written
  const auto& endpoints = updater.at("endpoints");
  ASSERT_EQ(endpoints.size(), 1u);
  const std::string url = endpoints[0].get<std::string>();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/download/linux/update.json")) << url;
  // No opening brace means the address contains no placeholder in braces.
  EXPECT_EQ(url.find('{'), std::string::npos);

  const std::string pubkey = updater.at("pubkey").get<std::string>();
  // 152 base64 characters are 38 groups of four, which decode to 38 * 3 = 114 bytes without
  // padding.
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_EQ(file.size(), 114u);
  const std::string comment = file.substr(0, 56);
  // The file is two lines of 56 characters, each with a newline: 56 + 1 + 56 + 1 = 114. The key
  // line therefore starts at 57.
  const std::string key_line = file.substr(57, 56);
  EXPECT_EQ(file[56], '\n');
  EXPECT_EQ(file[113], '\n');
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key: ")) << comment;
  const std::string key = base64_decode(key_line);
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and a 32-byte Ed25519 public key.
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment names the key id (little-endian bytes 2..9) in 16 hex digits.
  char id[17];
  std::uint64_t key_id = 0;
  // Goes from byte 9 down to byte 2, so the last byte ends up most significant: 01 followed by
  // seven zero bytes gives 1.
  for (int i = 7; i >= 0; --i) key_id = (key_id << 8) | static_cast<unsigned char>(key[2 + static_cast<std::size_t>(i)]);
  std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(key_id));
  // The fixed prefix is 40 characters long, which leaves exactly the 16 hex digits of the 56.
  EXPECT_EQ(comment.substr(40), id);

  // By default the build carries the test key from the repository.
  std::ifstream in(std::string(KIVO_CONFIG_DIR) + "/keys/update-test.pub", std::ios::binary);
  std::stringstream repo_key;
  repo_key << in.rdbuf();
  // A repository file that cannot be opened leaves the stream empty, so this comparison fails
  // rather than passing silently.
  EXPECT_EQ(file, repo_key.str());
}

TEST(AppContext, DefaultWindowIconIsTheFirstBundleIconDecoded) {
  const RgbaImage icon = generate_context(embedded_assets()).default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string path = std::string(KIVO_CONFIG_DIR) + "/icons/32x32.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // The format must be set between the two read calls: it selects the conversion to RGBA, and
  // PNG_IMAGE_SIZE is computed from it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  // With both ends given, std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), icon.rgba.begin(), icon.rgba.end()));
  // Not blank: opaque in the middle, transparent in the corner.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  // Index 3 is the alpha byte of the first pixel. The index above works out as (16 * 32 + 16) * 4
  // + 3 = 2115, the alpha of row 16, column 16.
  EXPECT_EQ(icon.rgba[3], 0);
}

TEST(SemVer, ComparesByPrecedence) {
  // A failed parse is recorded and replaced by a default version, so the remaining comparisons
  // still run.
  const auto v = [](const char* s) {
    auto parsed = SemVer::parse(s);
    EXPECT_TRUE(parsed) << s;
    return parsed.value_or(SemVer{});
  };
  EXPECT_LT(v("0.1.21"), v("0.1.22"));
  // Numbers are compared as values; as text, "21" would sort before "9".
  EXPECT_GT(v("0.1.21"), v("0.1.9"));
  EXPECT_LT(v("0.1.21"), v("0.2.0"));
  EXPECT_LT(v("0.9.99"), v("1.0.0"));
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0"));
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0-alpha.1"));
  EXPECT_LT(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta"));
  // Within a pre-release, 2 is below 11 because it has fewer digits, where text order would say
  // the opposite.
  EXPECT_LT(v("1.0.0-beta.2"), v("1.0.0-beta.11"));
  EXPECT_LT(v("1.0.0-rc.1"), v("1.0.0"));
  // Build text is ignored by the ordering but not by equality, hence equivalent here and unequal
  // on the next line.
  EXPECT_TRUE(std::is_eq(v("1.0.0+a") <=> v("1.0.0+b")));
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("10.20.30").to_string(), "10.20.30");
  EXPECT_EQ(v("1.2.3-rc.1+build.5").to_string(), "1.2.3-rc.1+build.5");

  // "1.2.-3" is cut at the hyphen into "1.2." and the pre-release "3", and then fails on its empty
  // third number. The last entry exceeds 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-",
                          "1.2.3+", "1.2.3-01", "1.2.3-a..b", "v1.2.3", " 1.2.3", "1.2.-3",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}

TEST(Url, ParsesHttpUrls) {
  EXPECT_EQ(Url::parse("http://localhost:1420/"), (Url{"http", "localhost", 1420, "/"}));
  // A missing port is filled in from the scheme, 443 for https and 80 for http, and a missing path
  // becomes "/".
  EXPECT_EQ(Url::parse("https://updates.example"), (Url{"https", "updates.example", 443, "/"}));
  EXPECT_EQ(Url::parse("http://h/a/b"), (Url{"http", "h", 80, "/a/b"}));
  // Ports 0 and 65536 lie just outside the accepted range; "12x" shows that digits followed by
  // other text are refused.
  for (const char* bad : {"", "localhost:1420", "http://", "http://:80/", "http://h:0/",
                          "http://h:65536/", "http://h:12x/", "ftp://h/"}) {
    EXPECT_THROW(Url::parse(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace kivo::desktop

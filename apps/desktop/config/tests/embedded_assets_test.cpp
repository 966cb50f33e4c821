/*
 * Compares the embedded assets with the page build on disk and tries the lookup, decoding and
 * policy code on small tables made by hand. The first tests use the real tables: paths, bytes,
 * script hashes, media types and the icon. The last two build their own perfect-hash tables with
 * build_phf, which lets them hold broken streams and per-page hashes. Those tables work only if
 * the rows are stored in the order that the layout gives.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/config/embedded_assets.hpp"

namespace kivo::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // Binary mode keeps the bytes unchanged on platforms that translate line ends, which the byte
  // comparison depends on.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the page build, by request path.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> out;
  const fs::path dist = KIVO_WEB_DIST;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) {
      // generic_string uses forward slashes on every platform, so with the leading slash the key
      // has the form of a request path.
      out["/" + fs::relative(e.path(), dist).generic_string()] = read_file(e.path());
    }
  }
  return out;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string framed_sha256(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // 32 digest bytes encode to 44 characters, and EVP_EncodeBlock also writes a terminating NUL
  // that its return value does not count.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(EmbeddedAssets, EveryBuiltFileIsFoundByItsPathAndDecodesToItsBytes) {
  const EmbeddedAssets assets = embedded_assets();
  const auto files = built_files();
  ASSERT_EQ(files.size(), 22u);  // 7 pages, 13 modules, the stylesheet, the icon
  // Equal counts, together with the lookup of each file below, leave no room for additional rows
  // under other paths.
  ASSERT_EQ(assets.iterate().size(), files.size());

  std::size_t compressed = 0, decoded = 0;
  for (const auto& [path, bytes] : files) {
    auto asset = assets.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(as_string(asset->bytes), bytes) << path;
    // find returns the stored row without decoding it, so its data is still compressed when the
    // sizes are added up.
    const EmbeddedAsset* row = assets.find(path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->path, path);
    compressed += row->data.size();
    decoded += bytes.size();
  }
  // The stored rows are exactly the built files, back to back.
  std::set<std::string_view> rows;
  // Each row has to begin at the address where the one before it ended, so the stored data has
  // neither gaps nor overlaps.
  const std::uint8_t* next = assets.iterate().front().data.data();
  for (const auto& row : assets.iterate()) {
    rows.insert(row.path);
    EXPECT_EQ(row.data.data(), next) << row.path;
    next = row.data.data() + row.data.size();
  }
  // The set drops repeated paths, so an equal count shows that they are distinct.
  EXPECT_EQ(rows.size(), files.size());
  // Taken together, the compressed data must be less than half the size of the files.
  EXPECT_LT(compressed * 2, decoded);
}

TEST(EmbeddedAssets, NearMissesAreNotFound) {
  const EmbeddedAssets assets = embedded_assets();
  std::string module;  // "/assets/app-<tag>.js"
  for (const auto& row : assets.iterate()) {
    // The length check admits only a tag of eight characters, which leaves out longer names that
    // share the prefix.
    if (row.path.starts_with("/assets/app-") && row.path.ends_with(".js") &&
        row.path.size() == std::string_view("/assets/app-12345678.js").size()) {
      module = row.path;
    }
  }
  // Without a real module path the misses derived from it would test nothing, and substr(1) on an
  // empty string would throw.
  ASSERT_FALSE(module.empty());
  std::string upper = module;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& miss :
       {std::string("/"), std::string(""), std::string("/index.html"), std::string("panel.html"),
        std::string("/Panel.html"), std::string("/PANEL.HTML"), std::string("/panel.html/"),
        std::string("/panel.htm"), std::string("//panel.html"), std::string("/assets/app.js"),
        std::string("/app.js"), module.substr(1), upper, module + "?v=1", module + '\0'}) {
    // Paths are matched byte for byte, without dropping a query or adding a default page. The
    // variant with a trailing NUL is one byte longer than the real path, so it must miss too.
    EXPECT_FALSE(assets.get(miss)) << miss;
    EXPECT_EQ(assets.find(miss), nullptr) << miss;
  }
}

TEST(EmbeddedAssets, ScriptHashesAreSortedAndBelongOneToOneToTheModules) {
  const EmbeddedAssets assets = embedded_assets();
  const auto global = assets.global_hashes();
  ASSERT_EQ(global.size(), 13u);
  std::vector<std::string> values;
  for (const auto& h : global) {
    EXPECT_EQ(h.kind, CspHashKind::Script);
    // 44 base64 characters, the 7 of "sha256-" and two quotes make 53.
    EXPECT_EQ(h.value.size(), 53u);
    values.emplace_back(h.value);
  }
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

  std::vector<std::string> from_modules;
  for (const auto& row : assets.iterate()) {
    if (!row.path.ends_with(".js")) continue;
    auto asset = assets.get(row.path);
    ASSERT_TRUE(asset);
    // Hashes the decoded bytes, because a browser checks a script by what it receives and not by
    // the compressed form.
    from_modules.push_back(framed_sha256(as_string(asset->bytes)));
  }
  // Rows come in table order, so the computed values are sorted before they are compared with the
  // sorted global list.
  std::sort(from_modules.begin(), from_modules.end());
  EXPECT_EQ(from_modules, values);

  // Pages hold no inline scripts: every page gets the global hashes only, as
  // does an HTML path that is not in the per-page map.
  for (const char* page : {"/settings.html", "/panel.html", "/onboarding.html", "/index.html", "/"}) {
    const auto hashes = assets.hashes_for_page(page);
    EXPECT_TRUE(std::equal(hashes.begin(), hashes.end(), global.begin(), global.end())) << page;
  }
}

TEST(EmbeddedAssets, ServesMediaTypesAndThePagePolicy) {
  const EmbeddedAssets assets = embedded_assets();
  for (const auto& row : assets.iterate()) {
    const std::string_view p = row.path;
    const std::string_view type = assets.get(p)->media_type;
    if (p.ends_with(".html")) {
      EXPECT_EQ(type, "text/html") << p;
    }
    if (p.ends_with(".js")) {
      EXPECT_EQ(type, "text/javascript") << p;
    }
    if (p.ends_with(".css")) {
      EXPECT_EQ(type, "text/css") << p;
    }
    if (p.ends_with(".png")) {
      EXPECT_EQ(type, "image/png") << p;
    }
  }
  // One byte follows the eight of the signature, which shows that only the start of the content is
  // compared.
  const std::uint8_t png_magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::uint8_t text[] = {'h', 'i'};
  // The extension is matched without regard to case and decides by itself, so empty content is
  // enough here.
  EXPECT_EQ(media_type_for("/x/ICON.PNG", {}), "image/png");
  EXPECT_EQ(media_type_for("/blob", png_magic), "image/png");
  EXPECT_EQ(media_type_for("/blob.bin", text), "application/octet-stream");
  // The dot belongs to the directory, not to the file name, so it does not make this a script.
  EXPECT_EQ(media_type_for("/dir.js/file", text), "application/octet-stream");

  const AppContext ctx = generate_context(embedded_assets());
  const auto hashes = assets.hashes_for_page("/panel.html");
  // The expected policy is put together separately here, so both the separators and the order of
  // the hashes are checked.
  std::string expected = ctx.config.csp + "; script-src 'self'";
  for (const auto& h : hashes) expected += " " + std::string(h.value);
  EXPECT_EQ(page_content_security_policy(ctx.config.csp, hashes), expected);
  EXPECT_TRUE(expected.starts_with(
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src ipc:; script-src 'self' 'sha256-"));
  // A style hash must leave the policy as if the list were empty; listing one would make browsers
  // ignore 'unsafe-inline' for styles.
  const CspHash style{CspHashKind::Style, "'sha256-style'"};
  EXPECT_EQ(page_content_security_policy("default-src 'self'", std::span(&style, 1)),
            "default-src 'self'; script-src 'self'");
}

TEST(EmbeddedAssets, TheIconIsAValid256PixelPng) {
  const EmbeddedAssets assets = embedded_assets();
  std::optional<Asset> icon;
  for (const auto& row : assets.iterate()) {
    if (row.path.starts_with("/assets/app-icon-") && row.path.ends_with(".png")) icon = assets.get(row.path);
  }
  ASSERT_TRUE(icon);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, icon->bytes.data(), icon->bytes.size()));
  EXPECT_EQ(image.width, 256u);
  EXPECT_EQ(image.height, 256u);
  // Has to be read before the next line replaces the file's own format with the requested one.
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  // The buffer size follows from the format just set: 256 * 256 * 4 = 262144 bytes.
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  // libpng checks every chunk's CRC while reading.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
}

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the capacity of the buffer and comes back as the number of bytes written, to
  // which the buffer is then cut.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, ABrokenStreamCountsAsMissing) {
  std::string big;
  // The lines add up to 48890 bytes: 6 fixed characters in each of 5000 lines and 18890 digits.
  // Such regular text compresses to far less, so decoding it has to enlarge the buffer.
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  const auto good = brotli(big);
  auto truncated = good;
  // Half a stream leaves the decoder asking for more input, which counts as failure.
  truncated.resize(good.size() / 2);
  auto trailing = good;
  // The stream itself is complete here; only the byte left over after its end causes the refusal.
  trailing.push_back(0x00);
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0xff;
  const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'b', 'r'};
  const std::vector<std::uint8_t> empty;

  const std::vector<std::pair<std::string, const std::vector<std::uint8_t>*>> fixtures{
      {"/good.txt", &good},       {"/truncated.js", &truncated}, {"/trailing.css", &trailing},
      {"/flipped.js", &flipped},  {"/garbage.html", &garbage},   {"/empty.js", &empty}};
  std::vector<std::string> keys;
  for (const auto& f : fixtures) keys.push_back(f.first);
  const PhfLayout layout = build_phf(keys);
  std::vector<EmbeddedAsset> rows;
  // order lists the key index for each row, so the rows must be pushed in this sequence for the
  // hash to lead to the right one.
  for (std::size_t i : layout.order) rows.push_back({fixtures[i].first, *fixtures[i].second});
  const EmbeddedAssets assets(PhfTable<EmbeddedAsset>{layout.key, layout.disps, rows}, {}, {});

  auto ok = assets.get("/good.txt");
  ASSERT_TRUE(ok);
  EXPECT_EQ(as_string(ok->bytes), big);  // grows past the compressed-size first capacity
  EXPECT_EQ(ok->media_type, "text/plain");
  for (const char* path : {"/truncated.js", "/trailing.css", "/flipped.js", "/garbage.html", "/empty.js"}) {
    // The row is found although get fails, so the failure comes from decoding and not from the
    // lookup.
    EXPECT_NE(assets.find(path), nullptr) << path;
    EXPECT_FALSE(assets.get(path)) << path;
  }
  // Decoding is afresh each time: a second get gives an equal, separate buffer.
  auto again = assets.get("/good.txt");
  EXPECT_EQ(again->bytes, ok->bytes);
  // Both results are alive at this point, so different addresses prove that the buffer is not
  // shared.
  EXPECT_NE(again->bytes.data(), ok->bytes.data());
  // No per-page map at all: pages get the (here empty) global list.
  EXPECT_TRUE(assets.hashes_for_page("/good.txt").empty());
}

TEST(EmbeddedAssets, PageHashesFollowTheGlobalOnesForPagesInThePerPageMap) {
  const CspHash global[] = {{CspHashKind::Script, "'sha256-a'"}, {CspHashKind::Script, "'sha256-b'"}};
  const CspHash inline_hashes[] = {{CspHashKind::Script, "'sha256-inline'"}};
  const std::vector<std::string> pages{"/panel.html", "/quick.html", "/settings.html"};
  const PhfLayout layout = build_phf(pages);
  std::vector<PageHashes> rows;
  for (std::size_t i : layout.order) {
    // Only "/quick.html" has a hash of its own; the other two are in the map with an empty list,
    // which differs from being absent.
    rows.push_back({pages[i], pages[i] == "/quick.html" ? std::span<const CspHash>(inline_hashes)
                                                        : std::span<const CspHash>()});
  }
  // The asset table is left empty, since hashes_for_page uses only the global list and the page
  // map.
  const EmbeddedAssets assets({}, global, PhfTable<PageHashes>{layout.key, layout.disps, rows});
  const auto values = [&](std::string_view page) {
    std::vector<std::string_view> out;
    for (const auto& h : assets.hashes_for_page(page)) out.push_back(h.value);
    return out;
  };
  using V = std::vector<std::string_view>;
  // Order matters in this comparison: the global hashes come first and the page's own last.
  EXPECT_EQ(values("/quick.html"), (V{"'sha256-a'", "'sha256-b'", "'sha256-inline'"}));
  EXPECT_EQ(values("/settings.html"), (V{"'sha256-a'", "'sha256-b'"}));
  // The page map is matched with case respected, so this path counts as absent and gets the global
  // hashes alone.
  EXPECT_EQ(values("/QUICK.html"), (V{"'sha256-a'", "'sha256-b'"}));
  EXPECT_EQ(values("/missing.html"), (V{"'sha256-a'", "'sha256-b'"}));
  EXPECT_FALSE(assets.get("/quick.html"));  // an empty asset map finds nothing
}

}  // namespace
}  // namespace kivo::desktop

// Build-time generator of the constant tables linked into kivo_config:
//   embed_gen assets <dist folder> <out.cpp>   pages, modules, script hashes
//   embed_gen icon <png> <out.cpp>             the default window icon as RGBA
//   embed_gen update <host> <key.pub> <out.cpp> update endpoint and public key
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kivo/desktop/config/inline_scripts.hpp"
#include "kivo/desktop/config/phf.hpp"

namespace fs = std::filesystem;
using kivo::desktop::build_phf;
using kivo::desktop::inline_scripts;
using kivo::desktop::PhfLayout;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_file(p) == text) return;  // keeps the object file up to date
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) fail("cannot write " + p.string());
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string brotli(const std::string& bytes, bool text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, out.data())) {
    fail("brotli compression failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void append_bytes(std::string& out, const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    out += "0x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    out += ',';
    if (++column % 20 == 0) out += '\n';
  }
}

std::string disps_source(const std::string& name, const PhfLayout& layout) {
  std::string out = "constexpr PhfDisplacement " + name + "[] = {";
  for (const auto& d : layout.disps) {
    out += "{" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u}, ";
  }
  return out + "};\n";
}

bool is_text(const std::string& ext) {
  return ext == ".html" || ext == ".js" || ext == ".mjs" || ext == ".css" || ext == ".json" ||
         ext == ".svg" || ext == ".txt";
}

int generate_assets(const fs::path& dist, const fs::path& out_path) {
  if (!fs::is_directory(dist)) fail("not a folder: " + dist.string());
  std::map<std::string, fs::path> files;  // request path -> file
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = "/" + fs::relative(entry.path(), dist).generic_string();
    for (unsigned char c : rel) {
      if (!(std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '@')) {
        fail("unexpected character in asset path " + rel);
      }
    }
    files.emplace(std::move(rel), entry.path());
  }
  if (files.empty()) fail("no pages in " + dist.string());

  std::vector<std::string> paths;
  std::vector<std::string> compressed;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const auto& [path, file] : files) {
    const std::string bytes = read_file(file);
    const std::string ext = fs::path(path).extension().string();
    paths.push_back(path);
    compressed.push_back(brotli(bytes, is_text(ext)));
    if (ext == ".js" || ext == ".mjs") global_hashes.push_back(csp_hash(bytes));
    if (ext == ".html") {
      auto& list = page_hashes[path];
      const auto scripts = inline_scripts(bytes);
      if (!scripts) fail("unclosed script element in " + path);
      for (const auto& script : *scripts) list.push_back(csp_hash(script));
    }
  }
  std::sort(global_hashes.begin(), global_hashes.end());

  const PhfLayout assets = build_phf(paths);
  std::vector<std::string> pages;
  for (const auto& [path, hashes] : page_hashes) pages.push_back(path);
  const PhfLayout page_layout = build_phf(pages);

  std::string src =
      "// Generated by kivo_embed_gen from the built pages. Do not edit.\n"
      "#include \"kivo/desktop/config/embedded_assets.hpp\"\n\n"
      "namespace kivo::desktop {\nnamespace {\n\n";
  src += "constexpr std::uint8_t kData[] = {\n";
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (std::size_t row = 0; row < paths.size(); ++row) {
    const std::string& data = compressed[assets.order[row]];
    offsets.push_back(offset);
    offset += data.size();
    src += "// " + paths[assets.order[row]] + "\n";
    append_bytes(src, data);
    src += "\n";
  }
  src += "};\n\n";
  src += "constexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t row = 0; row < paths.size(); ++row) {
    const std::size_t i = assets.order[row];
    src += "    {" + cpp_string(paths[i]) + ", {kData + " + std::to_string(offsets[row]) + ", " +
           std::to_string(compressed[i].size()) + "}},\n";
  }
  src += "};\n";
  src += disps_source("kAssetDisps", assets);
  src += "\nconstexpr CspHash kGlobalHashes[] = {\n";
  for (const auto& h : global_hashes) src += "    {CspHashKind::Script, " + cpp_string(h) + "},\n";
  src += "};\n\n";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& list = page_hashes[pages[p]];
    if (list.empty()) continue;
    src += "constexpr CspHash kPage" + std::to_string(p) + "[] = {\n";
    for (const auto& h : list) src += "    {CspHashKind::Script, " + cpp_string(h) + "},\n";
    src += "};\n";
  }
  src += "constexpr PageHashes kPages[] = {\n";
  for (std::size_t row = 0; row < pages.size(); ++row) {
    const std::size_t i = page_layout.order[row];
    const bool any = !page_hashes[pages[i]].empty();
    src += "    {" + cpp_string(pages[i]) + ", " +
           (any ? "kPage" + std::to_string(i) : std::string("std::span<const CspHash>{}")) + "},\n";
  }
  src += "};\n";
  src += disps_source("kPageDisps", page_layout);
  src += "\n}  // namespace\n\n";
  src += "EmbeddedAssets embedded_assets() {\n"
         "  return EmbeddedAssets(PhfTable<EmbeddedAsset>{" + std::to_string(assets.key) +
         "ull, kAssetDisps, kAssets},\n"
         "                        kGlobalHashes,\n"
         "                        PhfTable<PageHashes>{" + std::to_string(page_layout.key) +
         "ull, kPageDisps, kPages});\n}\n\n}  // namespace kivo::desktop\n";
  write_if_changed(out_path, src);
  return 0;
}

int generate_icon(const fs::path& png_path, const fs::path& out_path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const std::string png = read_file(png_path);
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    fail("cannot read PNG " + png_path.string() + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  std::string rgba(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    fail("cannot decode PNG " + png_path.string() + ": " + image.message);
  }
  std::string src =
      "// Generated by kivo_embed_gen from " + png_path.filename().string() + ". Do not edit.\n"
      "#include \"kivo/desktop/config/app_context.hpp\"\n\n"
      "namespace kivo::desktop {\nnamespace {\nconstexpr std::uint8_t kIcon[] = {\n";
  append_bytes(src, rgba);
  src += "\n};\n}  // namespace\n\nRgbaImage default_window_icon() {\n  return {kIcon, " +
         std::to_string(image.width) + ", " + std::to_string(image.height) +
         "};\n}\n\n}  // namespace kivo::desktop\n";
  write_if_changed(out_path, src);
  return 0;
}

// The key file must be exactly what the self-update facility expects: a
// comment line and the base64 of the 42-byte key ("Ed", key id, Ed25519 key).
// `certificates` (PEM, may be empty) are the only ones the updater trusts; a release build
// passes none and trusts the system's store.
int generate_update(const std::string& host, const fs::path& key_path, const fs::path& out_path,
                    const std::optional<fs::path>& certificates) {
  if (!host.starts_with("https://") || host.size() <= 8 || host.back() == '/') {
    fail("update host must be https://<host> without a trailing slash: " + host);
  }
  const std::string key = read_file(key_path);
  const std::size_t nl = key.find('\n');
  if (nl == std::string::npos || key.back() != '\n') fail("public key: expected two lines");
  const std::string line2 = key.substr(nl + 1, key.size() - nl - 2);
  if (line2.find('\n') != std::string::npos) fail("public key: expected two lines");
  std::string raw(line2.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(line2.data()),
                                static_cast<int>(line2.size()));
  if (n != 42 || raw.substr(0, 2) != "Ed") {
    fail("public key: not a minisign Ed25519 public key");
  }
  std::string trusted;
  if (certificates) {
    trusted = read_file(*certificates);
    if (trusted.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      fail("trusted certificates: no PEM certificate in " + certificates->string());
    }
  }
  const std::string endpoint = host + "/download/linux/update.json";
  const std::string pubkey =
      base64(reinterpret_cast<const unsigned char*>(key.data()), key.size());
  std::string src =
      "// Generated by kivo_embed_gen. Do not edit.\n"
      "#include \"kivo/desktop/config/app_context.hpp\"\n\n"
      "namespace kivo::desktop {\n\n"
      "std::string_view update_endpoint() { return " + cpp_string(endpoint) + "; }\n"
      "std::string_view update_public_key() { return " + cpp_string(pubkey) + "; }\n"
      "std::string_view update_trusted_certificates() { return " + cpp_string(trusted) + "; }\n\n"
      "}  // namespace kivo::desktop\n";
  write_if_changed(out_path, src);
  return 0;
}

// The two tray images as their PNG bytes; the tray decodes the one a style asks for.
int generate_tray(const fs::path& monochrome, const fs::path& brand, const fs::path& out_path) {
  std::string src =
      "// Generated by kivo_embed_gen from the tray images. Do not edit.\n"
      "#include \"kivo/desktop/config/tray_images.hpp\"\n\n"
      "namespace kivo::desktop {\nnamespace {\n";
  for (const auto& [name, path] : {std::pair{"kMonochrome", monochrome}, std::pair{"kBrand", brand}}) {
    const std::string png = read_file(path);
    if (!png.starts_with("\x89PNG\r\n\x1a\n")) fail("not a PNG file: " + path.string());
    src += "constexpr std::uint8_t " + std::string(name) + "[] = {\n";
    append_bytes(src, png);
    src += "\n};\n";
  }
  src +=
      "}  // namespace\n\n"
      "std::span<const std::uint8_t> tray_monochrome_png() { return kMonochrome; }\n"
      "std::span<const std::uint8_t> tray_brand_png() { return kBrand; }\n\n"
      "}  // namespace kivo::desktop\n";
  write_if_changed(out_path, src);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "assets") return generate_assets(args[1], args[2]);
    if (args.size() == 3 && args[0] == "icon") return generate_icon(args[1], args[2]);
    if (args.size() == 4 && args[0] == "update") return generate_update(args[1], args[2], args[3], {});
    if (args.size() == 5 && args[0] == "update") {
      return generate_update(args[1], args[2], args[3], fs::path(args[4]));
    }
    if (args.size() == 4 && args[0] == "tray") return generate_tray(args[1], args[2], args[3]);
    std::cerr << "usage: kivo_embed_gen assets <dist> <out.cpp> | icon <png> <out.cpp> | "
                 "update <https://host> <key.pub> <out.cpp> [<certificates.pem>] | "
                 "tray <monochrome.png> <brand.png> <out.cpp>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kivo_embed_gen: " << e.what() << "\n";
    return 1;
  }
}

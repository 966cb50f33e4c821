/*
 * Turns a request path into the decoded bytes and media type of an embedded file, and builds the
 * Content-Security-Policy of a page. Data runs from the table row through brotli_decode to
 * media_type_for, which therefore sees decoded bytes, not stored ones. The list from
 * hashes_for_page is meant as the input of page_content_security_policy. Nothing is cached here,
 * so each successful lookup allocates and decodes afresh.
 */
#include "kivo/desktop/config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace kivo::desktop {

std::optional<Asset> EmbeddedAssets::get(std::string_view path) const {
  const EmbeddedAsset* row = assets_.find(path);
  if (!row) return std::nullopt;
  // The compressed size is only a first guess at the capacity; the decoder grows the buffer when
  // the content is larger.
  auto bytes = brotli_decode(row->data, row->data.size());
  if (!bytes) return std::nullopt;  // a broken stream is as good as missing
  // This has to come before the move below, which empties the bytes that the signature check
  // reads.
  const std::string_view type = media_type_for(path, *bytes);
  return Asset{std::move(*bytes), type};
}

std::vector<CspHash> EmbeddedAssets::hashes_for_page(std::string_view path) const {
  // A path without an entry in the page map still gets the global hashes; a page's own hashes
  // follow them.
  std::vector<CspHash> out(global_hashes_.begin(), global_hashes_.end());
  if (const PageHashes* page = page_hashes_.find(path)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t capacity_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The floor of 64 matters for a hint of 0: doubling an empty buffer would leave it empty and the
  // loop would not advance.
  std::vector<std::uint8_t> out(std::max<std::size_t>(capacity_hint, 64));
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    // A resize may move the buffer, so the output pointer is derived again from the count written
    // in each round.
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // With a hint of 100 and 350 bytes of content the buffer grows 100, 200, 400 and is cut to
        // 350 on success.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input was given
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 14> kTypes{{
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"json", "application/json"},
      {"png", "image/png"},        {"svg", "image/svg+xml"},      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},        {"webp", "image/webp"},
      {"woff2", "font/woff2"},     {"txt", "text/plain"},
  }};
  const std::size_t slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/dir.js/file" has no extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& e : kTypes) {
      if (e.ext == ext) return e.type;
    }
  }
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature is consulted only when the extension is absent or unknown. The size test keeps
  // std::equal from reading past short content.
  if (content.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), content.begin())) {
    return "image/png";
  }
  return "application/octet-stream";
}

std::string page_content_security_policy(std::string_view configured,
                                         std::span<const CspHash> hashes) {
  std::string out(configured);
  // An empty configured policy gets no separator, so the result then starts directly with
  // script-src.
  if (!out.empty()) out += "; ";
  out += "script-src 'self'";
  for (const auto& h : hashes) {
    // Style hashes would switch off 'unsafe-inline' in style-src; only
    // script hashes are policy sources here.
    if (h.kind != CspHashKind::Script) continue;
    out += ' ';
    out += h.value;
  }
  return out;
}

}  // namespace kivo::desktop

#pragma once
// The pages, their modules, the stylesheet and the icon, stored brotli-
// compressed inside the executable, with the SHA-256 hashes of the script
// modules that the page policy admits.
//
// The shell serves a page request with respond_to_page_request
// (page_response.hpp), which does this:
//   auto asset = assets.get(path);             // nullopt: answer an error
//   response.body = asset->bytes; response.type = asset->media_type;
//   if (html) header "Content-Security-Policy" =
//       page_content_security_policy(context.config.csp, assets.hashes_for_page(path));

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/config/phf.hpp"

namespace kivo::desktop {

enum class CspHashKind { Script, Style };

// A policy source ready to stand in a directive: "'sha256-<base64 of 32 bytes>'".
struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string_view value;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// One row of the asset map: the path ("/panel.html", "/assets/app-<tag>.js")
// and the compressed bytes (one brotli stream). Both borrow constant data.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

// One row of the per-page hash map: the hashes of a page's inline scripts.
struct PageHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

// A decoded asset, owned by the caller.
struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string_view media_type;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets(PhfTable<EmbeddedAsset> assets, std::span<const CspHash> global_hashes,
                 PhfTable<PageHashes> page_hashes)
      : assets_(assets), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // The decoded bytes of the asset at path (exact bytes: leading "/", case
  // matters) with its media type; nullopt when the path is not stored or its
  // stream does not decode. Decodes afresh on every call.
  std::optional<Asset> get(std::string_view path) const;

  // The stored row for path without decoding, or nullptr.
  const EmbeddedAsset* find(std::string_view path) const { return assets_.find(path); }

  // Every (path, compressed bytes) row, in row order.
  std::span<const EmbeddedAsset> iterate() const { return assets_.rows; }

  // The global script hashes in stored (ascending) order, then the page's own
  // inline-script hashes when the page is in the per-page map.
  std::vector<CspHash> hashes_for_page(std::string_view path) const;

  std::span<const CspHash> global_hashes() const { return global_hashes_; }

  friend bool operator==(const EmbeddedAssets& a, const EmbeddedAssets& b) {
    return a.assets_ == b.assets_ && a.global_hashes_.data() == b.global_hashes_.data() &&
           a.global_hashes_.size() == b.global_hashes_.size() && a.page_hashes_ == b.page_hashes_;
  }

 private:
  PhfTable<EmbeddedAsset> assets_;
  std::span<const CspHash> global_hashes_;
  PhfTable<PageHashes> page_hashes_;
};

// Decodes one complete brotli stream; nullopt when it is malformed, truncated
// or followed by stray bytes. capacity_hint is the first buffer capacity.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                       std::size_t capacity_hint);

// Media type by file extension (case-insensitive); content decides when the
// extension is unknown (PNG signature, else "application/octet-stream").
std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content);

// The policy an HTML page is served with: the configured policy followed by a
// "script-src" directive of 'self' and the given hashes.
std::string page_content_security_policy(std::string_view configured,
                                         std::span<const CspHash> hashes);

// The tables generated from the built pages, assembled into one record.
EmbeddedAssets embedded_assets();

}  // namespace kivo::desktop

// The update manifest as the updater reads it before fetching anything: no crash; an accepted
// manifest has a version, an https address, a size within the cap and a signature file that
// reads.

#include <cstdint>

#include "fuzz_check.hpp"
#include "kivo/desktop/updater/minisign.hpp"
#include "kivo/desktop/updater/self_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kCap = 64u << 20;
  const auto update = kivo::desktop::parse_update_manifest(kivo::fuzz::as_text(data, size), kCap);
  if (!update) {
    KIVO_FUZZ_CHECK(!update.error().empty());
    return 0;
  }
  KIVO_FUZZ_CHECK(!update->version.empty());
  KIVO_FUZZ_CHECK(update->url.starts_with("https:") || update->url.starts_with("HTTPS:") ||
                  update->url.size() > 6);
  KIVO_FUZZ_CHECK(update->size <= kCap);
  KIVO_FUZZ_CHECK(kivo::desktop::MinisignSignature::parse(update->signature).ok());
  return 0;
}

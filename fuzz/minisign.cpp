// minisign public-key and signature files as the updater reads them, and the check of a
// signature over the input: no crash; a forged signature over the input never verifies with
// the build's test key.

#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "kivo/desktop/updater/minisign.hpp"

namespace {

namespace desktop = kivo::desktop;

const desktop::MinisignPublicKey& embedded_key() {
  static const auto key = desktop::MinisignPublicKey::parse(
      "untrusted comment: minisign public key: 0ACE012013C3DCE3\n"
      "RWTj3MMTIAHOCgn1Bl3tPzl61vgXGx69sJABenDhYFWWK4+k/dvQxAaW\n");
  KIVO_FUZZ_CHECK(key.ok());
  return *key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  (void)desktop::MinisignPublicKey::parse(text);
  (void)desktop::MinisignPublicKey::parse_base64(text);
  const auto signature = desktop::MinisignSignature::parse(text);
  if (!signature) return 0;
  KIVO_FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
  const auto verified =
      desktop::minisign_verify(embedded_key(), *signature, std::span<const std::uint8_t>(data, size));
  KIVO_FUZZ_CHECK(!verified.ok());
  return 0;
}

// Reading minisign keys and signatures and verifying them with libsodium.

#include "kivo/desktop/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace kivo::desktop {

namespace {

// Parses minisign's text formats into fixed-size arrays and checks a message against them. Both
// parsers demand an exact line count, then check decoded length and algorithm letters before
// copying bytes out. Parsing proves only the form; minisign_verify does the cryptography in two
// steps, first the signature over the message, then the one that covers the trusted comment.
constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so cutting it leaves the bare comment: "trusted
// comment: 1.4.0 abc" becomes "1.4.0 abc".
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits at line feeds, dropping one carriage return before each; a final
// line feed does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. An extra blank line counts:
  // "a\n" is one line, "a\n\n" is two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool sodium_ready() {
  // The static runs the initialisation once, even with several threads calling. sodium_init
  // returns 1 when the library is already set up, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success; comparing end with the end of the text is what rejects trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return unexpected(std::string("不是有效的 base64"));
  }
  out.resize(len);
  return out;
}

// N comes from the destination alone, so the caller must already have checked that the source
// holds that many bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

Result<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return unexpected(std::string("公钥文件应为两行：注释行和密钥行"));
  }
  auto raw = decode_base64(lines[1]);
  if (!raw) return unexpected("公钥" + raw.error());
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, hence the copies from offsets 2
  // and 10.
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return unexpected(std::string("不是 Ed25519 公钥"));
  }
  MinisignPublicKey key;
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 10);
  return key;
}

Result<MinisignPublicKey, std::string> MinisignPublicKey::parse_base64(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return unexpected("公钥" + text.error());
  return parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<MinisignSignature, std::string> MinisignSignature::parse(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return unexpected(std::string("签名应为四行：注释、签名、可信注释、注释签名"));
  }
  auto raw = decode_base64(lines[1]);
  if (!raw) return unexpected("签名" + raw.error());
  // The layout matches the key's, with 64 signature bytes: 2 + 8 + 64 = 74. 'D' marks a signature
  // over a hash of the message, 'd' one over the message itself.
  if (raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd')) {
    return unexpected(std::string("不是 Ed25519 签名"));
  }
  auto global = decode_base64(lines[3]);
  if (!global) return unexpected("注释签名" + global.error());
  if (global->size() != 64) return unexpected(std::string("注释签名长度不对"));

  MinisignSignature sig;
  sig.prehashed = (*raw)[1] == 'D';
  copy_into(sig.key_id, raw->data() + 2);
  copy_into(sig.signature, raw->data() + 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, global->data());
  return sig;
}

Result<void, std::string> minisign_verify(const MinisignPublicKey& key,
                                          const MinisignSignature& signature,
                                          std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return unexpected(std::string("libsodium 无法初始化"));
  if (signature.key_id != key.key_id) return unexpected(std::string("签名所用的密钥不是内置公钥"));

  bool good = false;
  if (signature.prehashed) {
    // The prehashed form signs the 64-byte BLAKE2b hash, so a shorter digest would never verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    good = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                       key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                       key.key.data()) == 0;
  }
  if (!good) return unexpected(std::string("签名与文件内容不符"));

  // The second signature covers the 64 signature bytes followed by the comment without its prefix,
  // 73 bytes for a nine-character comment. Without this check a caller could not rely on the
  // comment's text.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return unexpected(std::string("可信注释的签名不对"));
  }
  return {};
}

}  // namespace kivo::desktop

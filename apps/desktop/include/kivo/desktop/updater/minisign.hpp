#pragma once
// minisign public keys and signatures, checked with libsodium.
//
// A signature file has four lines: an untrusted comment, the base64 of the
// algorithm ("ED": the file's BLAKE2b-512 hash is signed; "Ed": the file
// itself, the legacy form), the key id and the Ed25519 signature, then the
// trusted comment and the base64 of a second signature over the first one
// followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kivo/result.hpp"

namespace kivo::desktop {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public-key file: an untrusted comment line, then the base64 key line.
  static Result<MinisignPublicKey, std::string> parse(std::string_view file_text);
  // The base64 of such a file, as the build embeds it.
  static Result<MinisignPublicKey, std::string> parse_base64(std::string_view base64);
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};

  static Result<MinisignSignature, std::string> parse(std::string_view file_text);
};

// Checks that `signature` was made over `message` with `key` (the key ids
// agree, the signature and the trusted-comment signature are good). The
// error text says which check failed.
Result<void, std::string> minisign_verify(const MinisignPublicKey& key,
                                          const MinisignSignature& signature,
                                          std::span<const std::uint8_t> message);

}  // namespace kivo::desktop

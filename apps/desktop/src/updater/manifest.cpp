// Reading the update manifest: four fields, each checked before anything is fetched.

#include <nlohmann/json.hpp>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/config/semver.hpp"
#include "kivo/desktop/updater/self_update.hpp"

namespace kivo::desktop {

namespace {

// Turns the manifest's JSON text into an AvailableUpdate, stopping at the first field that is
// missing or malformed and returning its error text. The string fields share one lookup that
// reports absence and wrong type separately, while size has its own checks. The signature is only
// parsed here, not verified, and the version is not compared with the running one.
Result<std::string, std::string> text_field(const nlohmann::json& manifest, const char* key) {
  const auto it = manifest.find(key);
  if (it == manifest.end()) return unexpected("更新清单缺少 " + std::string(key));
  if (!it->is_string()) return unexpected("更新清单的 " + std::string(key) + " 不是文本");
  return it->get<std::string>();
}

}  // namespace

Result<AvailableUpdate, std::string> parse_update_manifest(std::string_view body,
                                                           std::uint64_t max_archive) {
  // With exceptions off, malformed JSON comes back as a discarded value and shares the error path
  // of a top-level array or string.
  const auto manifest = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return unexpected(std::string("更新清单不是 JSON 对象"));
  }
  AvailableUpdate update;

  auto version = text_field(manifest, "version");
  if (!version) return unexpected(version.error());
  if (!SemVer::parse(*version)) return unexpected("更新清单的版本号无效：" + *version);
  update.version = std::move(*version);

  auto url = text_field(manifest, "url");
  if (!url) return unexpected(url.error());
  try {
    // Throws the type the catch below expects, so a wrong scheme and an unparsable address end in
    // one message.
    if (Url::parse(*url).scheme != "https") throw std::invalid_argument("scheme");
  } catch (const std::invalid_argument&) {
    return unexpected("更新包地址不是 HTTPS 地址：" + *url);
  }
  update.url = std::move(*url);

  const auto size = manifest.find("size");
  if (size == manifest.end()) return unexpected(std::string("更新清单缺少 size"));
  // 0 and 5 pass; -1, 5.0 and "5" are refused, so the unsigned read below cannot wrap a negative
  // number.
  if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0)) {
    return unexpected(std::string("更新清单的 size 不是非负整数"));
  }
  update.size = size->get<std::uint64_t>();
  // The limit is inclusive: a size equal to max_archive is accepted.
  if (update.size > max_archive) {
    return unexpected("更新包过大：" + std::to_string(update.size) + " 字节，上限 " +
                      std::to_string(max_archive) + " 字节");
  }

  auto signature = text_field(manifest, "signature");
  if (!signature) return unexpected(signature.error());
  update.signature = std::move(*signature);
  if (auto parsed = MinisignSignature::parse(update.signature); !parsed) {
    return unexpected("更新清单的签名无效：" + parsed.error());
  }
  return update;
}

}  // namespace kivo::desktop

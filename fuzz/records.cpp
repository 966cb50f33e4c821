// The stored and imported records (settings.json, glossaries.json, stats.json, the configuration
// bundle) read from the same bytes: no crash; nothing a strict JSON parser refuses is accepted;
// an accepted record written back reads back equal, and the page's parsed form of the same text
// reads the same record; imported settings go through the check that an import runs.

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kivo/desktop/settings/read.hpp"
#include "kivo/desktop/settings/validate.hpp"
#include "kivo/desktop/settings/write.hpp"

namespace {

namespace desktop = kivo::desktop;

// What nlohmann reads from the same text, when it reads it.
std::optional<nlohmann::json> parsed(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  return nlohmann::json::parse(text);
}

template <typename Write>
std::string written(kivo::json::Layout layout, Write write) {
  kivo::json::Writer w(layout);
  write(w);
  return w.take();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kivo::fuzz::as_text(data, size);
  const std::span<const std::uint8_t> bytes(data, size);
  const auto value = parsed(text);

  if (auto settings = desktop::read_settings_from_file(bytes); settings.ok()) {
    KIVO_FUZZ_CHECK(value.has_value());
    const auto again = desktop::read_settings_from_file(bytes_of(desktop::settings_file_text(*settings)));
    KIVO_FUZZ_CHECK(again.ok() && *again == *settings);
    const auto compact = desktop::read_settings_from_import(written(
        kivo::json::Layout::compact, [&](auto& w) { desktop::write_settings(w, *settings); }));
    KIVO_FUZZ_CHECK(compact.ok() && *compact == *settings);
    const auto from_page = desktop::read_settings_from_ipc(*value);
    KIVO_FUZZ_CHECK(from_page.ok() && *from_page == *settings);

    desktop::Settings next = *settings;
    (void)desktop::validate_settings(next, desktop::Settings{});
  } else {
    KIVO_FUZZ_CHECK(settings.error().find(" at line ") != std::string::npos);
  }
  KIVO_FUZZ_CHECK(desktop::read_settings_from_import(text).ok() ==
                  desktop::read_settings_from_file(bytes).ok());

  if (auto glossaries = desktop::read_glossaries_from_file(bytes); glossaries.ok()) {
    KIVO_FUZZ_CHECK(value.has_value());
    const auto again = desktop::read_glossaries_from_import(written(
        kivo::json::Layout::pretty,
        [&](auto& w) { desktop::write_glossaries_json(glossaries->lists, w); }));
    KIVO_FUZZ_CHECK(again.ok() && *again == *glossaries);
  }
  if (value) {
    if (auto glossary = desktop::read_glossary_from_ipc(*value); glossary.ok()) {
      const auto again = desktop::read_glossary_from_ipc(nlohmann::json::parse(written(
          kivo::json::Layout::compact, [&](auto& w) { desktop::write_glossary(w, *glossary); })));
      KIVO_FUZZ_CHECK(again.ok() && *again == *glossary);
    }
  }

  if (auto stats = desktop::read_stats_from_file(text); stats.ok()) {
    KIVO_FUZZ_CHECK(value.has_value());
    const auto again = desktop::read_stats_from_file(written(
        kivo::json::Layout::pretty, [&](auto& w) { desktop::write_stats_json(*stats, w); }));
    KIVO_FUZZ_CHECK(again.ok() && *again == *stats);
    (void)desktop::compare_picks_snapshot(*stats);
  }

  if (auto bundle = desktop::read_bundle_from_import(text); bundle.ok()) {
    KIVO_FUZZ_CHECK(value.has_value());
    const auto again = desktop::read_bundle_from_import(written(
        kivo::json::Layout::pretty, [&](auto& w) { desktop::write_bundle_json(*bundle, w); }));
    KIVO_FUZZ_CHECK(again.ok() && *again == *bundle);
  }
  return 0;
}

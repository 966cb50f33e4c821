#pragma once
// Translation styles: the user's own styles as stored in the settings, and the
// normalised preset that every request is built from.

#include <string>
#include <utility>
#include <vector>

namespace kivo::core {

// One example pair of a user style: a source text and how it should be translated.
struct FewShotExample {
  std::string source;
  std::string target;
  bool operator==(const FewShotExample&) const = default;
};

// A translation style made by the user, as stored in the settings.
struct CustomStyle {
  std::string id;
  std::string label;
  std::string instruction;
  float temperature = 0.2f;
  std::vector<FewShotExample> few_shot;
  bool explain = false;
  bool operator==(const CustomStyle&) const = default;
};

// A style ready for use: one of the built-ins or a normalised custom style.
struct StylePreset {
  std::string id;
  std::string label;
  std::string instruction;
  std::vector<std::pair<std::string, std::string>> few_shot;
  float temperature = 0.2f;
  bool custom = false;
  bool explain = false;
  bool operator==(const StylePreset&) const = default;
};

}  // namespace kivo::core

#pragma once
// Doubles for the update tests: a status-menu entry that records every change.

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/desktop/updater/update_menu.hpp"

namespace kivo::desktop::update_testing {

// One face of the entry: its text and whether it can be chosen.
struct MenuFace {
  std::string text;
  bool enabled = true;
  friend bool operator==(const MenuFace&, const MenuFace&) = default;
};

// Records the faces the entry went through, one per set_update_menu_text.
class RecordingMenuItem final : public UpdateMenuItem {
 public:
  void set_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (fail_text_) throw std::runtime_error("menu gone");
    pending_text_ = std::string(text);
  }
  void set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    faces_.push_back({pending_text_, enabled});
  }
  std::vector<MenuFace> faces() const {
    std::lock_guard lock(mutex_);
    return faces_;
  }
  MenuFace last() const {
    std::lock_guard lock(mutex_);
    return faces_.empty() ? MenuFace{std::string(update_text::kIdle), true} : faces_.back();
  }
  void fail_text_changes() {
    std::lock_guard lock(mutex_);
    fail_text_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::string pending_text_ = std::string(update_text::kIdle);
  std::vector<MenuFace> faces_;
  bool fail_text_ = false;
};

}  // namespace kivo::desktop::update_testing

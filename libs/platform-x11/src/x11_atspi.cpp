// The focused accessible and its text through libatspi.

#include "x11_atspi.hpp"

#include <atspi/atspi.h>

#include <cstdlib>
#include <mutex>

namespace kivo::platform {

namespace {

// libatspi is not thread-safe: every use goes through this lock.
std::mutex& atspi_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  bool failed() const { return error != nullptr; }
};

template <typename T>
struct GObjectRef {
  T* object = nullptr;
  explicit GObjectRef(T* o = nullptr) : object(o) {}
  ~GObjectRef() {
    if (object) g_object_unref(object);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& other) noexcept : object(other.object) { other.object = nullptr; }
  T* get() const { return object; }
  explicit operator bool() const { return object != nullptr; }
};

// Lets libatspi handle what arrived for it (cache updates, new applications)
// unless another thread runs the main context, as the shell's main loop does.
void dispatch_pending() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

std::optional<std::string> take_text(gchar* text) {
  if (!text) return std::nullopt;
  std::string result(text);
  g_free(text);
  return result;
}

// The selection's character offsets; none when there is none.
std::optional<std::pair<int, int>> first_selection(AtspiText* text) {
  GErrorHolder e;
  const gint n = atspi_text_get_n_selections(text, e.out());
  if (e.failed() || n <= 0) return std::nullopt;
  GErrorHolder e2;
  AtspiRange* range = atspi_text_get_selection(text, 0, e2.out());
  if (e2.failed() || !range) return std::nullopt;
  std::pair<int, int> offsets{range->start_offset, range->end_offset};
  g_free(range);
  if (offsets.first > offsets.second) std::swap(offsets.first, offsets.second);
  if (offsets.first == offsets.second) return std::nullopt;
  return offsets;
}

std::optional<int> character_count(AtspiText* text) {
  GErrorHolder e;
  const gint n = atspi_text_get_character_count(text, e.out());
  if (e.failed() || n < 0) return std::nullopt;
  return n;
}

class AtspiElement final : public AccessibleElement {
 public:
  AtspiElement(AtspiAccessible* accessible, SelectionFallback fallback)
      : accessible_(accessible), fallback_(std::move(fallback)) {}

  std::optional<AttributeValue> attribute(std::string_view name) override {
    if (name == kSelectedTextAttribute) {
      std::optional<std::string> selected;
      {
        std::lock_guard lock(atspi_mutex());
        selected = selected_text();
      }
      if (!selected && fallback_) selected = fallback_();
      if (!selected) return std::nullopt;
      return AttributeValue(std::move(*selected));
    }
    if (name == kValueAttribute) {
      std::lock_guard lock(atspi_mutex());
      GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
      if (!text) return std::nullopt;
      GErrorHolder e;
      auto whole = take_text(atspi_text_get_text(text.get(), 0, -1, e.out()));
      if (e.failed() || !whole) return std::nullopt;
      return AttributeValue(std::move(*whole));
    }
    return std::nullopt;
  }

  std::optional<bool> is_settable(std::string_view name) override {
    if (name != kSelectedTextAttribute && name != kValueAttribute) return false;
    std::lock_guard lock(atspi_mutex());
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
    if (!states) return std::nullopt;
    GObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
    return editable && atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
  }

  bool set_attribute(std::string_view name, std::string_view value) override {
    std::lock_guard lock(atspi_mutex());
    GObjectRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
    if (!editable || !text) return false;
    const std::string contents(value);
    if (name == kValueAttribute) {
      GErrorHolder e;
      const bool done = atspi_editable_text_set_text_contents(editable.get(), contents.c_str(), e.out());
      if (!done || e.failed()) return false;
      GErrorHolder e2;
      auto now = take_text(atspi_text_get_text(text.get(), 0, -1, e2.out()));
      return now == contents;
    }
    if (name != kSelectedTextAttribute) return false;
    return replace_selected(editable.get(), text.get(), contents);
  }

  std::optional<std::int64_t> pid() override {
    std::lock_guard lock(atspi_mutex());
    GErrorHolder e;
    const guint pid = atspi_accessible_get_process_id(accessible_.get(), e.out());
    if (e.failed()) return std::nullopt;
    return static_cast<std::int64_t>(pid);
  }

 private:
  std::optional<std::string> selected_text() {
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
    if (!text) return std::nullopt;
    auto range = first_selection(text.get());
    if (!range) return std::nullopt;
    GErrorHolder e;
    auto selected = take_text(atspi_text_get_text(text.get(), range->first, range->second, e.out()));
    if (e.failed()) return std::nullopt;
    return selected;
  }

  // AT-SPI has no "replace the selection": the text goes in at the
  // selection's end first and the selection is deleted only once the insert
  // is seen to have taken, so a refused insert loses none of the user's text.
  static bool replace_selected(AtspiEditableText* editable, AtspiText* text, const std::string& value) {
    auto range = first_selection(text);
    auto before = character_count(text);
    if (!range || !before) return false;
    const auto inserted_chars = static_cast<int>(g_utf8_strlen(value.c_str(), static_cast<gssize>(value.size())));
    if (inserted_chars > 0) {
      GErrorHolder e;
      atspi_editable_text_insert_text(editable, range->second, value.c_str(),
                                      static_cast<gint>(value.size()), e.out());
      auto after = character_count(text);
      if (e.failed() || !after || *after != *before + inserted_chars) return false;
      GErrorHolder e2;
      auto placed = take_text(atspi_text_get_text(text, range->second, range->second + inserted_chars, e2.out()));
      if (placed != value) return false;
    }
    GErrorHolder e;
    atspi_editable_text_delete_text(editable, range->first, range->second, e.out());
    auto after = character_count(text);
    return !e.failed() && after && *after == *before + inserted_chars - (range->second - range->first);
  }

  GObjectRef<AtspiAccessible> accessible_;
  SelectionFallback fallback_;
};

// The application on the desktop whose process is pid.
GObjectRef<AtspiAccessible> application_of(std::int64_t pid) {
  GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return GObjectRef<AtspiAccessible>();
  // Asked anew: applications come and go.
  atspi_accessible_clear_cache(desktop.get());
  GErrorHolder e;
  const gint count = atspi_accessible_get_child_count(desktop.get(), e.out());
  if (e.failed()) return GObjectRef<AtspiAccessible>();
  for (gint i = 0; i < count; ++i) {
    GErrorHolder ce;
    GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, ce.out()));
    if (!app || ce.failed()) continue;
    GErrorHolder pe;
    const guint app_pid = atspi_accessible_get_process_id(app.get(), pe.out());
    if (!pe.failed() && static_cast<std::int64_t>(app_pid) == pid) return app;
  }
  return GObjectRef<AtspiAccessible>();
}

GObjectRef<AtspiAccessible> focused_in(AtspiAccessible* app) {
  atspi_accessible_clear_cache(app);
  GObjectRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(app));
  if (!collection) return GObjectRef<AtspiAccessible>();
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  GObjectRef<AtspiStateSet> states(atspi_state_set_new(wanted));
  g_array_free(wanted, TRUE);
  GObjectRef<AtspiMatchRule> rule(atspi_match_rule_new(
      states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  GErrorHolder e;
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                 ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, e.out());
  GObjectRef<AtspiAccessible> result;
  if (matches) {
    if (!e.failed() && matches->len > 0) {
      result.object = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
    }
    for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
  }
  return result;
}

}  // namespace

bool atspi_available(std::chrono::milliseconds timeout) {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [&] {
    // Without a known bus libdbus would launch one of its own for us.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") && !std::getenv("AT_SPI_BUS_ADDRESS")) return;
    std::lock_guard lock(atspi_mutex());
    if (atspi_init() > 1) return;
    const auto ms = static_cast<gint>(timeout.count());
    atspi_set_timeout(ms, ms);
    available = true;
  });
  return available;
}

std::unique_ptr<AccessibleElement> atspi_focused_element(std::int64_t pid, SelectionFallback fallback,
                                                         bool* terminal) {
  if (terminal) *terminal = false;
  std::unique_lock lock(atspi_mutex());
  dispatch_pending();
  auto app = application_of(pid);
  if (!app) return nullptr;
  auto focused = focused_in(app.get());
  if (!focused) return nullptr;
  if (terminal) {
    GErrorHolder e;
    *terminal = atspi_accessible_get_role(focused.get(), e.out()) == ATSPI_ROLE_TERMINAL && !e.failed();
  }
  AtspiAccessible* raw = focused.object;
  focused.object = nullptr;
  lock.unlock();
  return std::make_unique<AtspiElement>(raw, std::move(fallback));
}

}  // namespace kivo::platform

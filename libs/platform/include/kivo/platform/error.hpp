#pragma once
// The one error type of the desktop services. Its display form is the text the
// user reads: in a command reply, in the floating panel, or wrapped into a core
// error by the in-place replacement.

#include <string>
#include <string_view>

namespace kivo::platform {

struct PlatformError {
  // The order is part of the contract: the enumerator value is the kind number.
  enum class Kind {
    PermissionRequired = 0,          // text: the missing permission's name
    NoSelection = 1,                 // text unused
    NotWritable = 2,                 // text: the reason
    ClipboardUnavailable = 3,        // text: a description
    CredentialStoreUnavailable = 4,  // text: a description
    NotImplemented = 5,              // text: the feature the platform lacks
    Other = 6,                       // text: the complete message
  };

  Kind kind = Kind::Other;
  std::string text;

  static PlatformError permission_required(std::string_view permission);
  static PlatformError no_selection();
  static PlatformError not_writable(std::string_view reason);
  static PlatformError clipboard_unavailable(std::string_view description);
  static PlatformError credential_store_unavailable(std::string_view description);
  static PlatformError not_implemented(std::string_view feature);
  static PlatformError other(std::string_view message);

  bool operator==(const PlatformError&) const = default;
};

// Permission names.
inline constexpr std::string_view kAccessibilityPermission = "辅助功能";
inline constexpr std::string_view kInputMonitoringPermission = "input-monitoring";

// Reasons of NotWritable.
inline constexpr std::string_view kSelectionReadOnly = "选中的内容是只读的";
inline constexpr std::string_view kFieldNotRewritable = "当前输入框不支持整体改写";
inline constexpr std::string_view kWriteRefused = "应用拒绝了写入";

// A write that went out and could neither be seen done nor be seen undone: the application may
// still make it, or kept part of it. The user is told to look, never that it was refused.
inline constexpr std::string_view kWriteMayHoldBoth = "没能确认写入是否完成，文档里现在可能同时有原文和译文";

// A paste over a selection is refused when the user's clipboard could not be saved whole: putting
// back only part of it would lose the rest.
inline constexpr std::string_view kClipboardNotSaved = "剪贴板里的内容没能完整保存，已放弃替换";
// The same for reading the selection with the copy chord, which takes the clipboard for a moment.
inline constexpr std::string_view kClipboardNotSavedForRead =
    "剪贴板里的内容没能完整保存，没有用复制来读取选中的文字";

// The text the user reads for the error.
std::string platform_error_display(const PlatformError& error);

}  // namespace kivo::platform

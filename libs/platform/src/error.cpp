/*
 * Builds platform errors as a kind plus one owned string, and turns them into Chinese display
 * sentences. The factory functions go through make and store only the variable part, such as a
 * permission or a reason. platform_error_display adds the wording for the kind, so callers should
 * pass text without it.
 */
#include "kivo/platform/error.hpp"

namespace kivo::platform {

namespace {
// The view is copied, so the caller's buffer need not outlive the error.
PlatformError make(PlatformError::Kind kind, std::string_view text) {
  return PlatformError{kind, std::string(text)};
}
}  // namespace

PlatformError PlatformError::permission_required(std::string_view permission) {
  return make(Kind::PermissionRequired, permission);
}
// The text stays empty: the display uses a fixed sentence for this kind.
PlatformError PlatformError::no_selection() { return make(Kind::NoSelection, {}); }
PlatformError PlatformError::not_writable(std::string_view reason) {
  return make(Kind::NotWritable, reason);
}
PlatformError PlatformError::clipboard_unavailable(std::string_view description) {
  return make(Kind::ClipboardUnavailable, description);
}
PlatformError PlatformError::credential_store_unavailable(std::string_view description) {
  return make(Kind::CredentialStoreUnavailable, description);
}
PlatformError PlatformError::not_implemented(std::string_view feature) {
  return make(Kind::NotImplemented, feature);
}
PlatformError PlatformError::other(std::string_view message) { return make(Kind::Other, message); }

std::string platform_error_display(const PlatformError& error) {
  switch (error.kind) {
    case PlatformError::Kind::PermissionRequired:
      return "需要系统权限：" + error.text;
    case PlatformError::Kind::NoSelection:
      return "没有检测到选中的文本";
    case PlatformError::Kind::NotWritable:
      return "当前位置不可写入：" + error.text;
    case PlatformError::Kind::ClipboardUnavailable:
      return "剪贴板不可用：" + error.text;
    case PlatformError::Kind::CredentialStoreUnavailable:
      return "凭据存储不可用：" + error.text;
    case PlatformError::Kind::NotImplemented:
      return error.text + " 在当前平台尚未实现";
    case PlatformError::Kind::Other:
      return error.text;
  }
  // Reached only for a kind that no case names; its bare text is still returned.
  return error.text;
}

}  // namespace kivo::platform

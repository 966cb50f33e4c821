/*
 * Words each kind of history error as a Chinese message, and falls back to the version numbers
 * when neither other kind is held.
 */
#include "kivo/desktop/history/history_error.hpp"

namespace kivo::desktop {

std::string HistoryError::display() const {
  if (const auto* s = sqlite()) return "数据库错误：" + s->message;
  if (const auto* i = io()) return "文件系统错误：" + i->text;
  const auto& v = too_new_;
  return "历史数据库版本 v" + std::to_string(v.found) + " 高于本程序支持的 v" +
         std::to_string(v.supported) + "，请升级到最新版";
}

}  // namespace kivo::desktop

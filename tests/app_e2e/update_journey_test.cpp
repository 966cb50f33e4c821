// The update journey: kivo's update test build, started as the user's session starts it, asks a
// local HTTPS update host from its tray's update entry. An offer whose file was changed after
// signing is refused, and the running program stays as it was and keeps answering; a genuine
// offer is verified, installed over the program, and the entry restarts into it, leaving the
// clipboard kivo served with the clipboard manager as a quit does.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "journey.hpp"
#include "kivo/identity.hpp"
#include "kivo_process.hpp"
#include "screen_reader.hpp"
#include "update_host.hpp"
// Last: Xlib's macros (None, Bool, Status...) would clash with the test framework's names.
#include "x11/x11_clipboard_manager.hpp"
#include "x11/x11_test_window.hpp"
#include "browser_stand_in.hpp"
#undef Bool
#undef Status

namespace kivo::journeys {
namespace {

using test_support::Kivo;
using test_support::Sandbox;
using test_support::StatusItemClient;
using test_support::TestUpdateHost;

// The update entry's place in the menu (its text changes, its place does not).
constexpr std::size_t kUpdateRow = 10;

std::string update_entry(const StatusItemClient& item) {
  const auto rows = item.menu();
  return rows.size() == 12 ? rows[kUpdateRow].label : "<no menu>";
}

// Whether the update entry says `text` and can be clicked. The menu takes the text first and the
// enabled state after it: a look between the two sees the new text on an entry still disabled,
// and a click then would go nowhere.
bool entry_offers(const StatusItemClient& item, const std::string& text) {
  const auto rows = item.menu();
  return rows.size() == 12 && rows[kUpdateRow].label == text && rows[kUpdateRow].enabled;
}

// The release after the running one.
std::string next_version() {
  const std::string running(kivo::kVersion);
  const auto dot = running.rfind('.');
  return running.substr(0, dot + 1) + std::to_string(std::stoi(running.substr(dot + 1)) + 1);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The panel's X window once its page has painted: <build>/screenshots/journey-<name>.png.
void panel_screenshot(const Kivo& kivo, const std::string& name) {
  const fs::path folder = KIVO_SCREENSHOTS;
  fs::create_directories(folder);
  const fs::path file = folder / ("journey-" + name + ".png");
  for (const std::string& id : kivo.windows("kivo", true)) {
    if (sh("xdotool getwindowgeometry " + id + " 2>/dev/null").find("Geometry: 420x") == std::string::npos) continue;
    // An unpainted window or the empty panel is a picture of a few kB; one with an answer in
    // it holds text and buttons.
    eventually(
        [&] {
          sh("maim -i " + id + " '" + file.string() + "' 2>/dev/null");
          return fs::exists(file) && fs::file_size(file) > 8000;
        },
        15s);
    return;
  }
}

// The tray's "翻译选中文本" in the program as it runs now: the provider gets the text and the
// panel shows the answer, as its page tells a screen reader.
void translate_from_tray(const StatusItemClient& item, TextApp& app, Kivo& kivo, kivo::fake::FakeProvider& fake,
                         const std::string& text, const std::string& answer) {
  const std::size_t asked = chat_requests(fake).size();
  fake.push(openai_answer({answer}), kivo::fake::RouteFilter::Chat);
  app.select_all_of(text);
  ASSERT_TRUE(item.click("翻译选中文本"));
  ASSERT_TRUE(eventually([&] { return chat_requests(fake).size() == asked + 1; })) << kivo.standard_error();
  EXPECT_NE(chat_requests(fake).back().body.find(text), std::string::npos);
  EXPECT_TRUE(kivo.wait_visible("kivo", 60s)) << "the panel is not shown";
  EXPECT_TRUE(eventually([&] { return shows_text(kivo.pid(), "kivo", answer); }, 60s))
      << testing::PrintToString(accessible_texts(kivo.pid(), "kivo")) << " kivo " << kivo.pid() << "; its windows:\n"
      << accessible_outline(kivo.pid(), "kivo") << "on the bus:\n"
      << accessible_applications();
}

// A replacement that the window in front (one of this test's, a browser's stand-in) never pastes:
// once kivo gives up waiting for the paste it puts the user's copy back, and serves it from then
// on.
::testing::AssertionResult users_copy_served_by_kivo(kivo::fake::FakeProvider& fake, const std::string& users) {
  const std::string sentence = "Kept across the restart.", translation = "重启之后还在。";
  BrowserStandIn front(sentence);
  if (!front.ok()) return ::testing::AssertionFailure() << "no window or selection of the test's";
  sh("printf %s " + json(users).dump() + " | xclip -selection clipboard -i >/dev/null 2>&1");
  if (clipboard_holding(users, 10s) != users) return ::testing::AssertionFailure() << "the user's copy was not made";
  sh("xdotool windowactivate --sync " + std::to_string(front.window()) + " 2>/dev/null");
  fake.push(openai_answer({translation}), kivo::fake::RouteFilter::Chat);
  xdotool("key alt+shift+y");
  if (const auto now = clipboard_holding(translation, 30s); now != translation)
    return ::testing::AssertionFailure() << "the translation never came to be pasted: " << now;
  if (const auto now = clipboard_holding(users, 60s); now != users)
    return ::testing::AssertionFailure() << "the user's copy did not come back: " << now;
  return ::testing::AssertionSuccess();
}

TEST_F(Journey, Update) {
  Sandbox box;
  json settings = base_settings();
  settings.merge_patch({{"providerId", "ollama"}, {"model", "fake-model"}});
  test_support::write_file(box.config() / "settings.json", settings.dump(2));
  // The update replaces the running executable: a copy of the update test build.
  const fs::path program = box.root() / "bin/kivo";
  fs::create_directories(program.parent_path());
  fs::copy_file(KIVO_UPDATE_TEST_BINARY, program);
  const std::string running = test_support::read_file(program);

  // The next release as its maker signed it, and the same file changed on the host afterwards.
  const std::string version = next_version();
  const std::string release = running + "\nkivo " + version + "\n";
  const std::string signature = TestUpdateHost::sign(release, "kivo " + version + " linux-x86_64");
  std::string tampered = release;
  tampered.replace(tampered.size() - version.size() - 6, 4, "evil");
  TestUpdateHost host;
  host.publish(version, tampered, signature);

  Kivo kivo(box, "update", program.string());
  ASSERT_TRUE(kivo.wait_ready()) << kivo.standard_error();
  const auto service = tray->wait_for_item(20s);
  ASSERT_TRUE(service) << "the status item did not register: " << kivo.standard_error();
  StatusItemClient item(*service);
  TextApp app;
  ASSERT_TRUE(app.ready());
  const pid_t pid = kivo.pid();
  const std::string refused = "kivo: 检查更新失败：更新包签名校验失败：签名与文件内容不符";

  // The automatic check (ten seconds after the start) downloads the offer, refuses it and says
  // so on standard error only; the entry is as it was.
  ASSERT_TRUE(eventually([&] { return host.manifest_requests() == 1; }, 30s)) << kivo.standard_error();
  EXPECT_TRUE(eventually([&] { return count_of(kivo.standard_error(), refused) == 1; }, 30s)) << kivo.standard_error();
  EXPECT_TRUE(eventually([&] { return entry_offers(item, "检查更新…"); }, 60s)) << update_entry(item);

  // "检查更新…" by hand: refused again, and the entry tells the user.
  ASSERT_TRUE(item.click("检查更新…"));
  EXPECT_TRUE(eventually([&] { return entry_offers(item, "检查更新失败（重试）"); }, 60s))
      << update_entry(item) << "\n" << kivo.standard_error();
  EXPECT_EQ(host.manifest_requests(), 2);
  EXPECT_EQ(count_of(kivo.standard_error(), refused), 2u) << kivo.standard_error();

  // The running program stays: the same process of the same executable, untouched on disk,
  // with nothing of the download left beside it, and it keeps answering.
  EXPECT_TRUE(test_support::alive(pid));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), program);
  EXPECT_TRUE(test_support::read_file(program) == running) << "the refused file was installed";
  for (const auto& entry : fs::directory_iterator(program.parent_path()))
    EXPECT_EQ(entry.path(), program) << "left behind";
  ASSERT_NO_FATAL_FAILURE(
      translate_from_tray(item, app, kivo, openai_fake, "Still here after a refused update.", "拒绝更新后照常回答。"));
  panel_screenshot(kivo, "update-refused-light");

  // The genuine release: verified, installed over the program, waiting for the restart.
  host.publish(version, release);
  ASSERT_TRUE(item.click("检查更新失败（重试）"));
  ASSERT_TRUE(eventually([&] { return entry_offers(item, "重启以更新到 " + version); }, 60s))
      << update_entry(item) << "\n" << kivo.standard_error();
  EXPECT_TRUE(test_support::read_file(program) == release) << "the release was not installed";
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(count_of(kivo.standard_error(), "检查更新失败"), 2u) << kivo.standard_error();

  // The user's copy is kivo's to serve when the restart comes: it goes to the clipboard manager
  // before the new program runs, and stays on the clipboard.
  platform::testing::StandInClipboardManager manager;
  ASSERT_TRUE(manager.ok());
  const std::string users = "the user's copy before the restart";
  ASSERT_TRUE(users_copy_served_by_kivo(openai_fake, users)) << kivo.standard_error();

  // The restarted program reads its settings anew: it comes up dark for the second picture.
  settings["theme"] = "dark";
  test_support::write_file(box.config() / "settings.json", settings.dump(2));
  const int before = tray->registrations();
  ASSERT_TRUE(item.click("重启以更新到 " + version));
  ASSERT_TRUE(eventually([&] { return tray->registrations() > before; }, 30s)) << kivo.standard_error();
  // The same process runs the installed program, starting afresh.
  EXPECT_TRUE(test_support::alive(pid));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), program);
  StatusItemClient restarted(tray->items().back());
  EXPECT_EQ(update_entry(restarted), "检查更新…");
  EXPECT_TRUE(manager.asked()) << "the restart did not hand the clipboard over\n" << kivo.standard_error();
  EXPECT_EQ(clipboard_holding(users, 10s), users) << kivo.standard_error();
  ASSERT_NO_FATAL_FAILURE(
      translate_from_tray(restarted, app, kivo, openai_fake, "Answered by the new release.", "新版本照常回答。"));
  panel_screenshot(kivo, "update-installed-dark");

  ASSERT_TRUE(restarted.click("退出 kivo"));
  EXPECT_EQ(kivo.wait_exit(30s), std::optional<int>(0)) << kivo.standard_error();
}

}  // namespace
}  // namespace kivo::journeys

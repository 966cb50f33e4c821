// The real shell (windows, page protocol, bridge, events, policy) driven
// through WebKitWebDriver under the X display that scripts/test.sh starts.
// One shell for the whole binary: every test talks to the same three pages.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "host_session.hpp"
#include "kivo_process.hpp"
#include "started_host.hpp"
#include "webdriver.hpp"

using kivo::e2e::WebDriver;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using kivo::test_support::process_name;
using kivo::test_support::process_tree;
using kivo::test_support::tree_pss_kb;

// A loopback listener that counts the connections made to it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The kernel completes connections into this backlog without accept being called, so one made
    // at any moment of a test is still there to be counted later.
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    // Reads back the port the kernel chose. Until this call it is known only to the socket, and it
    // comes in network byte order.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Without this, accept would wait for a connection when the queue is empty, and accepted()
    // would hang in the tests that expect zero.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // Drains the queue and returns the total since construction, not the number since the last call.
  // It does not wait, so a connection arriving after the call shows up only in the next one.
  int accepted() {
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
      close(c);
      ++count_;
    }
    return count_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int count_ = 0;
};

// Started once before the first test and ended after the last. It holds what the start produced:
// the session, the window handles, or the reason to skip, plus figures measured before any test
// touches the pages.
class ShellSession : public ::testing::Environment {
 public:
  // Lets the fixture reach the environment. GoogleTest owns the object once it is registered, so
  // nothing here deletes it.
  static inline ShellSession* instance = nullptr;
  std::unique_ptr<kivo::e2e::HostSession> host;
  WebDriver* driver = nullptr;  // the host session's
  std::map<std::string, std::string> handles;  // window label -> WebDriver handle
  std::string skip_reason;
  long startup_pss_kb = 0;
  int web_processes = 0;

  void SetUp() override {
    // A start that fails leaves driver null. Environment set-up ends here, and ShellE2E::SetUp
    // turns that state into a skip or a failure for each test.
    if (!kivo::e2e::keep_started(kivo::e2e::start_with_pages(KIVO_SHELL_E2E_HOST, {}, 3, 60s), host, handles,
                                 skip_reason, "the three windows' pages did not load"))
      return;
    driver = &host->driver();
    // The three always-present windows are created, hidden, their pages loaded.
    std::this_thread::sleep_for(1s);
    // Taken after the pause and before any test runs, so the figures describe the shell at rest
    // with its pages loaded. Tests only print or compare them later.
    startup_pss_kb = tree_pss_kb(host->host_pid());
    // Linux cuts a process's short name to 15 characters, which turns WebKitWebProcess into
    // "WebKitWebProces". The prefix match accepts the cut name and the full one.
    for (pid_t p : process_tree(host->host_pid()))
      if (process_name(p).starts_with("WebKitWebProces")) ++web_processes;
  }

  void TearDown() override {
    // Cleared first because it points into the host session, which the next line destroys.
    driver = nullptr;
    host.reset();  // ends the session, the shell and the driver
  }

  // An unknown label throws std::out_of_range from at() instead of quietly leaving the wrong
  // window current.
  void switch_to(const std::string& label) { driver->switch_to(handles.at(label)); }
};

// Pages are not reloaded between tests, so subscriptions, collected payloads and the theme outlive
// the test that made them. Tests that count events therefore use an event name of their own;
// reusing one would mix their payloads.
class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = ShellSession::instance;
    // Checked before the driver: a start that was skipped may also have no driver, and must be
    // reported as skipped, not as failed.
    if (!session_->skip_reason.empty()) KIVO_SKIP_MISSING() << session_->skip_reason;
    ASSERT_TRUE(session_->driver && session_->handles.size() == 3) << "the shell did not start";
  }

  WebDriver& driver() { return *session_->driver; }

  // invoke(command, args) in the window's page: {ok: reply} or {err: error}.
  json invoke(const std::string& label, const std::string& command, const json& args = json::object()) {
    // The WebDriver session has one current window and scripts run in it, so each helper switches
    // before it executes anything.
    session_->switch_to(label);
    // The driver appends its completion callback as the last script argument, which is why the
    // scripts end their argument list with done. A rejection is passed to done as {err: ...}, so a
    // refused command comes back as data to compare and does not run into the script timeout.
    return driver().execute_async(
        "const [cmd, args, done] = arguments;"
        "window.__KIVO__.invoke(cmd, args).then(r => done({ok: r}), e => done({err: e}));",
        json::array({command, args}));
  }

  // Leaves the label's window current, so a plain driver().execute straight after it reads the
  // same page.
  json run(const std::string& label, const std::string& script, const json& args = json::array()) {
    session_->switch_to(label);
    return driver().execute_async(script, args);
  }

  // Subscribes the window's page; payloads collect in window.__got[event].
  json subscribe(const std::string& label, const std::string& event, const json& target) {
    // The page callback is registered first, since listen needs its id as the handler. The event
    // id from the reply and the callback id are kept together in window.__subs for unsubscribe.
    // Subscribing again to the same event goes on filling the same list.
    return run(label,
               "const [event, target, done] = arguments;"
               "window.__got = window.__got || {}; window.__subs = window.__subs || {};"
               "const list = window.__got[event] = window.__got[event] || [];"
               "const h = window.__KIVO__.transformCallback(e => list.push(e.payload));"
               "window.__KIVO__.invoke('plugin:event|listen', {event, target, handler: h})"
               "  .then(id => { window.__subs[event] = {id, h}; done({ok: id}); }, e => done({err: e}));",
               json::array({event, target}));
  }

  // Needs an earlier successful subscribe to this event in the same window, which stored both ids.
  // The collected list is left in place, so received() can still show that nothing was added
  // afterwards.
  void unsubscribe(const std::string& label, const std::string& event) {
    run(label,
        "const [event, done] = arguments; const s = window.__subs[event];"
        "window.__KIVO__.unregisterCallback(s.h);"
        "window.__KIVO__.invoke('plugin:event|unlisten', {event, eventId: s.id}).then(done, done);",
        json::array({event}));
  }

  // Returns only the seq number of each payload, in order of arrival, and an empty array where the
  // page never subscribed.
  json received(const std::string& label, const std::string& event) {
    session_->switch_to(label);
    return driver().execute("return ((window.__got || {})[arguments[0]] || []).map(p => p.seq);",
                            json::array({event}));
  }

  // Waits until the window holds at least `count` payloads of the event.
  json wait_received(const std::string& label, const std::string& event, std::size_t count) {
    // Polls up to 600 times, 100 ms apart, so for about a minute or more. On running out it
    // returns the last reading without failing, and the caller's comparison then shows what did
    // arrive. More payloads than asked for also end the wait, so an exact comparison can reveal
    // extras.
    json got;
    for (int i = 0; i < 600; ++i) {
      got = received(label, event);
      if (got.size() >= count) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  // The numbers one emit of n events carries: seq(3) is [0, 1, 2].
  static json seq(int n) {
    json out = json::array();
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
  }

  ShellSession* session_ = nullptr;
};

TEST_F(ShellE2E, CommandRepliesAndRejectionTextsComeBack) {
  // Keys holding undefined are dropped, null travels as null.
  EXPECT_EQ(run("panel",
                "const done = arguments[0];"
                "window.__KIVO__.invoke('echo', {text: 'x', model: null, styleId: undefined})"
                "  .then(r => done({ok: r}), e => done({err: e}));"),
            json({{"ok", {{"text", "x"}, {"model", nullptr}}}}));
  EXPECT_EQ(invoke("panel", "fail", {{"message", "读不到 HOME"}}), json({{"err", "读不到 HOME"}}));
  // The braces {1, 2} become the JSON array [1, 2], and the reply must carry it back unchanged.
  EXPECT_EQ(invoke("panel", "later", {{"ms", 30}, {"value", {1, 2}}}), json({{"ok", {1, 2}}}));
  EXPECT_EQ(invoke("panel", "no_such_command"), json({{"err", "Command no_such_command not found"}}));
  // Answered exactly once even when the handler throws or its task drops the reply.
  EXPECT_EQ(invoke("panel", "throw"), json({{"err", "Command throw ended without a reply"}}));
  // Without an answer made for it, a dropped reply would leave the page's promise pending and this
  // call would run into the script timeout.
  EXPECT_EQ(invoke("panel", "drop"), json({{"err", "Command drop ended without a reply"}}));
}

TEST_F(ShellE2E, CallerWindowComesFromTheWebViewNotThePage) {
  for (const char* label : {"panel", "compose", "compare"})
    EXPECT_EQ(invoke(label, "echo_window"), json({{"ok", label}})) << label;
  // A page posting its own message, claiming another window, is still itself.
  json reply = run("compose",
                   "const done = arguments[0];"
                   "window.webkit.messageHandlers.kivo.postMessage("
                   "  JSON.stringify({cmd: 'echo_window', args: {}, window: 'panel', label: 'panel'}))"
                   "  .then(r => done(JSON.parse(r)), e => done(String(e)));");
  // The forged message names panel twice, as window and as label, yet the answer must be the
  // window whose page posted it.
  EXPECT_EQ(reply, json({{"ok", "compose"}}));
}

TEST_F(ShellE2E, AHostileMessageIsRefusedAndTheShellGoesOn) {
  // Posted raw, as a hostile page would: nesting far beyond any command's
  // arguments, and a message past the size limit. Building and handing over
  // 16 MB can outlast the driver's default 30 s on a busy machine.
  driver().set_script_timeout(120000);
  // The deep message is about 300,000 characters, well under the size limit, so only the nesting
  // rule can refuse it. The big one holds 16777216 x's, exactly the limit, and the JSON around
  // them takes it over. Promise.all keeps the replies in the order posted, whichever is answered
  // first.
  json replies = run("panel",
                     "const done = arguments[0]; const post = (text) =>"
                     "  window.webkit.messageHandlers.kivo.postMessage(text).then(r => JSON.parse(r), e => String(e));"
                     "const n = 150000;"
                     "const deep = '{\"cmd\":\"echo\",\"args\":{\"a\":' + '['.repeat(n) + ']'.repeat(n) + '}}';"
                     "const big = '{\"cmd\":\"echo\",\"args\":{\"t\":\"' + 'x'.repeat(16 * 1024 * 1024) + '\"}}';"
                     "Promise.all([post(deep), post(big), post('{\"cmd\":\"echo\",\"args\":7}')]).then(done);");
  // Column 152 follows from the message: 26 characters come before the first bracket, so this is
  // the 126th bracket. With the two objects around it, that is nesting level 128.
  EXPECT_EQ(replies,
            json::array({json{{"err", "Invalid command message: recursion limit exceeded at line 1 column 152"}},
                         json{{"err", "Invalid command message: larger than 16777216 bytes"}},
                         json{{"err", "Invalid command message: expected {cmd, args} with an argument object"}}}));
  // An ordinary command on the same page shows that the shell still answers after the three
  // refusals.
  EXPECT_EQ(invoke("panel", "echo_window"), json({{"ok", "panel"}}));
}

TEST_F(ShellE2E, BuiltinCommandsAreCheckedAgainstTheAllowList) {
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  // The capital W in plugin:Window shows that names are matched by case. The last two rows belong
  // together in this order: the zoom is put back to 1 because later tests use the same page.
  const std::vector<Case> cases = {
      {"plugin:window|close", json::object(), {{"err", "Command plugin:window|close not allowed by ACL"}}},
      {"plugin:updater|check", json::object(), {{"err", "Command plugin:updater|check not allowed by ACL"}}},
      {"plugin:Window|start_dragging", json::object(),
       {{"err", "Command plugin:Window|start_dragging not allowed by ACL"}}},
      {"plugin:path|join", json::object(), {{"err", "plugin path not found"}}},
      {"plugin:event|emit", json::object(), {{"err", "Command plugin:event|emit not found"}}},
      {"plugin:webview|set_webview_zoom", {{"label", "panel"}, {"value", 1.25}}, {{"ok", nullptr}}},
      {"plugin:webview|set_webview_zoom", {{"label", "panel"}, {"value", 1}}, {{"ok", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke("panel", c.command, c.args), c.expected) << c.command;

  // This target has a kind but no label, and must be refused for its arguments before any
  // subscription is made.
  json bad_target = invoke("panel", "plugin:event|listen",
                           {{"event", "x://y"}, {"handler", 1}, {"target", {{"kind", "Window"}}}});
  ASSERT_TRUE(bad_target.contains("err"));
  EXPECT_THAT(bad_target["err"].get<std::string>(), ::testing::HasSubstr("has invalid arguments"));
}

TEST_F(ShellE2E, EventsArriveInOrderAtTheAddressedWindowOnly) {
  const std::string event = "test://order";
  ASSERT_TRUE(subscribe("panel", event, {{"kind", "WebviewWindow"}, {"label", "panel"}}).contains("ok"));
  ASSERT_TRUE(subscribe("compose", event, {{"kind", "WebviewWindow"}, {"label", "compose"}}).contains("ok"));
  ASSERT_TRUE(subscribe("compare", event, {{"kind", "Any"}}).contains("ok"));

  // Sent from compose but addressed to panel, so neither the sender nor compose's own subscription
  // may see it.
  ASSERT_EQ(invoke("compose", "emit", {{"to", "panel"}, {"event", event}, {"count", 40}}), json({{"ok", nullptr}}));
  EXPECT_EQ(wait_received("panel", event, 40), seq(40));
  EXPECT_EQ(wait_received("compare", event, 40), seq(40));  // listens on any window
  // Read only after the other two windows have all 40 events. Read earlier, an empty list could
  // just mean that delivery was still under way.
  EXPECT_EQ(received("compose", event), json::array());

  // Sent to every window: everyone gets it, after what came before.
  ASSERT_EQ(invoke("panel", "emit", {{"event", event}, {"count", 2}}), json({{"ok", nullptr}}));
  // The second emit numbers its events from 0 again, so panel should hold 0 to 39 followed by 0
  // and 1, 42 in all.
  json panel_expected = seq(40);
  panel_expected.push_back(0);
  panel_expected.push_back(1);
  EXPECT_EQ(wait_received("panel", event, 42), panel_expected);
  EXPECT_EQ(wait_received("compose", event, 2), seq(2));

  // After unlisten nothing more arrives.
  unsubscribe("panel", event);
  ASSERT_EQ(invoke("compose", "emit", {{"to", "panel"}, {"event", event}, {"count", 3}}), json({{"ok", nullptr}}));
  // Compare has 40 + 2 + 3 = 45 events once the last emit is delivered. Waiting for that first
  // gives meaning to panel's unchanged 42 on the next line.
  EXPECT_EQ(wait_received("compare", event, 45).size(), 45u);
  EXPECT_EQ(received("panel", event).size(), 42u);
}

TEST_F(ShellE2E, EventsForAPageThatHasNotSubscribedYetAreKept) {
  const std::string event = "test://early";
  ASSERT_EQ(invoke("panel", "emit", {{"to", "compose"}, {"event", event}, {"count", 3}}), json({{"ok", nullptr}}));
  // Gives the events time to reach the page while it has no listener. Without the pause the
  // subscription could win the race, and keeping them would go untested.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(subscribe("compose", event, {{"kind", "WebviewWindow"}, {"label", "compose"}}).contains("ok"));
  EXPECT_EQ(wait_received("compose", event, 3), seq(3));
}

TEST_F(ShellE2E, PolicyBlocksInlineScriptsAndEveryFetch) {
  Listener server;
  // Tries an inline script, a fetch to the loopback listener and a fetch to the shell's own
  // origin. The page waits up to 20 s for both violation reports, then answers with whatever it
  // has, so a missing report fails the check below and not the script.
  json result = run("panel",
                    "const [port, done] = arguments; const violated = [];"
                    "document.addEventListener('securitypolicyviolation', e => violated.push(e.violatedDirective));"
                    "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true';"
                    "document.head.appendChild(s);"
                    "const tryFetch = (url) => fetch(url).then(() => 'loaded', () => 'blocked');"
                    "Promise.all([tryFetch('http://127.0.0.1:' + port + '/'), tryFetch('kivo://localhost/panel.html')])"
                    // The reports come a moment after the refusals, later on a busy machine.
                    "  .then(f => { const since = Date.now(); const look = () =>"
                    "    (violated.includes('script-src-elem') && violated.includes('connect-src')) ||"
                    "    Date.now() - since > 20000 ? done({inline: window.__inlineRan === true, fetches: f, violated})"
                    "                               : setTimeout(look, 50);"
                    "    look(); });",
                    json::array({server.port()}));
  EXPECT_EQ(result["inline"], false);
  EXPECT_EQ(result["fetches"], json({"blocked", "blocked"}));
  // A superset, because each of the two fetches can report connect-src and the list may hold
  // repeats.
  EXPECT_THAT(result["violated"].get<std::vector<std::string>>(),
              ::testing::IsSupersetOf({"script-src-elem", "connect-src"}));
  // A cross-origin refusal would also reject the fetch, but only after connecting. Zero
  // connections show that the request never left the page.
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ShellE2E, PageProtocolServesOnlyStoredPaths) {
  // Read through a same-origin frame: the page policy admits frames of our own origin.
  json texts = run("compose",
                   "const [done] = arguments; const read = (path) => new Promise(r => {"
                   "  const f = document.createElement('iframe'); f.src = path;"
                   "  f.onload = () => { r(f.contentDocument.body.textContent.trim().slice(0, 40)); f.remove(); };"
                   "  document.body.appendChild(f); });"
                   "Promise.all(['/index.html', '/', '/PANEL.HTML'].map(read)).then(done);");
  // The bare root has no default page, and /PANEL.HTML is not found although panel.html is a page
  // of this shell, so paths are matched by case. The longest text has 28 characters and fits the
  // slice of 40.
  EXPECT_EQ(texts, json({"asset not found: /index.html", "asset not found: /",
                         "asset not found: /PANEL.HTML"}));
}

TEST_F(ShellE2E, NavigationAwayFromOurPagesIsRefused) {
  Listener server;
  // The page itself calls done after 500 ms, which leaves time for the navigation to be attempted
  // before its address is read.
  run("compare",
      "const [port, done] = arguments; location.href = 'http://127.0.0.1:' + port + '/'; setTimeout(done, 500);",
      json::array({server.port()}));
  // Runs without a switch because run() has just left compare as the current window.
  EXPECT_EQ(driver().execute("return location.href"), "kivo://localhost/compare.html");
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ShellE2E, EveryPageBootstrapsFromTheSettingsAndFollowsTheirEvents) {
  // The pages' own modules run under the policy: each asked for the settings
  // (the test dispatcher says dark, en, 1) and applied the theme.
  auto themes = [&] {
    // Reads all three windows in one pass. A page without the attribute yet gives null, which
    // matches no theme name, so the wait goes on.
    std::map<std::string, json> out;
    for (const char* label : {"panel", "compose", "compare"}) {
      session_->switch_to(label);
      out[label] = driver().execute("return document.documentElement.getAttribute('data-theme')");
    }
    return out;
  };
  auto wait_theme = [&](const char* expected) {
    std::map<std::string, json> got;
    for (int i = 0; i < 600; ++i) {
      got = themes();
      // Stops only when all three agree. After the last try it returns the mixed state, and the
      // comparison names the window that lagged.
      if (std::all_of(got.begin(), got.end(), [&](const auto& kv) { return kv.second == expected; })) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  };
  const std::map<std::string, json> dark = {{"compare", "dark"}, {"compose", "dark"}, {"panel", "dark"}};
  // Must hold before the event is sent; otherwise the change below could not be told from a page
  // still starting up. It also needs the pages' first theme, so no earlier test may change it.
  EXPECT_EQ(wait_theme("dark"), dark);

  // A saved theme reaches every window through settings://theme.
  ASSERT_EQ(invoke("compare", "emit", {{"event", "settings://theme"}, {"payload", "highContrast"}}),
            json({{"ok", nullptr}}));
  // The event carries the settings value highContrast, while the page's attribute spells it
  // high-contrast.
  const std::map<std::string, json> high = {
      {"compare", "high-contrast"}, {"compose", "high-contrast"}, {"panel", "high-contrast"}};
  EXPECT_EQ(wait_theme("high-contrast"), high);
}

TEST_F(ShellE2E, TheThreePagesShareOneWebProcess) {
  // Uses the count from environment set-up, taken before any test ran.
  EXPECT_EQ(session_->web_processes, 1);
}

// Not a check: the figures for the report (round trip and event latency).
TEST_F(ShellE2E, MeasureRoundTripAndEventLatency) {
  // Calls run strictly one after another, each started by the reply before it, so the total
  // divided by 300 is the mean time of one round trip and not a throughput.
  json rt = run("panel",
                "const done = arguments[0]; const n = 300; let i = 0; const t0 = performance.now();"
                "const next = () => i++ < n ? window.__KIVO__.invoke('echo', {i}).then(next)"
                "                           : done((performance.now() - t0) / n);"
                "next();");
  // From the page's invoke of `emit` to the handler: the way in (half a
  // round trip), the worker's emit_to, the queue and the delivery. The
  // native and page clocks are not comparable, so the page times it alone.
  const std::string event = "bench://latency";
  // Hidden pages throttle timers: the handler itself wakes the next round.
  json lat = run("compare",
                 "const [event, done] = arguments; const spans = []; let t0 = 0, wake = null;"
                 "const h = window.__KIVO__.transformCallback(() => { spans.push(performance.now() - t0); wake(); });"
                 "const one = (k) => k >= 100 ? done(spans.sort((a, b) => a - b)) : new Promise(r => {"
                 "  wake = r; t0 = performance.now();"
                 "  window.__KIVO__.invoke('emit', {to: 'compare', event, count: 1}); }).then(() => one(k + 1));"
                 "window.__KIVO__.invoke('plugin:event|listen', {event, target: {kind: 'WebviewWindow',"
                 "  label: 'compare'}, handler: h}).then(() => one(0), e => done(String(e)));",
                 json::array({event}));
  ASSERT_TRUE(rt.is_number());
  // A failed listen makes the script return an error string, which is stopped here before the
  // arithmetic. The exact size also backs the division by 100 and the index 95 below.
  ASSERT_TRUE(lat.is_array() && lat.size() == 100);
  double half = rt.get<double>() / 2;
  // The page's clock ticks in whole milliseconds; the mean of 100 is finer.
  double mean = 0;
  for (const auto& v : lat) mean += v.get<double>() / 100;
  // The page returned the spans sorted upwards, so index 95 has 95 of the 100 values before it.
  double p95 = lat[95].get<double>();
  std::printf("shell round trip page -> native -> page: %.3f ms (mean of 300)\n", rt.get<double>());
  std::printf("invoke(emit) -> page handler: mean %.3f ms, p95 %.0f ms (100 events); "
              "emit_to -> handler about %.3f ms\n",
              mean, p95, mean - half);
  RecordProperty("round_trip_ms", std::to_string(rt.get<double>()));
  // The figure is in kB, so 1024 of them make one MB: 204800 prints as 200.0.
  std::printf("memory (PSS) of the shell's process tree, three hidden windows: %.1f MB\n",
              static_cast<double>(session_->startup_pss_kb) / 1024.0);
  RecordProperty("event_mean_ms", std::to_string(mean));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Has to be set before RUN_ALL_TESTS, since every fixture's SetUp reads it. Registering it on
  // the next line hands ownership to GoogleTest.
  ShellSession::instance = new ShellSession;
  ::testing::AddGlobalTestEnvironment(ShellSession::instance);
  return RUN_ALL_TESTS();
}

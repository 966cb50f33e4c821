// The journeys that read the screen and compare models: text recognised in a region the user
// drags out, translated or only copied, and one text answered by two providers side by side.

#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "journey.hpp"
#include "kivo/fake/sse.hpp"
#include "kivo_process.hpp"

namespace kivo::journeys {
namespace {

bool inside(const Rect& r, const Rect& area) {
  return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
         r.y + r.height <= area.y + area.height;
}

std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
         std::to_string(r.y);
}

TEST_F(Journey, RegionText) {
  write_settings({});
  openai_fake.push(openai_answer({"大家早上好"}), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  // Printed text on the screen, English above Chinese, in a large clear font.
  Child poster({KIVO_POSTER, "300", "300", "900", "200", "Good morning everyone", "早上好各位朋友"});
  ASSERT_EQ(poster.line(), std::optional<std::string>("ready"));

  // Translate what the region shows.
  watch_panel_text();
  xdotool("key alt+super+o");
  ASSERT_TRUE(drag_region(290, 290, 1210, 510)) << "the region tool did not start";
  EXPECT_EQ(wait_page("panel", "return document.querySelector('[data-translation]')?.textContent ?? null",
                      [](const json& v) { return v == json("大家早上好"); }, 60s),
            json("大家早上好"));
  EXPECT_TRUE(panel_shows("[data-translation]"));
  const auto asked = chat_requests(openai_fake);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find("Good morning everyone"), std::string::npos) << asked[0].body;
  EXPECT_NE(asked[0].body.find("早上好各位朋友"), std::string::npos) << asked[0].body;
  screenshots("panel", "region-translated");

  // Copy only: the recognised text goes to the clipboard, nothing to a provider.
  xdotool("key alt+shift+o");
  ASSERT_TRUE(drag_region(290, 290, 1210, 510)) << "the region tool did not start";
  const std::string copied = clipboard_holding("早上好各位朋友");
  EXPECT_NE(copied.find("早上好各位朋友"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Good morning everyone"), std::string::npos) << copied;
  EXPECT_EQ(chat_requests(openai_fake).size(), 1u);
}

TEST_F(Journey, Compare) {
  write_settings({{"compareProviders", {"openai", "anthropic"}}});
  openai_fake.push(openai_stepped_answer({"左边", "的答案"}, "left"), kivo::fake::RouteFilter::Chat);
  ASSERT_NO_FATAL_FAILURE(start_kivo());
  // Every compare:// event the compare window hears, in order.
  driver().switch_to(handles().at("compare"));
  driver().execute_async(R"(
    const done = arguments[0];
    const shell = window.__KIVO__;
    window.__compare = [];
    const names = ['start', 'delta', 'done', 'error', 'notice'];
    Promise.all(names.map((name) => shell.invoke('plugin:event|listen', {
      event: 'compare://' + name, target: {kind: 'WebviewWindow', label: 'compare'},
      handler: shell.transformCallback((e) => window.__compare.push([name, e.payload]))}))).then(done, done);)");
  TextApp app;
  ASSERT_TRUE(app.ready());
  app.select_all_of("Which answer reads better?");
  xdotool("key alt+p");
  EXPECT_FALSE(shown_window("kivo 对比").empty()) << "the compare window is not shown";

  // Side by side: the right-hand answer streams and ends while the left-hand one has shown its
  // first piece and its provider holds back the second.
  const json meanwhile = wait_page("compare", R"(
      const seen = (name, index) => window.__compare.some(([n, p]) => n === name && p.index === index);
      return seen('delta', 0) && seen('done', 1) ? window.__compare : null;)",
                                   [](const json& v) { return v.is_array(); });
  ASSERT_TRUE(meanwhile.is_array()) << driver().execute("return window.__compare");
  openai_fake.step("left");

  const json events = wait_page(
      "compare", "return window.__compare.filter(([name]) => name === 'done').length === 2 ? window.__compare : null",
      [](const json& v) { return v.is_array(); });
  ASSERT_TRUE(events.is_array()) << driver().execute("return window.__compare");
  json start, texts = json::object();
  int interleaved = 0;
  std::string last_column;
  for (const auto& [name, payload] : events.get<std::vector<std::pair<std::string, json>>>()) {
    if (name == "start") start = payload;
    if (name != "delta") continue;
    const std::string column = std::to_string(payload.value("index", 99));
    texts[column] = texts.value(column, "") + payload.value("text", "");
    if (!last_column.empty() && column != last_column) ++interleaved;
    last_column = column;
  }
  ASSERT_EQ(start.value("cards", json::array()).size(), 2u) << start;
  EXPECT_EQ(start["cards"][0].value("providerId", ""), "openai");
  EXPECT_EQ(start["cards"][1].value("providerId", ""), "anthropic");
  EXPECT_EQ(texts, json({{"0", "左边的答案"}, {"1", "Anthropic answer"}}));
  // Side by side: the columns' pieces arrived mixed, not one column after the other.
  EXPECT_GE(interleaved, 1) << events;
  EXPECT_EQ(chat_requests(openai_fake).size(), 1u);
  EXPECT_EQ(chat_requests(anthropic_fake).size(), 1u);
  // The page shows the two answers in two columns beside each other. It draws the last piece on
  // its next update, which on a busy machine can come after this listener has heard the end.
  const json cards = wait_page("compare", R"(
      const cards = [...document.querySelectorAll('[data-card]')].map((c) => {
        const r = c.getBoundingClientRect();
        return {text: c.querySelector('[data-text]')?.textContent ?? '', left: r.left, top: r.top};
      });
      return cards.length === 2 ? cards : null;)",
                               [](const json& v) {
                                 return v.is_array() && v[0].value("text", "") == "左边的答案" &&
                                        v[1].value("text", "") == "Anthropic answer";
                               });
  ASSERT_TRUE(cards.is_array()) << driver().execute("return document.body.innerText");
  EXPECT_EQ(cards[0].value("text", ""), "左边的答案");
  EXPECT_EQ(cards[1].value("text", ""), "Anthropic answer");
  EXPECT_EQ(cards[0].value("top", 0.0), cards[1].value("top", 0.0));
  EXPECT_LT(cards[0].value("left", 0.0), cards[1].value("left", 0.0));
  screenshots("compare", "compare");

  // The wide window opened whole, centred on the work area of the monitor under the pointer.
  const std::string window = visible_window("kivo 对比");
  const Rect area = work_area();
  const Rect shown = geometry_of(window);
  EXPECT_TRUE(inside(shown, area)) << describe(shown) << " in " << describe(area);

  // The user drags the left card onto the right one with the mouse: the cards swap places.
  const json boxes = driver().execute(R"(
      return [...document.querySelectorAll('[data-card] header > span')].map((s) => {
        const r = s.getBoundingClientRect();
        return {x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2)};
      });)");
  ASSERT_EQ(boxes.size(), 2u) << boxes;
  const int x0 = shown.x + boxes[0].value("x", 0), y0 = shown.y + boxes[0].value("y", 0);
  const int x1 = shown.x + boxes[1].value("x", 0), y1 = shown.y + boxes[1].value("y", 0);
  // Which card the drag is over, as the page hears it.
  driver().execute(R"(
      window.__dragOver = null;
      document.addEventListener('dragover', (e) => {
        window.__dragOver = e.target.closest('[data-card]')?.dataset.card ?? null;
      }, true);)");
  xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
  xdotool("mousedown 1");
  // Past the drag threshold, a few pixels at a time, until the page shows the card as dragged.
  int step = 0;
  EXPECT_TRUE(eventually([&] {
    step = std::min(step + 4, 40);
    xdotool("mousemove " + std::to_string(x0 + step) + " " + std::to_string(y0 + step / 4));
    return driver().execute("return document.querySelector('li.opacity-60') !== null") == json(true);
  }, 20s)) << "the drag did not start";
  for (int i = 1; i <= 8; ++i)
    xdotool("mousemove " + std::to_string(x0 + (x1 - x0) * i / 8) + " " + std::to_string(y0 + (y1 - y0) * i / 8));
  // Released once the page has taken the drag over the other card, as a person lets go.
  int wiggle = 0;
  EXPECT_TRUE(eventually([&] {
    xdotool("mousemove " + std::to_string(x1 + (++wiggle % 2)) + " " + std::to_string(y1));
    return driver().execute("return window.__dragOver") == json("1");
  }, 20s)) << "the drag never reached the other card";
  xdotool("mouseup 1");
  const json order = wait_page("compare", R"(
      const order = [...document.querySelectorAll('[data-card]')].map((c) => c.dataset.card);
      return document.querySelector('li.opacity-60') === null ? order : null;)",
                               [](const json& v) { return v == json({"1", "0"}); });
  EXPECT_EQ(order, json({"1", "0"})) << "the cards were not reordered by the drag";
  screenshots("compare", "compare-dragged");

  // The user picks the right-hand answer: the pick is counted and kept.
  driver().execute("document.querySelector('[data-card=\"1\"] button[aria-pressed]').click()");
  EXPECT_TRUE(eventually([&] {
    return invoke("compare", "compare_picks").value("ok", json()).dump().find("anthropic") != std::string::npos;
  })) << invoke("compare", "compare_picks");
  EXPECT_TRUE(eventually([&] {
    return kivo::test_support::read_file(config() / "stats.json").find("anthropic") != std::string::npos;
  })) << "stats.json does not keep the pick";

  // Left partly off the screen and hidden, then opened again: whole, centred on the work area.
  const int off_x = area.x + area.width - 300, off_y = area.y + area.height - 200;
  xdotool("windowmove " + window + " " + std::to_string(off_x) + " " + std::to_string(off_y));
  ASSERT_TRUE(eventually([&] { return !inside(geometry_of(window), area); })) << describe(geometry_of(window));
  ASSERT_EQ(invoke("compare", "hide_compare"), json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([] { return visible_window("kivo 对比").empty(); }));
  app.select_all_of("Which answer reads better?");
  xdotool("mousemove 300 300");
  xdotool("key alt+p");
  ASSERT_FALSE(shown_window("kivo 对比").empty()) << "the compare window is not shown";
  Rect again;
  // The window manager may report the frame on its way to the centre: wait for where it settles.
  EXPECT_TRUE(eventually([&] {
    again = geometry_of(window);
    const int left = again.x - area.x, right = area.x + area.width - (again.x + again.width);
    return inside(again, area) && std::abs(left - right) <= 2;
  })) << describe(again) << " in " << describe(area);
  // Centred: the same room on either side, give or take the window manager's title bar.
  EXPECT_NEAR(again.x - area.x, area.x + area.width - (again.x + again.width), 2) << describe(again);
  EXPECT_NEAR(again.y - area.y, area.y + area.height - (again.y + again.height), 80) << describe(again);
}

}  // namespace
}  // namespace kivo::journeys

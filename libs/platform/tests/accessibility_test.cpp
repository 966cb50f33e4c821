/*
 * Checks how the accessibility helpers turn what the focused application reports into text, a
 * process id, a settability or a write outcome. Each test sets up a simulated desktop and calls
 * the helpers on it, so no real application or permission is needed. Missing or mistyped
 * attributes have to come out as an empty optional or an explicit outcome.
 */
#include <gtest/gtest.h>

#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/testing/sim_desktop.hpp"

namespace kivo::platform {
namespace {

using testing::SimApp;
using testing::SimDesktop;
using testing::SimField;

TEST(AccessibilityTest, TextReadsGiveOnlyStringValues) {
  struct Case {
    const char* name;
    // None means that the application has no focused element, unlike an empty SimField, which is
    // an element without attributes.
    std::optional<SimField> field;
    std::optional<std::string> selected;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"no focused element", std::nullopt, std::nullopt, std::nullopt},
      {"attributes missing", SimField{}, std::nullopt, std::nullopt},
      {"texts", SimField{.selected_text = AttributeValue("sel "), .value = AttributeValue("whole sel ")},
       "sel ", "whole sel "},
      {"blank selection is still text", SimField{.selected_text = AttributeValue("  ")},
       "  ", std::nullopt},
      {"number and boolean values", SimField{.selected_text = AttributeValue(true), .value = AttributeValue(42.0)},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SimDesktop sim;
    sim.add_app(SimApp{.title = AttributeValue("Editor"), .pid = 100, .field = c.field});
    EXPECT_EQ(read_selected_text(sim), c.selected) << c.name;
    EXPECT_EQ(read_focused_value(sim), c.value) << c.name;
  }
}

TEST(AccessibilityTest, FocusedAppPidAndName) {
  struct Case {
    std::optional<AttributeValue> title;
    std::optional<std::int64_t> pid;
    std::optional<std::string> want_name;
    std::optional<std::string> want_pid;
  };
  // The name and the pid are judged apart: a title that is no string loses only the name, and a
  // pid that is not positive loses only the pid.
  const Case cases[] = {
      {AttributeValue("Notes"), 4242, "Notes", "4242"},
      {AttributeValue(1.0), 1, std::nullopt, "1"},
      {std::nullopt, 0, std::nullopt, std::nullopt},  // a pid of 0 does not count
      {AttributeValue("X"), -5, "X", std::nullopt},
      {AttributeValue("X"), std::nullopt, "X", std::nullopt},  // the query failed
  };
  for (const auto& c : cases) {
    SimDesktop sim;
    sim.add_app(SimApp{.title = c.title, .pid = c.pid, .field = SimField{}});
    EXPECT_EQ(focused_app_name(sim), c.want_name);
    EXPECT_EQ(focused_app_pid(sim), c.want_pid);
  }

  // No application at all must give the same empty answers as missing attributes.
  SimDesktop nobody;
  EXPECT_EQ(focused_app_name(nobody), std::nullopt);
  EXPECT_EQ(focused_app_pid(nobody), std::nullopt);
}

TEST(AccessibilityTest, SettabilityAndWrites) {
  SimDesktop sim;
  auto& app = sim.add_app(SimApp{.title = AttributeValue("Editor"),
                                 .pid = 7,
                                 .field = SimField{.selected_text = AttributeValue("a"),
                                                   .value = AttributeValue("abc"),
                                                   .value_settable = false}});
  EXPECT_EQ(is_attribute_settable(sim, kSelectedTextAttribute), Settability::Settable);
  EXPECT_EQ(is_attribute_settable(sim, kValueAttribute), Settability::NotSettable);
  // The reference from add_app reaches into the simulator, so this changes what the next query
  // sees. An unknown answer must stay apart from a plain no.
  app.field->value_settable = std::nullopt;
  EXPECT_EQ(is_attribute_settable(sim, kValueAttribute), Settability::Undetermined);

  EXPECT_EQ(write_focused_attribute(sim, sim.clock, kSelectedTextAttribute, "A"), WriteOutcome::Written);
  EXPECT_EQ(read_selected_text(sim), "A");
  // The text written before shows that the write itself worked; from here the same call has to
  // report the refusal.
  app.field->refuses_writes = true;
  EXPECT_EQ(write_focused_attribute(sim, sim.clock, kSelectedTextAttribute, "B"), WriteOutcome::Refused);

  // With the focused element gone, nothing can be said about settability, but a write still has a
  // definite outcome: refused.
  app.field.reset();
  EXPECT_EQ(is_attribute_settable(sim, kSelectedTextAttribute), Settability::Undetermined);
  EXPECT_EQ(write_focused_attribute(sim, sim.clock, kSelectedTextAttribute, "B"), WriteOutcome::Refused);
}

}  // namespace
}  // namespace kivo::platform

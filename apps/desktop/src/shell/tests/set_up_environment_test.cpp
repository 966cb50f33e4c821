// The set-up's environment: each variable as it asks while it lives, then exactly as it was.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kivo/desktop/shell/set_up_environment.hpp"

namespace kivo::desktop {
namespace {

std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& value) {
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

TEST(SetUpEnvironment, HoldsWhileItLivesAndPutsBackWhatWasThere) {
  struct Case {
    std::optional<std::string> users;
    bool over_users;
    std::optional<std::string> during;
  };
  const Case cases[] = {
      {std::nullopt, false, "set-up"},  // unset: set, then unset again
      {std::nullopt, true, "set-up"},
      {"user", false, "user"},  // the user's value stays
      {"user", true, "set-up"},  // overridden for the set-up, the user's value afterwards
      {"", false, ""},  // set but empty is still the user's
  };
  const char* name = "KIVO_SET_UP_ENVIRONMENT_TEST";
  for (const Case& c : cases) {
    put(name, c.users);
    const EnvironmentSetting settings[] = {{name, "set-up", c.over_users}};
    {
      SetUpEnvironment environment(settings);
      EXPECT_EQ(get(name), c.during) << c.users.value_or("(unset)") << " " << c.over_users;
    }
    EXPECT_EQ(get(name), c.users) << c.users.value_or("(unset)") << " " << c.over_users;
  }
  unsetenv(name);
}

}  // namespace
}  // namespace kivo::desktop

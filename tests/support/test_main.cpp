// The main of the end-to-end test binaries. gtest's own main exits 0 when every test skipped and
// when the filter matched nothing, which CTest counts as passed. Here a run whose every test
// skipped (for a display or tool this machine lacks) exits 77, which the CTest entries report as
// not run, and a run of no test at all fails. Failures, set-up failures included, exit 1. On the
// complete test desktop of scripts/test.sh nothing may be missing: a skip there fails the run.
// A page of a kivo the tests started whose web process ended (kivo_stderr.hpp) fails it too.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop_complete.hpp"
#include "kivo_stderr.hpp"

namespace {

// After the last test: the kept standard error of every kivo this program started.
class EndedPagesCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& kept : kivo::test_support::kept_stderr()) {
      std::ifstream in(kept.file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      const auto ended = kivo::test_support::ended_pages(text.str());
      if (!ended.empty() && !kept.page_end_expected)
        ADD_FAILURE() << "a page of kivo ended and was reloaded: " << ended.front() << " (" << ended.size()
                      << " in all; kivo's standard error: " << kept.file.string() << ")";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new EndedPagesCheck);
  kivo::test_support::running_test_name() = [] {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.current_test_info()) return std::string(unit.current_test_info()->name());
    return std::string(unit.current_test_suite() ? unit.current_test_suite()->name() : "set-up");
  };
  const int result = RUN_ALL_TESTS();
  if (result != 0 || GTEST_FLAG_GET(list_tests)) return result;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter %s\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  if (unit.skipped_test_count() > 0 && kivo::test_support::desktop_complete()) {
    std::fprintf(stderr, "%d test(s) skipped on the complete test desktop of scripts/test.sh\n",
                 unit.skipped_test_count());
    return 1;
  }
  if (unit.skipped_test_count() == unit.test_to_run_count()) {
    std::fprintf(stderr, "every test skipped: not run\n");
    return 77;
  }
  return 0;
}

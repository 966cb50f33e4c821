// The main of the end-to-end test binaries. gtest's own main exits 0 when every test skipped and
// when the filter matched nothing, which CTest counts as passed. Here a run whose every test
// skipped (for a display or tool this machine lacks) exits 77, which the CTest entries report as
// not run, and a run of no test at all fails. Failures, set-up failures included, exit 1.
#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0 || GTEST_FLAG_GET(list_tests)) return result;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter %s\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  if (unit.skipped_test_count() == unit.test_to_run_count()) {
    std::fprintf(stderr, "every test skipped: not run\n");
    return 77;
  }
  return 0;
}

#pragma once
// Whether the test desktop is complete, and the skip of a test that needs what a machine may
// lack (the display, the window manager, a bus, a tool). Run by hand on a machine without them,
// such a test skips; scripts/test.sh sets up all of them and says so (KIVO_TEST_DESKTOP_COMPLETE=1),
// and there the same test fails: a missing piece there is a fault, not the machine's lack.
//
//   if (!std::getenv("DISPLAY")) KIVO_SKIP_MISSING() << "no X display";

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace kivo::test_support {

inline bool desktop_complete() {
  const char* declared = std::getenv("KIVO_TEST_DESKTOP_COMPLETE");
  return declared != nullptr && std::strcmp(declared, "1") == 0;
}

inline ::testing::TestPartResult::Type missing_result() {
  return desktop_complete() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* missing_prefix() {
  return desktop_complete() ? "missing on the complete test desktop of scripts/test.sh: " : "";
}

}  // namespace kivo::test_support

// Skips the test, or fails it on the complete test desktop; the reason is streamed after it.
#define KIVO_SKIP_MISSING() \
  return GTEST_MESSAGE_(::kivo::test_support::missing_prefix(), ::kivo::test_support::missing_result())

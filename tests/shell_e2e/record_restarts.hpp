#pragma once
// A start that needed the program started again is noted in the test's result (the XML
// report's properties), so a run that passed on a restart still says so.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "host_session.hpp"

namespace kivo::e2e {

inline void record_restarts(const LoadedHost& host) {
  for (std::size_t i = 0; i < host.restarts.size(); ++i)
    ::testing::Test::RecordProperty("restart_" + std::to_string(i + 1), host.restarts[i]);
}

}  // namespace kivo::e2e

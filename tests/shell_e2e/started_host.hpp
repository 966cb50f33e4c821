#pragma once
// A program started by start_with_pages, taken into a test: a start that needed the program
// started again is noted in the test's result (the XML report's properties), so a run that
// passed on a restart still says so.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_session.hpp"

namespace kivo::e2e {

inline void record_restarts(const LoadedHost& host) {
  for (std::size_t i = 0; i < host.restarts.size(); ++i)
    ::testing::Test::RecordProperty("restart_" + std::to_string(i + 1), host.restarts[i]);
}

// Keeps the started program's session and pages for a suite. False when its tests cannot run:
// `skip_reason` then says what the machine lacks, or a failure was added (in a suite's set-up,
// gtest then skips its tests), prefixed with `failure`.
inline bool keep_started(LoadedHost started, std::unique_ptr<HostSession>& session,
                         std::map<std::string, std::string>& handles, std::string& skip_reason,
                         const std::string& failure = "the pages did not load") {
  record_restarts(started);
  session = std::move(started.session);
  handles = std::move(started.handles);
  if (!session->missing().empty()) {
    skip_reason = session->missing();
    return false;
  }
  if (!started.error.empty()) {
    ADD_FAILURE() << failure << ": " << started.error;
    return false;
  }
  return true;
}

}  // namespace kivo::e2e

#pragma once
// The two browsers of the journeys, started the way their users start them, each in a profile of
// its own that fetches nothing from the network: Debian's Chromium and Firefox ESR. Ending the
// object ends the browser with its helper processes.

#include <filesystem>
#include <string>

#include "desktop_tools.hpp"

namespace kivo::journeys {

// Chromium, bar what running as root and a test machine need: no sandbox for root, nothing
// fetched from the network. `flags` are the user's own (none: as a new user starts it).
class Chromium {
 public:
  Chromium(const std::filesystem::path& profile, const std::string& url, const std::string& flags = "");
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;
  static bool installed();

 private:
  Child child_;
};

// Firefox ESR with no first-run or what's-new pages. With the desktop's accessibility switch on
// at its start it shows its pages on the accessibility bus; with it off, nothing.
class Firefox {
 public:
  Firefox(const std::filesystem::path& profile, const std::string& url);
  ~Firefox();
  Firefox(const Firefox&) = delete;
  Firefox& operator=(const Firefox&) = delete;
  static bool installed();

 private:
  Child child_;
};

}  // namespace kivo::journeys

// The journeys' browsers, started as their users start them.

#include "browsers.hpp"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "kivo_process.hpp"

namespace kivo::journeys {

namespace {

// A profile's preferences: nothing fetched from the network (no updates, studies, telemetry,
// safe-browsing lists or captive-portal checks), no first-run or what's-new pages.
constexpr const char* kFirefoxPrefs = R"(user_pref("app.update.auto", false);
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.blocklist.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
)";

// The launch and installed() share this absolute path, so the check and the start concern the same
// program, whatever PATH holds.
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kFirefox = "/usr/bin/firefox-esr";

}  // namespace

// (Their chatter goes nowhere: nobody reads the pipes.)
Chromium::Chromium(const std::filesystem::path& profile, const std::string& url, const std::string& flags)
    : child_({"/bin/sh", "-c",
              std::string("exec ") + kChromium +
                  " --no-sandbox --disable-background-networking --disable-component-update --disable-sync"
                  " --no-first-run --no-default-browser-check --password-store=basic " +
                  flags + " --user-data-dir=" + profile.string() + " " + url + " >/dev/null 2>&1"}) {}

// The shell line uses exec, so the browser takes over the shell's process and child_.pid() is the
// pid to signal. This body runs before child_ is destroyed: SIGTERM goes first, then Child's
// destructor waits up to 3 seconds before it turns to SIGKILL and reaps the process.
Chromium::~Chromium() { kill(child_.pid(), SIGTERM); }  // Chromium takes its helpers along when it ends

// Looks only for an executable file and starts nothing. The constructor reports no failed start,
// so a test has to ask here first.
bool Chromium::installed() { return access(kChromium, X_OK) == 0; }

// The lambda runs while child_ is being initialised, so the profile is on disk before Child forks.
Firefox::Firefox(const std::filesystem::path& profile, const std::string& url)
    : child_([&] {
        std::filesystem::create_directories(profile);
        // Firefox reads user.js when it starts, and its values win over those saved in the
        // profile. A profile used again therefore gets these preferences back on each start.
        test_support::write_file(profile / "user.js", kFirefoxPrefs);
        // The two instance switches keep this start apart from a Firefox already running.
        // Otherwise the URL could be handed to that one and this process would end, leaving the
        // destructor nothing to stop.
        return std::vector<std::string>{"/bin/sh", "-c",
                                        std::string("exec ") + kFirefox + " --no-remote --new-instance --profile " +
                                            profile.string() + " " + url + " >/dev/null 2>&1"};
      }()) {}

Firefox::~Firefox() { kill(child_.pid(), SIGTERM); }  // its content processes end with it

bool Firefox::installed() { return access(kFirefox, X_OK) == 0; }

}  // namespace kivo::journeys

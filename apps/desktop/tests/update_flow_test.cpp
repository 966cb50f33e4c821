/*
 * Runs the update flow from a menu choice to the installed file, using the updater, a loopback TLS
 * server and a key made for each test. A test sets what the server offers, starts a check, joins
 * the tasks, then compares the recorded menu faces, the target file and the restart count. The
 * join has to come first, because the checks run on other threads. The fixture begins by offering
 * the version already installed, so a test must call offer() to make an update available.
 */
#include "kivo/desktop/updater/update_flow.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_files.hpp"
#include "update_server.hpp"
#include "update_test_support.hpp"

namespace kivo::desktop {
namespace {

using test_files::read_file;
using test_files::write_file;
using namespace update_testing;

const std::string kOldBuild = "old build";
// 10 + 3000 = 3010 bytes, so the new build differs from the old one in size as well as in content.
const std::string kNewBuild = "new build " + std::string(3000, 'n');
// Disabled while a check runs; it is the first face recorded for each check.
const MenuFace kCheckingFace{"正在检查更新…", false};

// The async runtime for the tests: a thread per task, all joined at the end.
class Tasks {
 public:
  // Destroying a std::thread that is still joinable ends the process, so nothing may be left
  // unjoined.
  ~Tasks() { join_all(); }
  // The returned function keeps a pointer to this object, so the object must outlive it.
  std::function<void(std::function<void()>)> spawner() {
    return [this](std::function<void()> task) {
      // A running task may spawn another one, so this can be called from several threads at once.
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }
  // Joins every task, including those started by the tasks being joined.
  void join_all() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        // Takes the whole batch under the lock but joins it without the lock. Joining while
        // holding it would deadlock with a task that is about to spawn another.
        running.swap(threads_);
      }
      // New tasks come from running ones or from the caller, so an empty batch after a round of
      // joins means that nothing is left.
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The flow over the real updater, a recording menu entry and a loopback server.
class UpdateFlowTest : public ::testing::Test {
 protected:
  UpdateFlowTest() {
    // The old build lies at the target from the start, so a failed update can be shown to have
    // left it alone.
    write_file(target_, kOldBuild);
    flow_.menu = menu_;
    flow_.spawn = tasks_.spawner();
    // Counts the restarts instead of replacing the test process.
    flow_.restart = [this] { ++restarts_; };
    flow_.auto_check_delay = std::chrono::milliseconds(1);
    flow_.build_updater = [this]() -> Result<std::unique_ptr<SelfUpdater>, std::string> {
      UpdaterSettings s;
      // Read when the lambda runs, not when it is made. A test can therefore replace server_ and
      // have the next check reach the new port.
      s.endpoint = server_->manifest_url();
      s.public_key = key_.public_key_base64();
      s.trusted_certificates = TestCertificate::get().pem;
      s.target = target_;
      // Offering this same version means there is no update; "0.1.22" counts as newer.
      s.current_version = "0.1.21";
      s.limits.connect_timeout = std::chrono::seconds(5);
      auto updater = Updater::build(std::move(s));
      if (!updater) return unexpected(updater.error());
      return std::unique_ptr<SelfUpdater>(std::move(*updater));
    };
    offer("0.1.21", kOldBuild);
  }

  // Publishes an archive with a matching manifest. When signed_bytes is given, the signature
  // covers those bytes while the server still sends `bytes`, so the size agrees but the signature
  // does not. An empty signed_bytes means that the served bytes are signed.
  void offer(const std::string& version, const std::string& bytes, const std::string& signed_bytes = {}) {
    server_->set_archive(bytes);
    server_->set_manifest(manifest_json(version, server_->archive_url(), bytes.size(),
                                        key_.sign(signed_bytes.empty() ? bytes : signed_bytes,
                                                  "kivo " + version + " linux-x86_64")));
  }

  test_files::TempDir dir_;
  std::filesystem::path target_ = dir_ / "kivo";
  SigningKey key_;
  std::unique_ptr<UpdateServer> server_ = std::make_unique<UpdateServer>();
  std::shared_ptr<RecordingMenuItem> item_ = std::make_shared<RecordingMenuItem>();
  std::shared_ptr<UpdateMenu> menu_ = std::make_shared<UpdateMenu>(item_);
  // Declared after the server, key and menu, so its destructor joins the threads while those still
  // exist. The flow below is destroyed earlier, so a test must join its tasks before it ends.
  Tasks tasks_;
  int restarts_ = 0;
  UpdateFlow flow_;
};

// Both checks find nothing new. The automatic one returns the entry to its idle text, while the
// manual one answers the user with "已是最新版本".
TEST_F(UpdateFlowTest, NoUpdateLeavesTheAutomaticCheckQuietAndTellsTheManualOne) {
  auto_update_check(flow_);
  tasks_.join_all();
  EXPECT_EQ(item_->faces(), (std::vector<MenuFace>{kCheckingFace, {"检查更新…", true}}));

  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(item_->last(), (MenuFace{"已是最新版本（再次检查）", true}));
  EXPECT_FALSE(menu_->busy.load());
  EXPECT_EQ(waiting_version(*menu_), std::nullopt);
  EXPECT_EQ(read_file(target_), kOldBuild);
}

TEST_F(UpdateFlowTest, TheAutomaticCheckWaitsOnTheTimerWhenOneIsGiven) {
  std::vector<std::chrono::nanoseconds> waits;
  std::function<void()> due;
  flow_.auto_check_delay = std::chrono::seconds(10);
  // Stands in for a timer: it keeps the callback and never fires by itself, so the test decides
  // when the ten seconds are over.
  flow_.after = [&](std::chrono::nanoseconds wait, std::function<void()> fn) {
    waits.push_back(wait);
    due = std::move(fn);
  };
  auto_update_check(flow_);
  tasks_.join_all();
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(10)});
  // All tasks are finished and no request was made, so the check is waiting on the timer and not
  // on a sleeping thread.
  EXPECT_EQ(server_->manifest_requests(), 0);
  due();
  tasks_.join_all();
  EXPECT_EQ(server_->manifest_requests(), 1);
  EXPECT_EQ(item_->last(), (MenuFace{"检查更新…", true}));
}

TEST_F(UpdateFlowTest, NewerVersionIsInstalledAndTheEntryThenRestarts) {
  offer("0.1.22", kNewBuild);
  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(item_->faces(), (std::vector<MenuFace>{kCheckingFace,
                                                   {"正在下载 0.1.22…", false},
                                                   {"重启以更新到 0.1.22", true}}));
  EXPECT_EQ(waiting_version(*menu_), "0.1.22");
  EXPECT_EQ(read_file(target_), kNewBuild);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(restarts_, 0) << "installed, but not applied until the user chooses it";

  // Counted before the second choice, which must restart the program without asking the server
  // again.
  const int checks = server_->manifest_requests();
  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(server_->manifest_requests(), checks) << "no check while an update waits";
}

TEST_F(UpdateFlowTest, ChoicesWhileACheckRunsAreDropped) {
  // Two quick manual choices: one check.
  server_->hold_manifest();
  // The manifest is held until both choices are made, so the first check cannot finish between
  // them and let the second start another.
  choose_update_item(flow_);
  choose_update_item(flow_);
  server_->release_manifest();
  tasks_.join_all();
  EXPECT_EQ(server_->manifest_requests(), 1);
  EXPECT_EQ(item_->faces(), (std::vector<MenuFace>{kCheckingFace, {"已是最新版本（再次检查）", true}}));

  // A manual choice during the automatic check does not make it manual.
  server_->hold_manifest();
  start_update_check(flow_, false);
  choose_update_item(flow_);
  server_->release_manifest();
  tasks_.join_all();
  // One request from the first half plus one from this half; the dropped choices add none.
  EXPECT_EQ(server_->manifest_requests(), 2);
  // The idle text is the ending of an automatic check. Had the manual choice taken it over, the
  // entry would say "已是最新版本".
  EXPECT_EQ(item_->last(), (MenuFace{"检查更新…", true}));
}

TEST_F(UpdateFlowTest, ServerDownIsReportedAndTheNextChoiceRetries) {
  server_->stop();
  // Both kinds of check log the same failure, but the menu reports it just for the manual one.
  for (const bool manual : {false, true}) {
    ::testing::internal::CaptureStderr();
    start_update_check(flow_, manual);
    tasks_.join_all();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Compares the start alone, because the rest of the line is the detail of the network error.
    EXPECT_TRUE(err.starts_with("kivo: 检查更新失败：无法从更新服务器下载：")) << err;
    EXPECT_EQ(item_->last(), (MenuFace{manual ? "检查更新失败（重试）" : "检查更新…", true}));
    EXPECT_FALSE(menu_->busy.load());
  }

  server_ = std::make_unique<UpdateServer>();  // back up (on another port)
  // The new server starts empty and its archive URL has a different port, so everything must be
  // published again.
  offer("0.1.22", kNewBuild);
  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(item_->last(), (MenuFace{"重启以更新到 0.1.22", true}));
  EXPECT_EQ(read_file(target_), kNewBuild);
}

TEST_F(UpdateFlowTest, ADownloadThatFailsEndsLikeAFailedCheck) {
  offer("0.1.22", kNewBuild, "what was signed is not what is served");
  ::testing::internal::CaptureStderr();
  choose_update_item(flow_);
  tasks_.join_all();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kivo: 检查更新失败：更新包签名校验失败"), std::string::npos) << err;
  // The download face shows that the failure came after the manifest was accepted, not during the
  // check.
  EXPECT_EQ(item_->faces(), (std::vector<MenuFace>{kCheckingFace,
                                                   {"正在下载 0.1.22…", false},
                                                   {"检查更新失败（重试）", true}}));
  EXPECT_EQ(waiting_version(*menu_), std::nullopt);
  EXPECT_EQ(read_file(target_), kOldBuild);
}

TEST_F(UpdateFlowTest, AnOlderReleaseRelabelledAsNewerIsRefused) {
  // A genuine signature of an older release whose trusted comment was edited to name a newer
  // version: archive and signature still match, only the comment's own signature gives it away.
  std::string signature = key_.sign(kNewBuild, "kivo 0.1.20 linux-x86_64");
  const std::string older = "trusted comment: kivo 0.1.20 linux-x86_64";
  ASSERT_NE(signature.find(older), std::string::npos) << signature;
  signature.replace(signature.find(older), older.size(), "trusted comment: kivo 0.1.22 linux-x86_64");
  server_->set_archive(kNewBuild);
  // The manifest names the same version as the edited comment, so comparing the two versions would
  // find nothing wrong.
  server_->set_manifest(manifest_json("0.1.22", server_->archive_url(), kNewBuild.size(), signature));

  ::testing::internal::CaptureStderr();
  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivo: 检查更新失败：更新包签名校验失败：可信注释的签名不对\n");
  EXPECT_EQ(item_->faces(), (std::vector<MenuFace>{kCheckingFace,
                                                   {"正在下载 0.1.22…", false},
                                                   {"检查更新失败（重试）", true}}));
  EXPECT_EQ(waiting_version(*menu_), std::nullopt);
  EXPECT_EQ(read_file(target_), kOldBuild);
  // A refused download must be removed, leaving the target as the one entry in its directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "kivo") << "a temporary file was left";
  }
}

TEST_F(UpdateFlowTest, UnexpectedFailuresAndAPoisonedVersionLockLeaveTheEntryUsable) {
  // Throws instead of returning an error, so this covers the path for exceptions as opposed to the
  // one for a failed Result.
  flow_.build_updater = []() -> Result<std::unique_ptr<SelfUpdater>, std::string> {
    throw std::runtime_error("facility broke");
  };
  ::testing::internal::CaptureStderr();
  choose_update_item(flow_);
  tasks_.join_all();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivo: 检查更新失败：facility broke\n");
  EXPECT_EQ(item_->last(), (MenuFace{"检查更新失败（重试）", true}));
  EXPECT_FALSE(menu_->busy.load());

  // A version stored before a holder failed is not trusted: the entry checks again.
  store_waiting_version(*menu_, "0.1.22");
  try {
    // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
    auto guard = menu_->installed.lock_ignoring_poison();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ::testing::internal::CaptureStderr();
  choose_update_item(flow_);
  tasks_.join_all();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(restarts_, 0);
  // Two checks with two faces each: checking, failed, checking, failed. Had the stored version
  // been used, the second choice would have restarted instead.
  EXPECT_EQ(item_->faces().size(), 4u);
}

}  // namespace
}  // namespace kivo::desktop

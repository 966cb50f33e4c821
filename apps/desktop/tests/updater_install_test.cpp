/*
 * Runs the updater from settings to installed file against a test server and checks both what it
 * returns and what is left on disk. The fixture holds a temporary folder with the old executable,
 * a signing key and the server; a test publishes an archive and a manifest, then `update()` builds
 * an updater, checks and installs. Refusals are recognised by a fragment of the error text, and
 * those that reach the check or install step must also leave the old bytes alone in the folder.
 * The last test needs no fixture, as it asks for the release updater with the settings compiled
 * into the build.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/updater/self_update.hpp"
#include "kivo/desktop/updater/update_flow.hpp"
#include "test_files.hpp"
#include "update_server.hpp"

namespace kivo::desktop {
namespace {

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;
using namespace update_testing;

const std::string kOldBuild = "#!/bin/sh\necho old build\n";
// 5019 bytes: 15 up to the padding, 5000 of 'x', a zero byte and "end". The first literal is split
// because `\x7fE` would be read as one longer hex escape. The zero byte is added as a char so that
// the text after it survives, which shows that the content is handled by length and not as a C
// string. The size cases below depend on this total.
const std::string kNewBuild = std::string("\x7f" "ELF new build ") + std::string(5000, 'x') + '\0' + "end";
constexpr const char* kComment = "kivo 0.1.22 linux-x86_64";

// A running "kivo" at 0.1.21 in a folder of its own, a key and a server.
class UpdaterTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so `target_` has its path. Mode 0700
  // differs from the 0755 expected after an install, so that result cannot simply be carried over
  // from the old file.
  UpdaterTest() {
    write_file(target_, kOldBuild);
    chmod(target_.c_str(), 0700);
  }

  // Returns a new object on each call, so a test can change a limit, key or endpoint without
  // affecting the next case. Versions offered by the tests are compared with the 0.1.21 set here.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server_.manifest_url();
    s.public_key = key_.public_key_base64();
    s.trusted_certificates = TestCertificate::get().pem;
    s.target = target_;
    s.current_version = "0.1.21";
    s.limits.connect_timeout = std::chrono::seconds(5);
    s.limits.manifest_timeout = std::chrono::seconds(10);
    s.limits.stall_timeout = std::chrono::seconds(5);
    return s;
  }

  // The declared size is that of the bytes served, while the signature is passed in separately. A
  // test can therefore serve content that does not match its signature and still have the size
  // agree.
  void offer(const std::string& version, const std::string& served, const std::string& signature,
             ArchiveServing serving = ArchiveServing::whole) {
    server_.set_archive(served, serving);
    server_.set_manifest(manifest_json(version, server_.archive_url(), served.size(), signature));
  }

  // Check, then download and install what was found; the first error.
  Result<bool, std::string> update(UpdaterSettings s) {
    auto updater = Updater::build(std::move(s));
    if (!updater) return unexpected(updater.error());
    auto found = (*updater)->check();
    if (!found) return unexpected(found.error());
    // An empty optional means the check succeeded and found nothing to install. Callers have three
    // outcomes to tell apart: an error, false for no update, and true for installed, so they test
    // the result first and its value second.
    if (!*found) return false;
    auto installed = (*updater)->download_and_install(**found);
    if (!installed) return unexpected(installed.error());
    return true;
  }
  Result<bool, std::string> update() { return update(settings()); }

  // Directory order is unspecified and the names are not sorted; the comparisons here expect a
  // single entry, so order does not matter.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    return names;
  }
  // The folder must hold "kivo" and nothing else, so a partial download left beside the target
  // fails the second check even when the target is intact.
  void expect_untouched() const {
    EXPECT_EQ(read_file(target_), kOldBuild);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"kivo"}) << "a temporary file was left";
  }

  TempDir dir_;
  // Initialised from `dir_`, so it must stay declared below it. Being first, `dir_` is also
  // destroyed last, after the server and the key.
  std::filesystem::path target_ = dir_ / "kivo";
  SigningKey key_;
  UpdateServer server_;
};

TEST_F(UpdaterTest, NewerVersionReplacesTheExecutableWithExactlyTheServedBytes) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed signature" : "pre-hashed ED signature");
    // The first pass leaves the new build in place; without this reset the second pass could
    // succeed without installing anything.
    write_file(target_, kOldBuild);
    offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment, legacy));
    auto updated = update();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(*updated);
    EXPECT_EQ(read_file(target_), kNewBuild);
    struct stat st {};
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
    // exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"kivo"});
  }
}

TEST_F(UpdaterTest, ABodyWithoutALengthInstallsWhenItsSizeIsExact) {
  offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment), ArchiveServing::unsized);
  auto updated = update();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(read_file(target_), kNewBuild);
}

TEST_F(UpdaterTest, SameLowerOrPreReleaseVersionIsNoUpdate) {
  // Each entry is a trap for a simpler comparison: build metadata after "+" does not make a
  // version newer, 0.1.9 is below 0.1.21 although it sorts above it as text, and 0.1.21-beta.1
  // comes before 0.1.21.
  for (const char* version : {"0.1.21", "0.1.21+other-build", "0.1.20", "0.1.9", "0.1.21-beta.1", "0.0.99"}) {
    SCOPED_TRACE(version);
    // The signed comment names the offered version, so the version comparison is the only reason
    // left for not installing.
    const std::string comment = std::string("kivo ") + version + " linux-x86_64";
    offer(version, kNewBuild, key_.sign(kNewBuild, comment));
    auto updated = update();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(*updated);
    expect_untouched();
  }
  // Asked directly, the installer refuses a version that is not newer too.
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater);
  auto refused = (*updater)->download_and_install(
      {"0.1.20", server_.archive_url(), kNewBuild.size(), key_.sign(kNewBuild, "kivo 0.1.20 linux-x86_64")});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("不高于当前版本"), std::string::npos);
  expect_untouched();
}

TEST_F(UpdaterTest, EveryRefusalLeavesTheTargetUntouchedAndNoTemporaryFile) {
  SigningKey other_key;
  // Swaps the 'x' at index 100 for "!". The length stays 5019, so the size check passes and only
  // the signature can reveal the change.
  const std::string tampered = kNewBuild.substr(0, 100) + "!" + kNewBuild.substr(101);
  struct Case {
    const char* name;
    // Runs inside the loop, on that case's own settings. The server keeps its state between cases,
    // so each one sets both the archive and the manifest.
    std::function<void(UpdaterSettings&)> arrange;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"tampered archive",
       [&](UpdaterSettings&) { offer("0.1.22", tampered, key_.sign(kNewBuild, kComment)); },
       "签名与文件内容不符"},
      {"signed with another key",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, other_key.sign(kNewBuild, kComment)); },
       "签名所用的密钥不是内置公钥"},
      {"trusted comment names an older version",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, key_.sign(kNewBuild, "kivo 0.1.20 linux-x86_64")); },
       "可信注释不是 0.1.22 linux-x86_64"},
      {"trusted comment names a version that only starts alike",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, key_.sign(kNewBuild, "kivo 0.1.220 linux-x86_64")); },
       "可信注释"},
      {"trusted comment without the platform",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, key_.sign(kNewBuild, "kivo 0.1.22")); },
       "可信注释"},
      {"archive over plain http",
       [&](UpdaterSettings&) {
         server_.set_archive(kNewBuild);
         server_.set_manifest(manifest_json("0.1.22", "http://127.0.0.1:1/kivo", kNewBuild.size(),
                                            key_.sign(kNewBuild, kComment)));
       },
       "不是 HTTPS 地址"},
      {"archive redirected",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment), ArchiveServing::redirect); },
       "HTTP 302"},
      {"manifest larger than its limit",
       [&](UpdaterSettings& s) {
         offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment));
         s.limits.max_manifest = 200;
       },
       "更新清单超过 200 字节"},
      {"archive larger than its limit",
       [&](UpdaterSettings& s) {
         offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment));
         // The archive has 5019 bytes, above this limit, and its declared size is honest.
         s.limits.max_archive = 4096;
       },
       "更新包过大"},
      {"more bytes served than declared",
       [&](UpdaterSettings&) {
         server_.set_archive(kNewBuild);
         // Declares 5018 bytes while 5019 are served. `offer` always declares the true size, so
         // the size cases fill in the manifest themselves.
         server_.set_manifest(manifest_json("0.1.22", server_.archive_url(), kNewBuild.size() - 1,
                                            key_.sign(kNewBuild, kComment)));
       },
       "更新包比清单声明的"},
      {"more bytes served than declared, without a length",
       [&](UpdaterSettings&) {
         // With no length announced, the surplus byte can only be noticed while the body is being
         // received.
         server_.set_archive(kNewBuild, ArchiveServing::unsized);
         server_.set_manifest(manifest_json("0.1.22", server_.archive_url(), kNewBuild.size() - 1,
                                            key_.sign(kNewBuild, kComment)));
       },
       "更新包比清单声明的"},
      {"fewer bytes served than declared",
       [&](UpdaterSettings&) {
         server_.set_archive(kNewBuild, ArchiveServing::unsized);
         // Declares 5020 bytes and serves 5019 without a length, so the shortfall shows only once
         // the body has ended.
         server_.set_manifest(manifest_json("0.1.22", server_.archive_url(), kNewBuild.size() + 1,
                                            key_.sign(kNewBuild, kComment)));
       },
       "更新包大小不符"},
      {"download cut off",
       [&](UpdaterSettings&) { offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment), ArchiveServing::cut_off); },
       "无法从更新服务器下载"},
      {"server certificate not trusted",
       [&](UpdaterSettings& s) {
         offer("0.1.22", kNewBuild, key_.sign(kNewBuild, kComment));
         s.trusted_certificates.clear();  // the system's store does not know the test certificate
       },
       "无法从更新服务器下载"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings s = settings();
    c.arrange(s);
    auto updated = update(s);
    ASSERT_FALSE(updated) << "installed";
    EXPECT_NE(updated.error().find(c.error), std::string::npos) << updated.error();
    expect_untouched();
  }
}

TEST_F(UpdaterTest, BadManifestsAreRefusedBeforeAnyDownload) {
  const std::string sig = key_.sign(kNewBuild, kComment);
  const std::string url = server_.archive_url();
  // Pairs of manifest body and expected error fragment. The missing size case renames the key to
  // "sizes" and keeps the rest valid; the last case cuts the signature off just before its final
  // "trusted comment".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "不是 JSON 对象"},
      {"[1, 2]", "不是 JSON 对象"},
      {R"({"url": "u", "size": 1, "signature": "s"})", "缺少 version"},
      {R"({"version": "0.1.22", "size": 1, "signature": "s"})", "缺少 url"},
      {manifest_json("0.1.22", url, 1, sig).replace(manifest_json("0.1.22", url, 1, sig).find("\"size\""), 6,
                                                    "\"sizes\""),
       "缺少 size"},
      {R"({"version": "0.1.22", "url": ")" + url + R"(", "size": 1})", "缺少 signature"},
      {R"({"version": 22, "url": "u", "size": 1, "signature": "s"})", "version 不是文本"},
      {manifest_json("v0.1.22", url, 1, sig), "版本号无效"},
      {R"({"version": "0.1.22", "url": ")" + url + R"(", "size": -1, "signature": "s"})", "size 不是非负整数"},
      {R"({"version": "0.1.22", "url": ")" + url + R"(", "size": 1.5, "signature": "s"})", "size 不是非负整数"},
      {manifest_json("0.1.22", "ftp://127.0.0.1/kivo", 1, sig), "不是 HTTPS 地址"},
      {manifest_json("0.1.22", url, 1, "not a signature"), "签名无效"},
      {manifest_json("0.1.22", url, 1, sig.substr(0, sig.rfind("trusted comment"))), "签名无效"},
  };
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    server_.set_manifest(body);
    auto updated = update();
    ASSERT_FALSE(updated);
    EXPECT_NE(updated.error().find(error), std::string::npos) << updated.error();
    expect_untouched();
  }
}

TEST_F(UpdaterTest, UnusableSettingsSendNothing) {
  struct Case {
    std::string endpoint, key, error;
  };
  // Each case spoils one setting and leaves the others usable, so the expected error has a single
  // cause.
  const std::vector<Case> cases = {
      {"https://updates.kivo.invalid/download/linux/update.json", key_.public_key_base64(), "没有配置更新服务器"},
      {"http://127.0.0.1:1/download/linux/update.json", key_.public_key_base64(), "不是 HTTPS 地址"},
      {server_.manifest_url(), "bm90IGEga2V5", "更新公钥无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    UpdaterSettings s = settings();
    s.endpoint = c.endpoint;
    s.public_key = c.key;
    auto updater = Updater::build(s);
    ASSERT_FALSE(updater);
    EXPECT_NE(updater.error().find(c.error), std::string::npos) << updater.error();
  }
  // The bad key case points at this server, so a build that fetched the manifest before looking at
  // the key would be counted here.
  EXPECT_EQ(server_.manifest_requests(), 0);
}

TEST(ReleaseUpdater, ABuildWithThePlaceholderHostSaysNoServerIsConfigured) {
  // Skipped by design: a build configured with a real update host has no placeholder to refuse.
  if (update_endpoint().find(".invalid/") == std::string_view::npos) GTEST_SKIP() << "built with an update host";
  auto updater = build_release_updater();
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error(), "这个版本没有配置更新服务器");
}

}  // namespace
}  // namespace kivo::desktop

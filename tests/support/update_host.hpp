#pragma once
// The update server of the update test build (KIVO_UPDATE_TEST_BUILD, target kivo_update_test):
// HTTPS on 127.0.0.1 at the build's port with the certificate made at configure time, serving
// the manifest at /download/linux/update.json and the executables it names, signed with the
// build's secret key. Link the interface target kivo_update_test_build and cpp-httplib; a test
// that serves takes the CTest RESOURCE_LOCK kivo-update-host (the port is the build's).
//
//   TestUpdateHost host;
//   host.publish("0.1.22", read_file(KIVO_UPDATE_TEST_BINARY));   // signed "kivo 0.1.22 linux-x86_64"
//   host.publish("0.1.22", altered, signature_of_other_bytes);    // a tampered offer
//   host.manifest_requests();                                    // how often kivo asked

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace kivo::test_support {

class TestUpdateHost {
 public:
  TestUpdateHost() : server_(KIVO_UPDATE_TEST_CERTIFICATE, KIVO_UPDATE_TEST_CERTIFICATE_KEY) {
    if (!server_.is_valid()) throw std::runtime_error("the update host's TLS server could not start");
    server_.Get("/download/linux/update.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++manifest_requests_;
      if (manifest_.empty()) res.status = 404;
      else res.set_content(manifest_, "application/json");
    });
    server_.Get(R"(/download/linux/kivo-([0-9.]+))", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(archive_, "application/octet-stream");
    });
    if (!server_.bind_to_port("127.0.0.1", KIVO_UPDATE_TEST_PORT))
      throw std::runtime_error("port " + std::to_string(KIVO_UPDATE_TEST_PORT) + " is taken");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestUpdateHost() {
    server_.stop();
    thread_.join();
  }
  TestUpdateHost(const TestUpdateHost&) = delete;
  TestUpdateHost& operator=(const TestUpdateHost&) = delete;

  static std::string origin() { return "https://127.0.0.1:" + std::to_string(KIVO_UPDATE_TEST_PORT); }

  // Offers `executable` as `version`, signed with the build's key and the trusted comment
  // "kivo <version> linux-x86_64".
  void publish(const std::string& version, const std::string& executable) {
    publish(version, executable, sign(executable, "kivo " + version + " linux-x86_64"));
  }
  // Offers `executable` as `version` with this signature text, whatever it was made over: a
  // host whose files were changed after signing.
  void publish(const std::string& version, const std::string& executable, const std::string& signature) {
    std::lock_guard lock(mutex_);
    archive_ = executable;
    manifest_ = nlohmann::json{{"version", version},
                               {"url", origin() + "/download/linux/kivo-" + version},
                               {"size", executable.size()},
                               {"signature", signature}}
                    .dump();
  }

  int manifest_requests() const {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }

  // The minisign signature file's text for `bytes`.
  static std::string sign(const std::string& bytes, const std::string& trusted_comment) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "kivo-update-sign-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    std::ofstream(dir / "payload", std::ios::binary) << bytes;
    const std::string command = "minisign -S -s '" KIVO_UPDATE_TEST_SECRET_KEY "' -m '" + (dir / "payload").string() +
                                "' -x '" + (dir / "payload.sig").string() + "' -t '" + trusted_comment +
                                "' </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "payload.sig", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    fs::remove_all(dir);
    if (status != 0) throw std::runtime_error("minisign could not sign");
    return text.str();
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string manifest_;
  std::string archive_;
  int manifest_requests_ = 0;
};

}  // namespace kivo::test_support

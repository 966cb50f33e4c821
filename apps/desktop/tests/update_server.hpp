/*
 * Supplies signed updates and the server that hands them out. SigningKey turns bytes into a
 * signature, manifest_json puts it beside version, URL and size, and UpdateServer serves that
 * manifest and the archive. Keys and certificate come from the minisign and openssl commands, so
 * both must be installed; a command that fails throws. Requests are handled on other threads, so
 * one mutex guards the manifest, the archive, the hold flag and the request counter, and a test
 * may change them while the server runs.
 */
#pragma once
// Real pieces for the updater tests: a loopback HTTPS server with a
// certificate made for this run, and minisign key pairs made with Debian's
// minisign. Nothing leaves the machine.

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_files.hpp"

namespace kivo::desktop::update_testing {

// Runs through the shell. With stdin at /dev/null a command that prompts gets end of file instead
// of blocking the test. Its output is discarded, so the exception names just the command.
inline void run_or_throw(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Single quotes protect spaces in the path; the path itself must not contain a single quote.
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::string base64(std::string_view bytes) {
  // The length macro counts the terminating NUL: 3 bytes give 4 characters plus 1, so 5, and the
  // resize below brings it back to 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair without a password, made for one test.
class SigningKey {
 public:
  SigningKey() {
    run_or_throw("minisign -G -W -p " + quoted(dir_ / "k.pub") + " -s " + quoted(dir_ / "k.sec"));
  }
  // The public key as the build embeds it: base64 of the key file.
  std::string public_key_base64() const { return base64(test_files::read_file(dir_ / "k.pub")); }
  // The signature file's text for `bytes` with this trusted comment.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
    // Each call overwrites the same payload and signature files, so one key must not sign from two
    // threads at once. The trusted comment goes into single quotes on the command line and must
    // not contain one.
    test_files::write_file(dir_ / "payload", bytes);
    run_or_throw(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(dir_ / "k.sec") +
                 " -m " + quoted(dir_ / "payload") + " -x " + quoted(dir_ / "payload.sig") + " -t '" +
                 trusted_comment + "'");
    return test_files::read_file(dir_ / "payload.sig");
  }

 private:
  test_files::TempDir dir_;
};

// A throwaway certificate for 127.0.0.1, made once per test process.
struct TestCertificate {
  std::filesystem::path cert, key;
  std::string pem;
  static const TestCertificate& get() {
    // Initialised before `made`, whose files are written into it, and kept until the process ends,
    // so the paths stay valid for every server.
    static const test_files::TempDir dir;
    static const TestCertificate made = [] {
      TestCertificate c{dir / "cert.pem", dir / "key.pem", {}};
      // A client that connects to an IP address looks for it in subjectAltName, so the common name
      // alone would not be enough. -nodes leaves the key unencrypted, so the server can load it
      // without a passphrase.
      run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                   "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                   quoted(c.key) + " -out " + quoted(c.cert));
      c.pem = test_files::read_file(c.cert);
      return c;
    }();
    return made;
  }
};

// How the archive is served.
enum class ArchiveServing {
  whole,     // exactly the bytes
  cut_off,   // announces the whole length, sends half and closes
  redirect,  // 302 to the same file
  unsized,   // chunked, without a length
};

inline const char* kManifestPath = "/download/linux/update.json";
inline const char* kArchivePath = "/kivo";

class UpdateServer {
 public:
  UpdateServer() : server_(TestCertificate::get().cert.c_str(), TestCertificate::get().key.c_str()) {
    if (!server_.is_valid()) throw std::runtime_error("TLS server could not start");
    server_.Get(kManifestPath, [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Counted before the wait, so a request that is being held already shows in
      // manifest_requests().
      ++manifest_requests_;
      // Waiting gives up the mutex, so the setters and release_manifest() can run meanwhile. The
      // body is read after the wait, so a manifest set during the hold is the one served.
      held_.wait(lock, [this] { return !holding_; });
      res.set_content(manifest_, "application/json");
    });
    server_.Get(kArchivePath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      serve_archive(res);
    });
    server_.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    // Binds before the thread starts, so the port is known and the URLs can be built as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; wait for the accept loop so that stop() reaches it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() { stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string manifest_url() const { return origin() + kManifestPath; }
  std::string archive_url() const { return origin() + kArchivePath; }

  void set_manifest(std::string body) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
  }
  void set_archive(std::string bytes, ArchiveServing serving = ArchiveServing::whole) {
    std::lock_guard lock(mutex_);
    archive_ = std::move(bytes);
    serving_ = serving;
  }
  // Manifest requests wait until release_manifest.
  void hold_manifest() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release_manifest() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    held_.notify_all();
  }
  int manifest_requests() const {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }
  // The server goes down: its port refuses connections.
  void stop() {
    // A handler still waiting on a held manifest would keep the server from finishing, and the
    // join below would hang. Calling stop() again is harmless because of the joinable check; the
    // destructor does so after an explicit stop.
    release_manifest();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve_archive(httplib::Response& res) {
    // The content providers below run after the handler has returned and released the mutex, so
    // they capture this copy and not the member.
    const std::string bytes = archive_;
    switch (serving_) {
      case ArchiveServing::whole:
        res.set_content(bytes, "application/octet-stream");
        break;
      case ArchiveServing::redirect:
        // The target is this same path, so a client that follows the redirect gets another one
        // until the mode changes.
        res.set_redirect(kArchivePath);
        break;
      case ArchiveServing::cut_off:
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // For 3010 bytes the first call sends 1505; the next arrives
                                   // with offset 1505, which is not below half, and returns false.
                                   // The client then holds half of the announced length.
                                   if (offset >= bytes.size() / 2) return false;  // drop the connection
                                   sink.write(bytes.data(), bytes.size() / 2);
                                   return true;
                                 });
        break;
      case ArchiveServing::unsized:
        res.set_chunked_content_provider("application/octet-stream",
                                         [bytes](std::size_t offset, httplib::DataSink& sink) {
                                           // The first call sends everything from the offset; the
                                           // next finds the offset at the end and closes the
                                           // chunked body. An empty archive goes straight to
                                           // done().
                                           if (offset < bytes.size()) {
                                             sink.write(bytes.data() + offset, bytes.size() - offset);
                                           } else {
                                             sink.done();
                                           }
                                           return true;
                                         });
        break;
    }
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable held_;
  bool holding_ = false;
  int manifest_requests_ = 0;
  std::string manifest_;
  std::string archive_;
  ArchiveServing serving_ = ArchiveServing::whole;
};

// The size is taken as given and not compared with the archive, so a test can announce a wrong
// one. dump() escapes the line breaks in the signature text.
inline std::string manifest_json(const std::string& version, const std::string& url, std::uint64_t size,
                                 const std::string& signature) {
  return nlohmann::json{{"version", version}, {"url", url}, {"size", size}, {"signature", signature}}.dump();
}

}  // namespace kivo::desktop::update_testing

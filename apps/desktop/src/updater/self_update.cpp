// The updater: the manifest check, and the download that is verified before it replaces the
// running executable.

#include "kivo/desktop/updater/self_update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "https_get.hpp"
#include "kivo/desktop/config/app_context.hpp"
#include "kivo/desktop/config/identity.hpp"
#include "kivo/desktop/executable_path.hpp"

namespace kivo::desktop {

namespace {

using updater_detail::HttpsGet;
using updater_detail::https_get;

// Fetches the manifest, decides whether it offers a newer version, and downloads, verifies and
// installs that version. Updater::build validates the settings once, so check and
// download_and_install work with a parsed key and version. The archive streams into a StagedFile
// beside the target, is mapped back from the same descriptor for the signature check, and is
// renamed into place only after the size, signature and trusted comment have passed. An earlier
// return leaves the target untouched, and the staged file's destructor removes the download.
std::string system_error(std::string_view what) {
  return std::string(what) + "：" + std::strerror(errno);
}

// The download's temporary file, beside the file it will replace (a rename
// within one folder cannot be seen half done). Removed unless installed.
class StagedFile {
 public:
  static Result<StagedFile, std::string> create(const std::filesystem::path& beside) {
    // The name ends in the six X characters that mkostemp overwrites in place, so the string
    // afterwards holds the real path.
    std::string name = (beside.parent_path() / ".kivo-update-XXXXXX").string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(system_error("无法在程序所在文件夹创建临时文件"));
    return StagedFile(fd, std::move(name));
  }
  // The descriptor is swapped for -1 because moving an int only copies it; otherwise both
  // destructors would close the same number.
  StagedFile(StagedFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) close(fd_);
    // An empty path means the file was installed and must not be unlinked.
    if (!path_.empty()) unlink(path_.c_str());
  }

  Result<void, std::string> append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A write may take only part of the bytes, so the loop goes on with the rest. Zero counts as
      // failure, since retrying it could spin forever.
      if (n <= 0) return unexpected(system_error("无法写入更新包"));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Mode 0755, on disk, then renamed over `target`; the folder entry is flushed too.
  Result<void, std::string> install_as(const std::filesystem::path& target) {
    if (fchmod(fd_, 0755) != 0) return unexpected(system_error("无法设置更新包的权限"));
    // The contents must reach the disk before the rename; otherwise a power cut could leave the
    // target's name on an incomplete file.
    if (fsync(fd_) != 0) return unexpected(system_error("无法把更新包写到磁盘"));
    // On failure path_ stays set, so the destructor still removes the temporary file. On success a
    // running process keeps the old file's contents, because rename only changes which file the
    // name refers to.
    if (rename(path_.c_str(), target.c_str()) != 0) return unexpected(system_error("无法替换程序文件"));
    path_.clear();
    const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so failing to open or flush the folder does not turn
    // the install into an error.
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return {};
  }

  int fd() const { return fd_; }

 private:
  StagedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The staged bytes, mapped for the signature check.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    // mmap refuses a length of zero, so an empty file is left unmapped; ok() accepts it and
    // bytes() gives an empty span.
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) data_ = p;
    }
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), data_ == nullptr ? 0 : size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// A GET that trusts the configured certificates and stops past max_bytes.
HttpsGet request_to(const UpdaterSettings& settings, std::string url, std::uint64_t max_bytes,
                    std::string too_large_text) {
  // Neither a total nor a stall timeout is set here: check sets the first for the small manifest,
  // download_and_install the second for the archive.
  HttpsGet get;
  get.url = std::move(url);
  get.trusted_certificates = settings.trusted_certificates;
  get.connect_timeout = settings.limits.connect_timeout;
  get.max_bytes = max_bytes;
  get.too_large_text = std::move(too_large_text);
  return get;
}

// Compares whole words separated by spaces or tabs, so "1.2.0" is found in "app 1.2.0" but not in
// "app 1.2.01". A plain substring search would accept both.
bool has_word(std::string_view text, std::string_view word) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const auto end = text.find_first_of(" \t", start);
    if (text.substr(start, end - start) == word) return true;
    // After the last word end is npos, which is beyond any size and so ends the loop.
    pos = end;
  }
  return false;
}

}  // namespace

Result<UpdaterSettings, std::string> release_updater_settings() {
  auto target = current_executable_path();
  if (!target) return unexpected("读不到程序路径：" + target.error());
  UpdaterSettings settings;
  settings.endpoint = std::string(update_endpoint());
  settings.public_key = std::string(update_public_key());
  // Empty in a release build: the system's store. The update test build trusts its own
  // certificate alone.
  settings.trusted_certificates = std::string(update_trusted_certificates());
  settings.target = std::move(*target);
  settings.current_version = std::string(kVersion);
  return settings;
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current)
    : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

// Refuses unusable settings before an Updater exists. The settings are moved only in the last
// statement, since the error texts still read them.
Result<std::unique_ptr<Updater>, std::string> Updater::build(UpdaterSettings settings) {
  Url endpoint;
  try {
    endpoint = Url::parse(settings.endpoint);
  } catch (const std::invalid_argument&) {
    return unexpected("更新清单地址无效：" + settings.endpoint);
  }
  if (endpoint.scheme != "https") return unexpected("更新清单地址不是 HTTPS 地址：" + settings.endpoint);
  // The .invalid top-level domain is reserved and never resolves, so such an address gets its own
  // message instead of a failed lookup.
  if (endpoint.host.ends_with(".invalid")) return unexpected(std::string("这个版本没有配置更新服务器"));
  auto key = MinisignPublicKey::parse_base64(settings.public_key);
  if (!key) return unexpected("更新公钥无效：" + key.error());
  auto current = SemVer::parse(settings.current_version);
  if (!current) return unexpected("当前版本号无效：" + settings.current_version);
  return std::unique_ptr<Updater>(new Updater(std::move(settings), *key, std::move(*current)));
}

Result<std::optional<AvailableUpdate>, std::string> Updater::check() {
  const auto& limits = settings_.limits;
  HttpsGet get = request_to(settings_, settings_.endpoint, limits.max_manifest,
                            "更新清单超过 " + std::to_string(limits.max_manifest) + " 字节");
  get.total_timeout = limits.manifest_timeout;
  std::string body;
  auto fetched = https_get(get, [&](std::string_view piece) -> Result<void, std::string> {
    body.append(piece);
    return {};
  });
  if (!fetched) return unexpected(fetched.error());

  auto update = parse_update_manifest(body, limits.max_archive);
  if (!update) return unexpected(update.error());
  // Only a version above the running one installs: never a downgrade or a reinstall.
  if (!(*SemVer::parse(update->version) > current_)) return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(*update));
}

Result<void, std::string> Updater::download_and_install(const AvailableUpdate& update) {
  const auto& limits = settings_.limits;
  // The update comes from the caller, so its version, size and signature text are checked again,
  // before a file is created or a connection opened.
  auto version = SemVer::parse(update.version);
  if (!version || !(*version > current_)) {
    return unexpected("更新版本 " + update.version + " 不高于当前版本");
  }
  if (update.size > limits.max_archive) return unexpected(std::string("更新包过大"));
  auto signature = MinisignSignature::parse(update.signature);
  if (!signature) return unexpected("更新清单的签名无效：" + signature.error());

  // Created before the request, so a folder that cannot be written to fails without downloading
  // anything.
  auto staged = StagedFile::create(settings_.target);
  if (!staged) return unexpected(staged.error());

  // The declared size is the download's limit. With 1000 declared, the request is capped at 1000
  // bytes, and a body that ends at 900 is caught by the comparison after it.
  HttpsGet get = request_to(settings_, update.url, update.size,
                            "更新包比清单声明的 " + std::to_string(update.size) + " 字节大");
  get.stall_timeout = limits.stall_timeout;
  std::uint64_t received = 0;
  auto fetched = https_get(get, [&](std::string_view piece) {
    received += piece.size();
    return staged->append(piece);
  });
  if (!fetched) return unexpected(fetched.error());
  if (received != update.size) {
    return unexpected("更新包大小不符：清单声明 " + std::to_string(update.size) + " 字节，收到 " +
                      std::to_string(received) + " 字节");
  }

  // Reads back what was written to the staged file, so the signature is checked against the file
  // that will be installed and not against the network buffers.
  MappedFile mapped(staged->fd(), static_cast<std::size_t>(received));
  if (!mapped.ok()) return unexpected(system_error("无法读取下载的更新包"));
  if (auto good = minisign_verify(key_, *signature, mapped.bytes()); !good) {
    return unexpected("更新包签名校验失败：" + good.error());
  }
  // The trusted comment is covered by the signature: it binds the archive to
  // this version and platform, so an older signed build cannot be replayed.
  if (!has_word(signature->trusted_comment, update.version) ||
      !has_word(signature->trusted_comment, kUpdatePlatform)) {
    return unexpected("更新包签名的可信注释不是 " + update.version + " " + std::string(kUpdatePlatform) +
                      "：" + signature->trusted_comment);
  }
  // The staged file must still be alive here, because install_as works on its open descriptor and
  // path.
  return staged->install_as(settings_.target);
}

}  // namespace kivo::desktop

#pragma once

// Fetches an update package straight into an installation's staging
// directory. A server must not be able to fill the disk or hold the install
// forever: the body may not exceed the installation's size limit nor the
// length the server announced, and a transfer in which no byte arrives for
// the stall limit fails.
//
// The download is a reply handler plus a completion step, so that it runs
// on any transport that drives a ReplyHandler; download_and_install() is the
// synchronous form over Client::perform.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "core/result.hpp"
#include "core/update/install.hpp"

namespace corvane {
class CancelNotifier;
}

namespace corvane::update {

// Bytes received so far, and the announced total (none without Content-Length).
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

constexpr std::chrono::seconds default_stall_limit{60};

class PackageDownload final : public http::ReplyHandler {
 public:
  // `progress` is called once for every chunk written.
  PackageDownload(Installation& target, DownloadProgress progress);

  static http::Request request(std::string url, std::chrono::seconds stall_limit = default_stall_limit);

  void on_announced_length(std::uint64_t bytes) override;
  bool on_head(long status) override;
  bool on_body(std::string_view chunk) override;

  // The download's outcome from the transfer's end: success only when the
  // whole body arrived and was written.
  Status<std::string> complete(const Result<http::TransferEnd, http::TransferError>& end);

 private:
  bool stop(std::string text);

  Installation& target_;
  DownloadProgress progress_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  std::optional<std::string> error_;
};

struct InstallEvents {
  DownloadProgress progress;
  std::function<void()> downloaded;  // the whole package is there
};

struct DownloadSettings {
  std::chrono::seconds stall_limit = default_stall_limit;
  InstallLimits limits;
};

// Downloads the package at `url` beside `bundle` and installs it (see
// Installation). Blocks until done.
Status<std::string> download_and_install(http::Client& client, const std::string& url,
                                         const std::filesystem::path& bundle, PackageCheck& check,
                                         const InstallEvents& events,
                                         const DownloadSettings& settings = {},
                                         CancelNotifier* cancel = nullptr);

}  // namespace corvane::update

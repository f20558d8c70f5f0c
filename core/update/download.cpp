/*
 * Streams a package from an HTTP transfer into an Installation and decides at the end whether all
 * of it arrived. The handler checks status and sizes as data comes in; the first failure is kept
 * in error_ and ends the transfer, and complete() reports it. download_and_install puts the steps
 * in order: begin the installation, transfer, complete, then finish. An early return destroys the
 * installation unfinished, so the bundle stays as it was.
 */
#include "core/update/download.hpp"

#include <utility>

namespace corvane::update {

namespace {

std::string download_failed(std::string_view detail) {
  return "下载更新包失败：" + std::string(detail);
}

}  // namespace

PackageDownload::PackageDownload(Installation& target, DownloadProgress progress)
    : target_(target), progress_(std::move(progress)) {}

http::Request PackageDownload::request(std::string url, std::chrono::seconds stall_limit) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {"Accept: application/octet-stream"};
  request.stall_limit = stall_limit;
  // As large as curl's own command-line tool reads.
  request.receive_buffer_bytes = 100 * 1024;
  return request;
}

// Returns false so that a handler can record the reason and end the transfer in one statement.
bool PackageDownload::stop(std::string text) {
  error_ = std::move(text);
  return false;
}

void PackageDownload::on_announced_length(std::uint64_t bytes) { total_ = bytes; }

bool PackageDownload::on_head(long status) {
  if (status < 200 || status > 299) {
    return stop("Download request failed with status: " + std::to_string(status));
  }
  // Refused before the first byte rather than at the limit.
  const std::uint64_t limit = target_.limits().max_package_bytes;
  // Takes effect when the length was announced before the head; without a length, write_package
  // enforces the same limit chunk by chunk.
  if (total_ && *total_ > limit) {
    return stop(download_failed("服务器声明的大小 " + std::to_string(*total_) + " 字节超过了 " +
                                std::to_string(limit) + " 字节的上限"));
  }
  return true;
}

bool PackageDownload::on_body(std::string_view chunk) {
  // Nothing more may reach the package after a failure, even if a transport delivers another
  // chunk.
  if (error_) return false;
  received_ += chunk.size();
  // libcurl itself stops at Content-Length over HTTP/1.1; this holds for any
  // transport.
  if (total_ && received_ > *total_) {
    return stop(download_failed("服务器发送的数据超过了它声明的 " + std::to_string(*total_) +
                                " 字节"));
  }
  if (auto written = target_.write_package(chunk); !written) {
    return stop(download_failed(written.error()));
  }
  if (progress_) progress_(received_, total_);
  return true;
}

Status<std::string> PackageDownload::complete(
    const Result<http::TransferEnd, http::TransferError>& end) {
  // Comes first because a handler that refused data also ends the transfer, and the general text
  // for that would hide the reason.
  if (error_) return fail(*error_);
  if (!end) return fail(download_failed(end.error().description));
  switch (end.value()) {
    case http::TransferEnd::Completed:
      break;
    case http::TransferEnd::Cancelled:
      return fail(std::string("下载更新包已取消"));
    case http::TransferEnd::Stopped:
      return fail(download_failed("传输被中止"));
  }
  // Catches a body that ended early: 900 bytes received of 1000 announced is a failure, even
  // though the transfer completed.
  if (total_ && received_ != *total_) {
    return fail(download_failed("收到 " + std::to_string(received_) + " 字节，服务器声明 " +
                                std::to_string(*total_) + " 字节"));
  }
  return Unit{};
}

Status<std::string> download_and_install(http::Client& client, const std::string& url,
                                         const std::filesystem::path& bundle, PackageCheck& check,
                                         const InstallEvents& events,
                                         const DownloadSettings& settings,
                                         CancelNotifier* cancel) {
  // Begun before the request, so that a busy or unwritable bundle fails without any download.
  auto installation = Installation::begin(bundle, check, settings.limits);
  if (!installation) return fail(std::move(installation.error()));
  PackageDownload download(*installation, events.progress);
  const auto end =
      client.perform(PackageDownload::request(url, settings.stall_limit), download, cancel);
  if (auto downloaded = download.complete(end); !downloaded) return downloaded;
  if (events.downloaded) events.downloaded();
  return installation->finish();
}

}  // namespace corvane::update

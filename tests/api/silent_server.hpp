#pragma once

// Test support: a loopback server that accepts connections and never says a
// word, until told to hang up.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing_support {

class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 512);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        accepted_.push_back(fd);
      }
    });
  }
  ~SilentServer() {
    hang_up();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  const std::string& url() const { return url_; }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }
  // Closes every connection without an answer.
  void hang_up() {
    std::lock_guard lock(mutex_);
    for (int fd : accepted_) ::close(fd);
    accepted_.clear();
  }

 private:
  int listener_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

}  // namespace corvane::testing_support

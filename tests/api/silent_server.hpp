#pragma once

// Test support: loopback servers that accept connections and never say a
// word, at once or after one answer, until told to hang up.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing_support {

// A socket listening on a free loopback port; `url` gets its address.
inline int listen_on_loopback(int backlog, std::string& url) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  return listener;
}

class SilentServer {
 public:
  SilentServer() : listener_(listen_on_loopback(512, url_)) {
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
  std::string url_;  // before listener_, which fills it in
  int listener_ = -1;
  std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

// Answers the first request of every connection with an empty JSON list and
// keeps the connection open, then reads whatever else comes on it and never
// answers again: a server gone silent behind a connection the client keeps
// for its next request.
class AnswerOnceServer {
 public:
  AnswerOnceServer() : listener_(listen_on_loopback(16, url_)) {
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        readers_.emplace_back([this, fd] { serve(fd); });
      }
    });
  }
  ~AnswerOnceServer() {
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& reader : readers_) reader.join();
    for (int fd : connections_) ::close(fd);
  }

  const std::string& url() const { return url_; }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  void serve(int fd) {
    std::string received;
    char buffer[4096];
    bool answered = false;
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      if (answered) continue;
      received.append(buffer, static_cast<std::size_t>(got));
      if (received.find("\r\n\r\n") == std::string::npos) continue;
      constexpr std::string_view reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
      // A reply cut short shows in the test as a failed request.
      if (::write(fd, reply.data(), reply.size()) < 0) continue;
      answered = true;
    }
  }

  std::string url_;  // before listener_, which fills it in
  int listener_ = -1;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
};

}  // namespace corvane::testing_support

#pragma once

// Test support: the demo server on a loopback port, with quick answers and
// fault modes on, and a client pointed at it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/api_client.hpp"
#include "tools/devserver/demo_server.hpp"

namespace corvane::testing_support {

inline constexpr const char* kDemoPassword = " secret pass ";

// A loopback port with nobody listening.
inline std::string refused_address() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

inline devserver::DemoConfig quick_demo_config() {
  devserver::DemoConfig config;
  config.password = kDemoPassword;
  config.event_delay = std::chrono::milliseconds(1);
  config.faults = true;
  return config;
}

// The transfer thread the tests' clients share.
inline http::Engine& test_engine() {
  static http::Engine engine;
  return engine;
}

// Start-up of a throwaway client for `base`; fails the test if it cannot.
inline ApiClient client_for(const std::string& base, ApiClientOptions options = {}) {
  auto client = ApiClient::create(base, test_engine(), std::move(options));
  if (!client) throw std::runtime_error("client: " + client.error().text);
  return std::move(*client);
}

class DemoServerTest : public ::testing::Test {
 protected:
  DemoServerTest() : server(quick_demo_config()) {}

  std::string base() const { return server.base_url(); }
  std::string fault_base(const std::string& fault) const { return base() + "/faults/" + fault; }

  devserver::DemoServer server;
};

}  // namespace corvane::testing_support

#pragma once

// A certificate authority made with openssl for one test run, and a server
// certificate from it for 127.0.0.1, so that HTTPS tests run against a
// loopback server that the client trusts only through the extra CA file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::testing_support {

inline void run_quietly(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Writes ca.pem, server.pem and server.key into `dir`.
inline void make_test_ca(const std::filesystem::path& dir) {
  const std::string d = dir.string() + "/";
  std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run_quietly("openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
              "ca.pem -days 2 -subj '/CN=Corvane test CA' -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign");
  run_quietly("openssl req" + ec + " -keyout " + d + "server.key -out " + d + "server.csr -subj /CN=127.0.0.1");
  run_quietly("openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
              "ca.key -CAcreateserial -out " + d + "server.pem -days 2 -extfile " + d + "server.ext");
}

}  // namespace corvane::testing_support

// Prints the page bridge script filled by the application's own code, for the
// browser tests. Reads one JSON object from standard input:
//   {"token": string or null, "user": any (absent or null: none),
//    "theme": string, "version": string, "forget": bool (absent: false)}

#include <iostream>
#include <iterator>
#include <string>

#include "app/window/page_bridge.hpp"

int main() {
  using corvane::Json;
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  Json request;
  try {
    request = Json::parse(input);
  } catch (const Json::exception& e) {
    std::cerr << "bridge-script: " << e.what() << '\n';
    return 2;
  }
  corvane::BridgeSeed seed;
  if (auto it = request.find("token"); it != request.end() && it->is_string()) {
    seed.token = it->get<std::string>();
  }
  if (auto it = request.find("user"); it != request.end() && !it->is_null()) seed.user = *it;
  seed.theme = request.value("theme", std::string("system"));
  seed.version = request.value("version", std::string());
  seed.forget = request.value("forget", false);
  std::cout << corvane::bridge_script(seed);
  return 0;
}

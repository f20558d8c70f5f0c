#pragma once

// What the configured server address gives: the web application's entry, the
// server's origin and a client for its API. Read by the commands, the window
// switches and the page bridge alike, so it sits below all of them.

#include <string>

#include "core/api_client.hpp"
#include "core/result.hpp"

namespace corvane {

struct AppState;
namespace http {
class Engine;
}

// `base` without its trailing "/"s, followed by `path` with a "/" put in
// front when missing (an empty path becomes "/").
std::string join_server_path(std::string base, std::string path);

// The web application's entry address: the server address joined with the
// entry path.
std::string web_app_url(const AppState& state);

// The server address's origin, "scheme://host[:port]" (port only when not the
// scheme's default); the address text itself when it does not parse or has
// no origin of its own.
std::string server_origin(const AppState& state);

// A client for the server address as it is now (copied under its lock, which
// is released at once), with its requests on `network`. Fails with the
// command text of the address error.
Result<ApiClient, std::string> server_client(const AppState& state, http::Engine& network);

}  // namespace corvane

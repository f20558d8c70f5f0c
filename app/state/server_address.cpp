/*
 * Derives the web entry, the origin and an API client from the server address in the state. Each
 * call reads the live value anew, so a result obtained earlier does not follow a later change of
 * address.
 */
#include "app/state/server_address.hpp"

#include "app/state/app_state.hpp"
#include "core/url.hpp"

namespace corvane {

std::string join_server_path(std::string base, std::string path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return base + path;
}

std::string web_app_url(const AppState& state) {
  return join_server_path(state.server_url.get(), state.web_entry_path.get());
}

std::string server_origin(const AppState& state) {
  std::string server = state.server_url.get();
  auto parsed = Url::parse(server);
  if (!parsed.ok()) return server;
  std::string origin = parsed->origin();
  // An opaque origin is "null" for every such address alike: it must never
  // compare equal to another page's.
  if (origin == "null") return server;
  return origin;
}

Result<ApiClient, std::string> server_client(const AppState& state, http::Engine& network) {
  auto client = ApiClient::create(state.server_url.get(), network);
  if (!client) return fail(to_command_text(client.error()));
  return std::move(*client);
}

}  // namespace corvane

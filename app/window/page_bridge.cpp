#include "app/window/page_bridge.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "app/app_context.hpp"
#include "app/page_bridge_template.hpp"
#include "app/state/server_address.hpp"
#include "app/surface/page_trust.hpp"
#include "app/surface/worker_pool.hpp"
#include "core/build_info.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

// Characters that JSON leaves as they are but that could end or confuse the
// script around the value: "</script>" and "<!--" when the script ever sits
// in markup, and the two line separators that older engines take for line
// ends inside string literals. Outside strings JSON never contains them.
void append_script_safe(std::string& out, std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char ch = json[i];
    if (ch == '<') {
      out += "\\u003c";
    } else if (ch == '>') {
      out += "\\u003e";
    } else if (ch == '&') {
      out += "\\u0026";
    } else if (ch == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += ch;
    }
  }
}

struct Hole {
  std::string_view marker;
  std::string text;
};

// One pass over the template, so that a filled value can never be taken for
// a later hole.
std::string fill(std::string_view tmpl, const std::array<Hole, 5>& holes) {
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const Hole* found = nullptr;
    for (const Hole& hole : holes) {
      if (tmpl.substr(i).starts_with(hole.marker)) {
        found = &hole;
        break;
      }
    }
    if (found != nullptr) {
      out += found->text;
      i += found->marker.size();
    } else {
      out += tmpl[i];
      ++i;
    }
  }
  return out;
}

// The origin whose local storage a script for `page_url` reaches; empty for
// an address without one.
std::string storage_origin(std::string_view page_url) {
  auto page = Url::parse(page_url);
  if (!page.ok() || !page->host().has_value()) return {};
  return page->origin();
}

// The bridge script without a sign-in that drops the page's copy.
BridgeSeed forgetting_seed(AppState& state) {
  BridgeSeed seed;
  seed.theme = state.shell_theme.get();
  seed.version = std::string(build::version);
  seed.forget = true;
  return seed;
}

}  // namespace

std::optional<std::string> script_json(const Json& value) {
  std::string json;
  try {
    json = value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(json.size());
  append_script_safe(out, json);
  return out;
}

std::string bridge_script(const BridgeSeed& seed) {
  std::optional<std::string> token;
  if (seed.token && !seed.token->empty()) token = script_json(Json(*seed.token));
  std::optional<std::string> user;
  if (seed.user) user = script_json(*seed.user);
  return fill(page_bridge_template,
              {Hole{"__CORVANE_TOKEN__", token.value_or("null")},
               Hole{"__CORVANE_USER__", user.value_or("null")},
               Hole{"__CORVANE_THEME__", script_json(Json(seed.theme)).value_or("\"default\"")},
               Hole{"__CORVANE_VERSION__", script_json(Json(seed.version)).value_or("\"\"")},
               Hole{"__CORVANE_FORGET__", seed.forget ? "true" : "false"}});
}

void seed_page(AppContext& ctx, const std::string& page_url) {
  if (!ctx.ready()) return;
  AppState& state = ctx.state();
  auto seed = std::make_shared<BridgeSeed>();
  seed->theme = state.shell_theme.get();
  const std::string server_url = state.server_url.get();
  if (!is_own_page(page_url, server_url)) return;
  seed->version = std::string(build::version);
  const std::string label(main_window_label);

  // Our embedded pages need no sign-in: the classic chat asks the native side.
  if (Url::parse(page_url)->scheme() == asset_scheme) {
    seed->forget = true;
    if (ctx.platform.has_window(label)) ctx.platform.evaluate_script_for(label, page_url, bridge_script(*seed));
    return;
  }
  const std::string origin = storage_origin(page_url);
  bool given_up = false;
  std::uint64_t forgotten = 0;
  state.session_copies.with([&](const SessionCopies& copies) {
    given_up = copies.to_forget.contains(origin);
    forgotten = copies.forgotten;
  });
  // A copy given up goes at once, not after the keyring and the server.
  if (given_up && ctx.platform.has_window(label)) {
    ctx.platform.evaluate_script_for(label, page_url, bridge_script(forgetting_seed(state)));
  }
  // On a worker: a locked keyring is asked to unlock (the desktop prompts).
  // One that stays locked seeds no token and removes none.
  auto token = ctx.vault.read_token(server_url, Unlock::Ask);
  if (token.ok()) seed->token = std::move(*token);

  auto evaluate = [&ctx, page_url, origin, server_url, forgotten](BridgeSeed filled) {
    const std::string label(main_window_label);
    if (!ctx.platform.has_window(label)) return;
    // The window may have moved on while the token and user were fetched.
    // Noting the copy and handing the script over happen under one lock
    // (the hand-over only queues it): a sign-in given up meanwhile either
    // finds this copy noted or keeps the token out of the script.
    ctx.state().session_copies.with([&](SessionCopies& copies) {
      if (filled.token && !filled.token->empty()) {
        if (copies.forgotten != forgotten) {
          filled.token.reset();
          filled.user.reset();
        } else {
          copies.held[origin] = server_url;
          copies.to_forget.erase(origin);
        }
      }
      ctx.platform.evaluate_script_for(label, page_url, bridge_script(filled));
    });
  };
  if (!seed->token) return evaluate(*seed);
  auto client = server_client(state, ctx.network);
  if (!client.ok()) return evaluate(*seed);
  // The page gets its script when the server has answered, or failed to:
  // the request holds no worker meanwhile, so a silent server delays only
  // this page. Filling and handing over the script is quick and thread-safe,
  // so it happens right on the transfer thread. A rejected token stays
  // stored: only the account and chat commands drop it.
  client->current_user(*seed->token, [seed, evaluate](Result<nlohmann::ordered_json, ApiError> user) {
    if (user.ok()) seed->user = std::move(user.value());
    evaluate(*seed);
  });
}

void forget_seeded_copies(AppContext& ctx, const std::string& account) {
  if (!ctx.ready()) return;
  AppState& state = ctx.state();
  const std::string label(main_window_label);
  const std::string shown = ctx.platform.current_url(label);
  const std::string shown_origin = storage_origin(shown);
  const std::string script = bridge_script(forgetting_seed(state));
  state.session_copies.with([&](SessionCopies& copies) {
    ++copies.forgotten;
    for (auto it = copies.held.begin(); it != copies.held.end();) {
      if (it->second == account) {
        copies.to_forget.insert(it->first);
        it = copies.held.erase(it);
      } else {
        ++it;
      }
    }
    if (!shown_origin.empty() && copies.to_forget.contains(shown_origin)) {
      ctx.platform.evaluate_script_for(label, shown, script);
    }
  });
}

void note_handed_over(AppContext& ctx, const std::string& account) {
  if (!ctx.ready()) return;
  auto shown = Url::parse(ctx.platform.current_url(std::string(main_window_label)));
  if (!shown.ok() || shown->scheme() == asset_scheme) return;
  const std::string origin = shown->origin();
  ctx.state().session_copies.with([&](SessionCopies& copies) {
    copies.held[origin] = account;
    copies.to_forget.erase(origin);
  });
}

void on_load_finished(AppContext& ctx, std::string page_url) {
  ctx.workers.post([&ctx, url = std::move(page_url)] { seed_page(ctx, url); });
}

}  // namespace corvane

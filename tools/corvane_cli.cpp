// corvane-cli: runs the program's portable rules on inputs from the command
// line and stdin and prints the results as JSON, one value per line. Meant
// for scripts and for checking behaviour by hand.

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/surface/command_table.hpp"
#include "app/platform/system_proxy/system_proxy.hpp"
#include "app/state/settings_store.hpp"
#include "app/state/installation_id.hpp"
#include "app/state/policy.hpp"
#include "app/state/preferences_store.hpp"
#include "app/state/setting_sources.hpp"
#include "app/state/update_settings.hpp"
#include "core/address_rules.hpp"
#include "core/api_client.hpp"
#include "core/build_info.hpp"
#include "core/event_stream.hpp"
#include "core/proxy_route.hpp"
#include "core/text.hpp"
#include "core/update/check.hpp"
#include "core/update/install.hpp"
#include "core/update/minisign.hpp"
#include "core/update/package_signature.hpp"
#include "core/update_config.hpp"
#include "core/url.hpp"

namespace corvane {
namespace {

// Printed verbatim by --help. The handlers below have to keep to the output keys and exit statuses
// promised here, since scripts depend on them.
constexpr std::string_view usage_text = R"(usage: corvane-cli COMMAND [ARGS]

Prints JSON, one value per line.

Commands reading stdin, one JSON string literal per line (e.g. "https://a.example"):
  url [--base BASE]   parse each input as a URL (against BASE if given); prints
                      {"href","protocol","username","password","host","hostname",
                       "port","pathname","search","hash"} or {"error": text}
  rule NAME           apply an address rule; NAME is one of server-url,
                      update-url, cleartext, entry-path, startup-mode,
                      shell-theme; prints {"ok": result} or {"error": text}

  A line that is not a JSON string literal stops the run: the results of the
  lines before it are printed, the line number goes to stderr, exit status 2.

Other commands:
  sse [--chunk N]       read an event stream from stdin in N-byte chunks
                        (default 4096); prints {"event","data"} per event and
                        {"error": text} (exit status 1) if the stream overflows
  settings FILE         start-up values derived from a settings file (the file
                        is only read): {"server_url","update_url","update_enabled",
                        "startup_mode","web_entry_path","shell_theme"}
  update-config FILE    {"enabled","endpoint","reason"} for that settings file
  policy FILE           reads FILE as the administrator's policy file and prints
                        {"file","locked","effective","problems"}: the names it
                        locks, each setting and preference as a user who set
                        nothing gets it ({"value","source","locked"}, source
                        "policy locked", "policy default" or "default") and
                        what could not be used (exit status 1 when anything)
  build-info            this build's constants
  update-check ENDPOINT RUNNING_VERSION [--key KEY] [--ca FILE]
               [--channel CHANNEL] [--id-file FILE]
                        asks ENDPOINT for an update as the program does and
                        prints its {"status","reason","info"} followed by
                        "channel", this installation's "bucket" (0-99, null
                        when no id can be kept) and "rollout": null when no
                        newer version is offered, else {"percent","offered",
                        "reason"} (a held-back update has status "none"); or
                        {"error": text} with the program's failure text (exit
                        status 1). KEY: base64 minisign public key (default:
                        the built-in one); --ca FILE: also trust this CA (test
                        servers only); CHANNEL: stable or beta, fills
                        {{channel}} (default: the program's preference);
                        --id-file: the installation id file (default: the
                        program's, made if missing). The bucket is not sent.
  proxy URL...          the way the program's own requests to each URL go
                        under this session's proxy settings (the desktop's,
                        as the web view reads them): {"url","proxy"} with
                        "proxy" the proxy's address (credentials left out)
                        or "direct", or {"url","error"} (exit status 1)
  update-verify FILE SIGNATURE VERSION [--key KEY]
                        checks FILE against SIGNATURE (base64 of the .minisig
                        file) for VERSION with KEY (default: the built-in key);
                        prints {"ok":true}, or {"error": text} (exit status 1)
  update-apply PACKAGE SIGNATURE VERSION BUNDLE [--key KEY]
                        install an update package into the bundle directory
                        BUNDLE (the directory holding bin/corvane) with every
                        check of the program's own install: SIGNATURE is the
                        package's minisign signature as base64 (as in the
                        manifest), signed for VERSION; KEY defaults to the
                        built-in key. Prints {"installed": VERSION}, or
                        {"error": text} (exit status 1) with BUNDLE untouched
  --help, -h            this text
  --version             the program's name and version

Exit status: 0 done, 1 stream overflow, no way to a URL, a policy file with
problems, or failed update check, verification or install, 2 bad arguments or
input.
)";

constexpr int exit_usage = 2;

void print(const Json& value) {
  std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Writes to stderr so that stdout carries nothing but results, and returns the exit status so a
// caller can report and leave in one statement.
int usage_error(std::string_view message) {
  std::cerr << "corvane-cli: " << message << "\n(run corvane-cli --help for usage)\n";
  return exit_usage;
}

// Keeps an absent value visible as an explicit null, so the key stays in the output.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Calls `handle` with each stdin line decoded as a JSON string literal.
template <class F>
int for_each_input(F&& handle) {
  std::string line;
  for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
    // With exceptions off, a syntax error yields a discarded value, which is not a string either.
    // An empty line, 42 and "abc without its closing quote therefore all end in the same branch.
    const Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_string()) {
      // Flushing first puts the results of the earlier lines ahead of the message when both
      // streams go to the same place.
      std::cout.flush();
      std::cerr << "corvane-cli: stdin line " << number << " is not a JSON string literal\n";
      return exit_usage;
    }
    // Each result is printed before the next line is read, so a later bad line cannot take back
    // earlier results. Empty stdin prints nothing and counts as success.
    print(handle(value.get<std::string>()));
  }
  return 0;
}

Json url_object(const Url& url) {
  return Json{{"href", url.href()},         {"protocol", url.protocol_api()},
              {"username", url.username()}, {"password", url.password()},
              {"host", url.host_api()},     {"hostname", url.hostname_api()},
              {"port", url.port_api()},     {"pathname", url.pathname()},
              {"search", url.search_api()}, {"hash", url.hash_api()}};
}

// The base is parsed before stdin is touched, so a bad one ends the run with status 2 and no
// output. An input that fails to parse is an ordinary result instead: its error is printed and the
// run continues.
int run_url(const std::vector<std::string_view>& args) {
  std::optional<Url> base;
  if (args.size() == 2 && args[0] == "--base") {
    auto parsed = Url::parse(args[1]);
    if (!parsed) {
      return usage_error("base URL does not parse: " + std::string(parsed.error().message()));
    }
    base = std::move(parsed.value());
  } else if (!args.empty()) {
    return usage_error("url takes only --base BASE");
  }
  return for_each_input([&](const std::string& input) {
    // A null base means the input has to parse on its own; otherwise relative references resolve
    // against the base.
    auto parsed = Url::parse(input, base ? &*base : nullptr);
    return parsed ? url_object(*parsed) : Json{{"error", parsed.error().message()}};
  });
}

// Works for any result type that tests as a bool and offers value() and error().message(), so
// rules with different value types share one output shape.
template <class R>
Json ok_or_error(const R& result) {
  return result ? Json{{"ok", result.value()}} : Json{{"error", result.error().message()}};
}

int run_rule(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("rule takes one NAME");
  const std::string_view name = args[0];
  using Rule = Json (*)(const std::string&);
  // The lambdas capture nothing and so convert to one plain function pointer type. The name is
  // resolved once, before any input is read, and an unknown name fails without consuming stdin.
  // Rules that have no failure case put their result straight under "ok".
  Rule rule = nullptr;
  if (name == "server-url") {
    rule = [](const std::string& s) { return ok_or_error(normalize_server_url(s)); };
  } else if (name == "update-url") {
    rule = [](const std::string& s) { return ok_or_error(validate_update_url(s)); };
  } else if (name == "cleartext") {
    rule = [](const std::string& s) { return Json{{"ok", is_cleartext(s)}}; };
  } else if (name == "entry-path") {
    rule = [](const std::string& s) { return Json{{"ok", normalize_web_entry_path(s)}}; };
  } else if (name == "startup-mode") {
    rule = [](const std::string& s) { return Json{{"ok", parse_startup_mode(s)}}; };
  } else if (name == "shell-theme") {
    rule = [](const std::string& s) { return Json{{"ok", normalize_shell_theme(s)}}; };
  } else {
    return usage_error("unknown rule: " + std::string(name));
  }
  return for_each_input(rule);
}

int run_sse(const std::vector<std::string_view>& args) {
  std::size_t chunk_size = 4096;
  if (args.size() == 2 && args[0] == "--chunk") {
    try {
      std::size_t used = 0;
      const unsigned long long n = std::stoull(std::string(args[1]), &used);
      // Comparing used with the length rejects trailing text: for "12x" stoull reads 2 of 3
      // characters. It also accepts a minus sign and wraps, so "-1" becomes a huge number that the
      // upper bound catches. Zero must be refused because a zero-byte read would look like the end
      // of the input. The throw joins stoull's own exceptions in the handler below.
      if (used != args[1].size() || n == 0 || n > (std::size_t{1} << 30)) throw std::out_of_range("");
      chunk_size = static_cast<std::size_t>(n);
    } catch (const std::exception&) {
      return usage_error("--chunk needs a number from 1 to 1073741824");
    }
  } else if (!args.empty()) {
    return usage_error("sse takes only --chunk N");
  }

  const auto print_event = [](const StreamEvent& e) {
    print(Json{{"event", e.event}, {"data", e.data}});
  };
  EventStreamReader reader;
  std::string buffer(chunk_size, '\0');
  while (true) {
    // fread waits until the buffer is full or the input ends, so chunks have exactly the requested
    // size except possibly the last. Ten bytes with --chunk 4 are fed as 4, 4 and 2, which lets a
    // caller place a chunk border in the middle of an event.
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), stdin);
    if (n == 0) break;
    // The view covers just the n bytes read, since after a short read the rest of the buffer still
    // holds the previous chunk. Events returned by this call are printed before the overflow test,
    // so they are not lost when the same chunk overflows.
    for (const auto& event : reader.feed(std::string_view(buffer.data(), n))) print_event(event);
    if (reader.overflowed()) {
      print(Json{{"error", "event stream overflow: more than " +
                               std::to_string(EventStreamReader::max_pending_bytes) +
                               " bytes without a blank line"}});
      return 1;
    }
  }
  // fread returns 0 for a read error as well as for the end of input. The two are told apart
  // before finish(), so a broken read is not treated as a complete stream.
  if (std::ferror(stdin)) {
    std::cerr << "corvane-cli: cannot read stdin\n";
    return exit_usage;
  }
  // The reader may still hold an event when the input ends, and finish() hands it over.
  if (auto last = reader.finish()) print_event(*last);
  return 0;
}

// An empty result means the number of arguments was wrong and nothing else; the caller adds the
// message because it knows the command's name.
std::optional<InitialValues> values_from(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return std::nullopt;
  return derive_initial_values(load_settings(std::filesystem::path(args[0])));
}

// Optional settings come out as null when the file gives no value, while the others are printed as
// derived.
int run_settings(const std::vector<std::string_view>& args) {
  const auto v = values_from(args);
  if (!v) return usage_error("settings takes one FILE");
  print(Json{{"server_url", v->server_url},
             {"update_url", or_null(v->update_url)},
             {"update_enabled", or_null(v->update_enabled)},
             {"startup_mode", v->startup_mode},
             {"web_entry_path", v->web_entry_path},
             {"shell_theme", v->shell_theme}});
  return 0;
}

int run_update_config(const std::vector<std::string_view>& args) {
  const auto v = values_from(args);
  if (!v) return usage_error("update-config takes one FILE");
  // args[0] can be used here because v holds a value only when there was exactly one argument. The
  // state is built from the values derived above, and the decision is then made by the same
  // resolver that takes the program's state.
  const AppState state(std::filesystem::path(args[0]), *v);
  const UpdateConfig config = resolve_update_config(state);
  print(Json{{"enabled", config.enabled},
             {"endpoint", or_null(config.endpoint)},
             {"reason", or_null(config.reason)}});
  return 0;
}

// Evaluates every setting and preference as if the user had saved nothing, so what remains is the
// policy's value or the built-in default. Problems do not cut the output short: the full object is
// printed first and the exit status then reports them.
int run_policy(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error("policy takes one FILE");
  const Policy policy = read_policy_file(std::filesystem::path(args[0]));
  const auto entry = [](Json value, SettingSource source, bool locked) {
    return Json{{"value", std::move(value)}, {"source", source_name(source)}, {"locked", locked}};
  };
  Json effective = Json::object();
  // The callback is generic because the rows carry values of different types.
  for_each_setting([&](const auto& row) {
    // An empty Persisted stands for a user with no saved settings.
    const auto start = start_value(row, Persisted{}, policy);
    Json value = nullptr;
    // Chosen at compile time for each row: a value with has_value() is an optional and may become
    // null, while any other type converts to JSON directly. A run-time test would not compile for
    // the plain types.
    if constexpr (requires { start.value.has_value(); }) {
      value = or_null(start.value);
    } else {
      value = start.value;
    }
    effective[std::string(row.name)] = entry(std::move(value), start.source, policy.locks(row.name));
  });
  for (const PreferenceRow& row : preferences_table) {
    // The nullopt takes the place of the user's own choice, as the empty Persisted does for the
    // settings above.
    const EffectiveSetting preference = effective_preference(policy, row, std::nullopt);
    effective[preference.name] = entry(preference.value, preference.source, preference.locked);
  }
  // A path may contain bytes that are not valid UTF-8, so it is converted before it goes into
  // JSON.
  print(Json{{"file", utf8_lossy(policy.file.string())},
             {"locked", policy.locked},
             {"effective", std::move(effective)},
             {"problems", policy.problems}});
  return policy.problems.empty() ? 0 : 1;
}

// For the key, only its presence is printed. Trimming first makes a key of nothing but whitespace
// count as absent, as it does in update-verify and update-apply.
int run_build_info(const std::vector<std::string_view>& args) {
  if (!args.empty()) return usage_error("build-info takes no arguments");
  print(Json{{"public_domain", build::public_domain},
             {"default_server_url", build::default_server_url},
             {"bundle_identifier", build::bundle_identifier},
             {"version", build::version},
             {"update_key_present", !trim(build::update_pubkey).empty()},
             {"update_manifest_url", build::update_manifest_url}});
  return 0;
}

// Positional arguments, then "--key KEY" and, for a check, "--ca FILE",
// "--channel CHANNEL" and "--id-file FILE".
struct UpdateArgs {
  std::vector<std::string_view> positional;
  std::string_view key = build::update_pubkey;
  std::optional<std::string> ca_file;
  std::optional<UpdateChannel> channel;
  std::optional<std::filesystem::path> id_file;
};

// Options may stand before, between or after the positional arguments, and a repeated option takes
// its last value. For example, "--key K a b" with a count of 2 gives key K and positionals a and
// b. Any mistake gives nullopt, and the caller prints its own usage line.
std::optional<UpdateArgs> update_args(const std::vector<std::string_view>& args, std::size_t count, bool allow_ca) {
  UpdateArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The bounds test means an option without a value does not match here and falls through to the
    // "--" branch, which rejects it. With allow_ca false, --ca, --channel and --id-file end there
    // too. The argument after a matched option is taken as its value whatever it looks like.
    if (args[i] == "--key" && i + 1 < args.size()) {
      out.key = args[++i];
    } else if (allow_ca && args[i] == "--ca" && i + 1 < args.size()) {
      out.ca_file = std::string(args[++i]);
    } else if (allow_ca && args[i] == "--channel" && i + 1 < args.size()) {
      out.channel = parse_update_channel(args[++i]);
      if (!out.channel) return std::nullopt;
    } else if (allow_ca && args[i] == "--id-file" && i + 1 < args.size()) {
      out.id_file = std::filesystem::path(args[++i]);
    } else if (args[i].starts_with("--")) {
      return std::nullopt;
    } else {
      out.positional.push_back(args[i]);
    }
  }
  if (out.positional.size() != count) return std::nullopt;
  return out;
}

int print_failure(const std::string& text) {
  print(Json{{"error", text}});
  return 1;
}

// Goes from cheap to costly: the arguments, the configuration and the key are settled before a
// client exists, then comes the request, and last the rollout decision. Failures before or during
// the request end the run with an error object, while trouble with the saved preference or the
// installation id is just reported on stderr.
int run_update_check(const std::vector<std::string_view>& args) {
  const auto a = update_args(args, 2, /*allow_ca=*/true);
  if (!a) {
    return usage_error(
        "update-check takes ENDPOINT RUNNING_VERSION [--key KEY] [--ca FILE] [--channel stable|beta] "
        "[--id-file FILE]");
  }
  const std::string endpoint(a->positional[0]);
  const std::string_view running = a->positional[1];
  // As in the program: the endpoint is the user's override address, the
  // switch is left at its default.
  const UpdateConfig config = decide_update_config(a->key, "", endpoint, std::nullopt);
  // Being disabled is an answer and not a failure, so it exits with 0 and prints the check result
  // alone, without contacting the endpoint.
  if (!config.enabled) {
    print(to_json(UpdateCheckResult::disabled(*config.reason)));
    return 0;
  }
  // A malformed key is reported here, before any request is made.
  if (auto key = minisign::read_public_key(a->key); !key) return print_failure(key.error());
  // The engine is declared before the client made from it, so it is destroyed after the client.
  http::Engine engine(platform::system_proxy_lookup());
  auto client = http::Client::create({std::string(ApiClient::user_agent), a->ca_file}, engine);
  if (!client) return print_failure(client.error());
  UpdateChannel channel = UpdateChannel::Stable;
  if (a->channel) {
    channel = *a->channel;
  } else {
    // A preferences file with a problem still yields a channel to use. The problem goes to stderr,
    // which keeps stdout to one JSON value.
    const ChannelPreference preference = load_channel_preference(config_directory() / preferences_file_name);
    if (preference.problem) std::cerr << "corvane-cli: " << *preference.problem << '\n';
    channel = preference.channel;
  }
  // The null pointer is the cancel notifier: nothing in this tool cancels a check. An error means
  // the check failed, whereas success with an empty value means there is no update.
  auto found = check_for_update(*client, *config.endpoint, running, build_target(), nullptr, channel);
  if (!found) return print_failure("检查更新失败：" + found.error());

  const auto id = load_installation_id(a->id_file.value_or(config_directory() / installation_id_file_name));
  if (!id) std::cerr << "corvane-cli: cannot keep the installation id: " << id.error() << '\n';
  // Without an id there is no bucket, and the decision below has to cope with that. The bucket is
  // worked out after the request, so it cannot be part of it.
  const std::optional<int> bucket = id ? rollout_bucket(*id) : std::nullopt;
  // Stays null when no newer version was found, which tells that case apart from an update that
  // was held back.
  Json rollout = nullptr;
  if (*found) {
    const RolloutDecision decision = decide_rollout(**found, bucket);
    rollout = Json{{"percent", or_null((*found)->rollout.percent)},
                   {"offered", decision.offered},
                   {"reason", decision.reason}};
    // Clearing the result makes a held-back update print as status "none". This has to come after
    // rollout is filled in, because the percentage is read from the same value.
    if (!decision.offered) found->reset();
  }
  Json out = to_json(*found ? UpdateCheckResult::available(**found) : UpdateCheckResult::none());
  out["channel"] = channel_name(channel);
  out["bucket"] = or_null(bucket);
  out["rollout"] = std::move(rollout);
  print(out);
  return 0;
}

// The proxy settings are looked up once and used for every URL. A URL without a route does not
// stop the run: the remaining ones are still printed, and the exit status stays 1 from then on.
int run_proxy(const std::vector<std::string_view>& args) {
  if (args.empty()) return usage_error("proxy takes one or more URLs");
  const http::ProxyLookup lookup = platform::system_proxy_lookup();
  int status = 0;
  for (std::string_view url : args) {
    auto route = http::route_for(std::string(url), lookup);
    if (!route) {
      print(Json{{"url", url}, {"error", route.error()}});
      status = 1;
      continue;
    }
    // An explicit std::string is needed so that both arms of the conditional have a common type.
    // The address goes through shown_proxy because credentials must not appear in the output.
    print(Json{{"url", url}, {"proxy", route->direct() ? std::string("direct") : http::shown_proxy(route->proxy)}});
  }
  return status;
}

int run_update_verify(const std::vector<std::string_view>& args) {
  const auto a = update_args(args, 3, /*allow_ca=*/false);
  if (!a) return usage_error("update-verify takes FILE SIGNATURE VERSION [--key KEY]");
  // An empty key gets its own message, since it means there is nothing to verify with and not that
  // the file failed.
  if (trim(a->key).empty()) return print_failure("本构建未内置更新验签公钥，自动更新关闭");
  auto verified = minisign::verify_package_file(std::filesystem::path(a->positional[0]), a->positional[1],
                                                a->key, a->positional[2]);
  if (!verified) return print_failure("更新失败（未改动当前版本）：" + verified.error());
  print(Json{{"ok", true}});
  return 0;
}

// Prepares the signature check first and hands it to the installer, so a bad key or signature text
// ends the run before the package is opened here. The failures after that point share one prefix
// telling the user that the current version was left as it was.
int run_update_apply(const std::vector<std::string_view>& args) {
  const auto a = update_args(args, 4, /*allow_ca=*/false);
  if (!a) return usage_error("update-apply takes PACKAGE SIGNATURE VERSION BUNDLE [--key KEY]");
  const auto failed = [](const std::string& text) { return print_failure("更新失败（未改动当前版本）：" + text); };
  if (trim(a->key).empty()) return print_failure("本构建未内置更新验签公钥，请用 --key 指定");
  // The program's own checks: the signature before any byte is unpacked.
  auto check = update::signature_check(trim(a->key), trim(a->positional[1]), a->positional[2]);
  if (!check) return failed(check.error());
  // The outer dereference opens the result, which was tested above, and the inner one reaches the
  // check object it holds.
  const auto installed = update::install_package_file(std::filesystem::path(a->positional[0]),
                                                      std::filesystem::path(a->positional[3]), **check);
  if (!installed) return failed(installed.error());
  print(Json{{"installed", a->positional[2]}});
  return 0;
}

// Finds the handler by exact name and returns its exit status. The handlers get the arguments
// after the command, so their args[0] is argv[2].
int run(int argc, char** argv) {
  if (argc < 2) return usage_error("missing COMMAND");
  const std::string_view command = argv[1];
  // The argc test above keeps this range valid: with a command and nothing after it, both ends are
  // equal and the list is empty.
  const std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h") {
    std::cout << usage_text;
    return 0;
  }
  if (command == "--version") {
    std::cout << "corvane-cli (" << build::product_name << ") " << build::version << '\n';
    return 0;
  }
  if (command == "url") return run_url(args);
  if (command == "rule") return run_rule(args);
  if (command == "sse") return run_sse(args);
  if (command == "settings") return run_settings(args);
  if (command == "update-config") return run_update_config(args);
  if (command == "policy") return run_policy(args);
  if (command == "build-info") return run_build_info(args);
  if (command == "update-check") return run_update_check(args);
  if (command == "proxy") return run_proxy(args);
  if (command == "update-verify") return run_update_verify(args);
  if (command == "update-apply") return run_update_apply(args);
  return usage_error("unknown command: " + std::string(command));
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) { return corvane::run(argc, argv); }

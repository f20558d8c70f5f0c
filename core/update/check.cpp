/*
 * Turns an endpoint, the running version and the target into an https request, and the finished
 * transfer into an offer, no offer or an error text. check_for_update runs the whole path on the
 * calling thread: build the request, let the client feed a ManifestCollector, then decide from the
 * transfer's end and what was collected. The collector must have seen the whole transfer before
 * the decision reads it. The results for a page are built and written as JSON separately.
 */
#include "core/update/check.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "core/url.hpp"

namespace corvane {

namespace {

// `from` must not be empty, or a match would be found at each position without end. The search
// goes on behind the inserted text, so a value that contains `from` is not replaced again: "a" to
// "aa" turns "aba" into "aabaa" and stops.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Writes a missing value as JSON null, so that the member is still there for the reader.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<http::Request, std::string> build_update_request(std::string_view endpoint,
                                                        std::string_view running_version,
                                                        const UpdateTarget& target,
                                                        UpdateChannel channel) {
  auto parsed = Url::parse(trim(endpoint));
  if (!parsed) return fail(std::string(parsed.error().message()));
  if (parsed->scheme() != "https") return fail(std::string("the update endpoint must be an https address"));
  // The version goes into the address: only a real version (letters, digits,
  // ".", "-", "+") is let in, so it cannot change the address's structure.
  if (!parse_app_version(running_version)) {
    return fail("the running version `" + std::string(running_version) + "` is not a valid version");
  }

  // White space around the version is dropped here, or it would end up in the address.
  const std::string version(trim(running_version));
  const std::array<std::pair<std::string_view, std::string_view>, 5> values = {{
      {"current_version", version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
      {"channel", channel_name(channel)},
  }};
  std::string url = parsed->href();
  // Values are put in as they are, without percent-encoding: "/{{current_version}}" with version
  // 1.4.0 becomes "/1.4.0".
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  // Placeholders may sit in the host; the result must still be an https URL.
  auto final_url = Url::parse(url);
  if (!final_url) return fail(std::string(final_url.error().message()));
  if (final_url->scheme() != "https") return fail(std::string("the update endpoint must be an https address"));

  http::Request request;
  // The address is sent in its parsed form, the same one whose scheme was just checked.
  request.url = final_url->href();
  request.headers = {"Accept: application/json"};
  request.time_limit = update_check_time_limit;
  return request;
}

Result<std::optional<UpdateOffer>, std::string> decide_update_reply(long status, std::string_view body,
                                                                    std::string_view running_version,
                                                                    const UpdateTarget& target) {
  // Must come before the 2xx range, which includes 204 and would hand its body to the manifest
  // reader.
  if (status == 204) return std::optional<UpdateOffer>();
  if (status < 200 || status > 299) {
    return fail("the update server answered with status " + std::to_string(status));
  }
  return read_manifest(body, running_version, target);
}

Result<std::optional<UpdateOffer>, std::string> check_for_update(http::Client& client, std::string_view endpoint,
                                                                 std::string_view running_version,
                                                                 const UpdateTarget& target,
                                                                 CancelNotifier* cancel,
                                                                 UpdateChannel channel) {
  auto request = build_update_request(endpoint, running_version, target, channel);
  if (!request) return fail(std::move(request.error()));
  ManifestCollector collector;
  return decide_collected_reply(client.perform(*request, collector, cancel), collector, running_version, target);
}

// The status is stored before the transfer may be ended, because decide_update_reply needs it for
// a 204 or a failure too.
bool ManifestCollector::on_head(long status) {
  status_ = status;
  return status >= 200 && status <= 299 && status != 204;
}

bool ManifestCollector::on_body(std::string_view chunk) {
  // body_ never grows past the limit, so the subtraction cannot wrap. A body of exactly
  // max_manifest_bytes is still kept.
  if (chunk.size() > max_manifest_bytes - body_.size()) {
    too_large_ = true;
    return false;
  }
  body_.append(chunk);
  return true;
}

Result<std::optional<UpdateOffer>, std::string> decide_collected_reply(const http::Outcome& end,
                                                                       const ManifestCollector& reply,
                                                                       std::string_view running_version,
                                                                       const UpdateTarget& target) {
  if (!end) return fail(end.error().description);
  if (*end == http::TransferEnd::Cancelled) return fail(std::string("the update check was cancelled"));
  // Tested before the status: the reply was a 2xx whose body was cut short, and it must not be
  // read as a manifest. A transfer ended by on_head gets past here and is decided by its status.
  if (reply.too_large()) return fail(std::string(manifest_too_large_text));
  return decide_update_reply(reply.status(), reply.body(), running_version, target);
}

// `forced` comes from the offer, the other members from its update record.
UpdateCheckResult UpdateCheckResult::available(const UpdateOffer& offer) {
  const UpdateRecord& u = offer.update;
  return {Status::Available, {}, UpdateInfo{u.version, u.current_version, u.notes, u.pub_date, offer.forced}};
}

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
  using Json = nlohmann::ordered_json;
  // Indexed by the value of UpdateCheckResult::Status, so the names must stay in the order of that
  // enum.
  static constexpr const char* status_names[] = {"available", "none", "disabled"};
  Json info = nullptr;
  if (result.info) {
    const UpdateInfo& i = *result.info;
    info = Json::object();
    info["version"] = i.version;
    info["current_version"] = i.current_version;
    info["notes"] = or_null(i.notes);
    info["pub_date"] = or_null(i.pub_date);
    info["forced"] = i.forced;
  }
  Json out = Json::object();
  out["status"] = status_names[static_cast<int>(result.status)];
  out["reason"] = or_null(result.reason);
  out["info"] = std::move(info);
  return out;
}

}  // namespace corvane

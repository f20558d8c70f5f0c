#pragma once

// Asking the update server whether a newer version exists. Three layers, so
// that the request can run wherever the HTTP layer runs it: the request
// itself, a pure decision over the reply, and a small synchronous check over
// http::Client for the command-line tool and the tests.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/result.hpp"
#include "core/update/manifest.hpp"
#include "core/update/rollout.hpp"

namespace corvane {

class CancelNotifier;

// A periodic or menu check must not hang.
inline constexpr std::chrono::seconds update_check_time_limit{20};

// GET of the endpoint with Accept "application/json" and the time limit.
// The placeholders {{current_version}}, {{target}}, {{arch}},
// {{bundle_type}} and {{channel}} are replaced, also in their percent-encoded
// form (%7B%7Btarget%7D%7D); an address without them is used as it is. Fails for an endpoint that is not an https URL and
// for a running version that is not a version (it is put into the URL).
Result<http::Request, std::string> build_update_request(std::string_view endpoint,
                                                        std::string_view running_version,
                                                        const UpdateTarget& target,
                                                        UpdateChannel channel = UpdateChannel::Stable);

// The reply decided: 204 is no update, another 2xx carries the manifest,
// anything else fails. Nothing when no newer version is offered.
Result<std::optional<UpdateOffer>, std::string> decide_update_reply(long status, std::string_view body,
                                                                    std::string_view running_version,
                                                                    const UpdateTarget& target);

// Keeps the body of a 2xx reply up to max_manifest_bytes; any other head
// ends the transfer at once, since its status alone decides.
class ManifestCollector final : public http::ReplyHandler {
 public:
  bool on_head(long status) override;
  bool on_body(std::string_view chunk) override;

  long status() const { return status_; }
  const std::string& body() const { return body_; }
  bool too_large() const { return too_large_; }

 private:
  long status_ = 0;
  std::string body_;
  bool too_large_ = false;
};

// The check's outcome from the finished transfer of build_update_request and
// the reply collected for it. Reads the manifest: run it off the transfer
// thread.
Result<std::optional<UpdateOffer>, std::string> decide_collected_reply(const http::Outcome& end,
                                                                       const ManifestCollector& reply,
                                                                       std::string_view running_version,
                                                                       const UpdateTarget& target);

// Request and decision in one, on the calling thread. A body over
// max_manifest_bytes is dropped as it arrives. The rollout is not applied:
// that is the caller's, with its installation's bucket.
Result<std::optional<UpdateOffer>, std::string> check_for_update(http::Client& client, std::string_view endpoint,
                                                                 std::string_view running_version,
                                                                 const UpdateTarget& target,
                                                                 CancelNotifier* cancel = nullptr,
                                                                 UpdateChannel channel = UpdateChannel::Stable);

// What a check answers to the page.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool forced = false;
};

struct UpdateCheckResult {
  enum class Status { Available, None, Disabled };
  Status status = Status::None;
  std::optional<std::string> reason;  // with Disabled
  std::optional<UpdateInfo> info;     // with Available

  static UpdateCheckResult available(const UpdateOffer& offer);
  static UpdateCheckResult none() { return {}; }
  static UpdateCheckResult disabled(std::string reason) { return {Status::Disabled, std::move(reason), {}}; }
};

// {"status","reason","info"} with info {"version","current_version","notes",
// "pub_date","forced"}, members in exactly this order.
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

}  // namespace corvane

/*
 * Serves the page's two update commands on top of the shared update flow. A check turns its
 * outcome straight into the command's answer. An install takes the record an earlier check left
 * pending, sends its progress as channel messages and reports a failure through the command's
 * answer, while a success ends in a restart. So check_update has to find an update before
 * install_update has something to install.
 */
#include "app/update/update_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "app/app_context.hpp"
#include "app/update/update_flow.hpp"

namespace corvane {

namespace {

struct InstallArgs {
  std::shared_ptr<Channel> channel;
  static InstallArgs decode(const Args& args) { return {args.channel("onEvent")}; }
};

// One UpdateProgress message. A page that has gone does not stop the install.
void report(Channel& channel, const char* event, std::uint64_t downloaded = 0,
            std::optional<std::uint64_t> total = std::nullopt) {
  // The three fields are present in every message, but just "progress" carries real counts:
  // "downloaded", for one, arrives with downloaded 0 and total null.
  Json message = Json::object();
  message["event"] = event;
  message["downloaded"] = downloaded;
  message["total"] = total ? Json(*total) : Json(nullptr);
  (void)channel.send(message);
}

void check_update_command(AppContext& ctx, NoArgs, Responder answer) {
  run_update_check(ctx, [answer](Result<UpdateCheckResult, std::string> result) {
    if (!result) return answer(fail(std::move(result.error())));
    answer(to_json(*result));
  });
}

void install_update_command(AppContext& ctx, InstallArgs args, Responder answer) {
  auto update = pending_update(ctx);
  if (!update) return answer(fail(std::string(no_pending_update_text)));
  // The callbacks below share ownership of the channel, because the transfer goes on after this
  // function has returned.
  std::shared_ptr<Channel> channel = args.channel;
  report(*channel, "started");
  update::InstallEvents events{
      [channel](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        report(*channel, "progress", downloaded, total);
      },
      [channel] { report(*channel, "downloaded"); }};
  install_update(ctx, *update, std::move(events), [&ctx, answer, channel](Status<std::string> installed) {
    if (!installed) return answer(fail(std::move(installed.error())));
    // The page hears of the success only through this message: the program
    // restarts before the command could answer.
    report(*channel, "installed");
    ctx.platform.restart();
  });
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.add_waiting<NoArgs>("check_update", check_update_command);
  table.add_waiting<InstallArgs>("install_update", install_update_command);
}

}  // namespace corvane

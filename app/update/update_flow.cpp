/*
 * Looks for an update and installs it, as two separate runs joined by the state's pending_update
 * slot: a check that finds an offer fills it, and a successful install empties it. Each run starts
 * an HTTP transfer whose completion posts the remaining work to a worker. The caller's callback is
 * wrapped first, so that each outcome, early failures included, is logged before the caller hears
 * of it.
 */
#include "app/update/update_flow.hpp"

#include <memory>
#include <utility>

#include "app/app_context.hpp"
#include "app/state/update_settings.hpp"
#include "app/surface/worker_pool.hpp"
#include "app/update/bundle.hpp"
#include "core/api_client.hpp"
#include "core/build_info.hpp"
#include "core/log.hpp"
#include "core/update/package_signature.hpp"

namespace corvane {

namespace {

Result<http::Client, std::string> update_client(AppContext& ctx) {
  return http::Client::create({std::string(ApiClient::user_agent), ctx.update.extra_ca_file}, ctx.network);
}

// What one install keeps alive until it ends: the signature check fed by
// the download, the locked bundle with its staging directory, and the
// download writing into it. Destroying it removes the staging directory and
// releases the bundle.
struct InstallJob {
  // Filled from top to bottom, since the installation is begun with the check and the download is
  // built on the installation. Destroying the job runs the other way, download first.
  std::unique_ptr<update::PackageCheck> check;
  std::optional<update::Installation> installation;
  std::optional<update::PackageDownload> download;
};

// What a check found, as the log tells it, before `done` hears of it.
CheckDone logged_check(AppContext& ctx, CheckDone done) {
  return [&ctx, done = std::move(done)](Result<UpdateCheckResult, std::string> result) {
    if (!result) {
      ctx.log.warning(result.error());
    } else if (result->info) {
      ctx.log.info("检查更新：发现新版本 " + result->info->version + (result->info->forced ? "（必须更新）" : ""));
    } else if (result->status == UpdateCheckResult::Status::Disabled) {
      ctx.log.info("检查更新：自动更新未启用（" + result->reason.value_or(std::string()) + "）");
    } else {
      ctx.log.info("检查更新：已是最新版本");
    }
    done(std::move(result));
  };
}

}  // namespace

void run_update_check(AppContext& ctx, CheckDone reported) {
  CheckDone done = logged_check(ctx, std::move(reported));
  AppState& state = ctx.state();
  const UpdateConfig config = resolve_update_config(state);
  if (!config.enabled) {
    state.pending_update.set(std::nullopt);
    return done(UpdateCheckResult::disabled(config.reason.value_or(std::string())));
  }
  const std::string running(build::version);
  const UpdateChannel channel = resolve_update_channel(state, ctx.log);
  // From here on the endpoint is read without a test, so an enabled configuration must come with
  // one.
  ctx.log.info("检查更新：" + loggable_url(*config.endpoint) + "，频道 " + std::string(channel_name(channel)));
  auto request = build_update_request(*config.endpoint, running, build_target(), channel);
  if (!request) return done(fail(std::move(request.error())));
  auto client = update_client(ctx);
  if (!client) return done(fail(std::move(client.error())));

  auto reply = std::make_shared<ManifestCollector>();
  client->start(*request, reply, nullptr, [&ctx, reply, running, done](http::Outcome end) {
    // The transfer thread only hands over: reading the manifest is the workers'.
    ctx.workers.post_guarded(
        [&ctx, reply, running, done, end = std::move(end)] {
          // The offer is empty on two levels: no Result value means the check failed and the slot
          // keeps its old record, while a value holding an empty optional means there is no update
          // and the slot is cleared. apply_rollout can turn a found update into the second case,
          // so it has to run before that test.
          auto offer = decide_collected_reply(end, *reply, running, build_target());
          if (!offer) return done(fail(check_failed_prefix + offer.error()));
          // An update the rollout holds back is, for this installation, no update.
          if (*offer) *offer = apply_rollout(std::move(*offer), installation_bucket(ctx.state(), ctx.log));
          if (!*offer) {
            ctx.state().pending_update.set(std::nullopt);
            return done(UpdateCheckResult::none());
          }
          // Stored before the answer goes out, so an install requested in response to it finds the
          // record.
          ctx.state().pending_update.set((*offer)->update);
          done(UpdateCheckResult::available(**offer));
        },
        [done](const std::string& text) { done(fail(check_failed_prefix + text)); });
  });
}

std::optional<UpdateRecord> pending_update(AppContext& ctx) { return ctx.state().pending_update.get(); }

void install_update(AppContext& ctx, const UpdateRecord& update, update::InstallEvents events,
                    InstallDone reported) {
  ctx.log.info("开始安装更新 " + update.version + "：" + loggable_url(update.download_url));
  // The version is copied because `update` is the caller's object and may be gone when the
  // transfer ends.
  InstallDone done = [&ctx, reported = std::move(reported), version = update.version](Status<std::string> installed) {
    if (installed) {
      ctx.log.info("更新 " + version + " 已安装，程序将重新启动");
    } else {
      ctx.log.error(installed.error());
    }
    reported(std::move(installed));
  };
  // Adds the prefix itself, so texts are passed in bare; the log gets the prefixed text too. The
  // early returns below call it before install_update returns.
  const auto failed = [done](const std::string& text) { done(fail(install_failed_prefix + text)); };
  auto bundle = ctx.update.bundle ? Result<std::filesystem::path, std::string>(*ctx.update.bundle)
                                  : running_bundle();
  if (!bundle) return failed(bundle.error());
  auto client = update_client(ctx);
  if (!client) return failed(client.error());

  // Everything that needs no package byte is checked before the download.
  auto job = std::make_shared<InstallJob>();
  auto check = update::signature_check(ctx.state().update_public_key, update.signature, update.version);
  if (!check) return failed(check.error());
  job->check = std::move(*check);
  auto installation = update::Installation::begin(*bundle, *job->check);
  if (!installation) return failed(installation.error());
  job->installation.emplace(std::move(*installation));
  // Built on the Installation inside the job, not on the local one, which was moved from and ends
  // with this function.
  job->download.emplace(*job->installation, std::move(events.progress));

  // This pointer aims at the download but shares ownership of the whole job, so the check and the
  // installation stay alive as long as the transfer holds its handler.
  std::shared_ptr<http::ReplyHandler> handler(job, &*job->download);
  client->start(update::PackageDownload::request(update.download_url), std::move(handler), nullptr,
                [&ctx, job, failed, done, downloaded = std::move(events.downloaded)](http::Outcome end) {
                  ctx.workers.post_guarded(
                      [&ctx, job, failed, done, downloaded, end = std::move(end)] {
                        // Called on the spot so that a failed step skips the later ones yet still
                        // reaches the clean-up below. The download must complete before finish()
                        // runs, and the page is told in between.
                        auto installed = [&]() -> Status<std::string> {
                          auto received = job->download->complete(end);
                          if (!received) return received;
                          // The menu passes no events, and calling an empty std::function would
                          // throw.
                          if (downloaded) downloaded();
                          return job->installation->finish();
                        }();
                        // The staging directory goes here, on a worker, and the
                        // bundle is free again before anyone hears of the end.
                        job->installation.reset();
                        if (!installed) return failed(installed.error());
                        // Reached on success alone: after a failure the record stays, and the
                        // install can be tried again without a new check.
                        ctx.state().pending_update.set(std::nullopt);
                        done(Unit{});
                      },
                      failed);
                });
}

}  // namespace corvane

/*
 * Words the web process confinement for two readers, the log and the user. Both functions take the
 * same level and policy flag, and both start their warning with kNotFully followed by the
 * platform's reason.
 */
#include "app/window/sandbox_notice.hpp"

namespace corvane {

namespace {

constexpr char kNotFully[] = "网页进程没有完整的沙箱保护：";

}  // namespace

void report_confinement(Log& log, const platform::PageConfinement& confinement, bool unconfined_allowed) {
  // The cast drops any fraction of a millisecond, and the wait is logged whichever level was
  // found.
  const std::string waited = "（等待探测 " + std::to_string(static_cast<int>(confinement.waited_ms)) + " ms）";
  if (confinement.level == platform::PageConfinement::Level::Full) {
    log.info("网页进程在沙箱中运行" + waited);
  } else {
    log.warning(kNotFully + confinement.reason +
                (unconfined_allowed ? "；策略允许这样运行" : "；只显示本程序自带的页面") + waited);
  }
}

std::optional<std::string> sandbox_notice(const platform::PageConfinement& confinement, bool unconfined_allowed) {
  // An empty result means there is nothing to tell, whatever the policy says.
  if (confinement.level == platform::PageConfinement::Level::Full) return std::nullopt;
  if (unconfined_allowed) {
    return kNotFully + confinement.reason +
           "。管理员的策略允许这样打开网页应用，但网页中的漏洞可能危及您的文件和登录信息。";
  }
  return kNotFully + confinement.reason +
         "。为保护您的文件和登录信息，本程序只显示自带的页面，不打开网页应用；经典对话仍可使用。"
         "管理员可在策略文件中设置 allow_unconfined_web_process 允许这样打开网页应用。";
}

}  // namespace corvane

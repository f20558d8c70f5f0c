/*
 * Turns the kind of a store failure, the failed step's prefix and the store's own words into the
 * one text a user is shown.
 */
#include "app/state/session_vault.hpp"

namespace corvane {

namespace {

std::string_view sentence(VaultFault::Kind kind) {
  switch (kind) {
    case VaultFault::Kind::Unreachable:
      return "没有找到系统钥匙串服务。请安装并启动桌面的钥匙串（例如 GNOME 密钥环或 KWallet），然后重试。";
    case VaultFault::Kind::Locked:
      return "系统钥匙串已锁定。请在桌面弹出的提示中解锁钥匙串，然后重试。";
    case VaultFault::Kind::Dismissed:
      return "系统钥匙串仍处于锁定状态：解锁已取消。请解锁钥匙串后重试。";
    case VaultFault::Kind::NoKeyring:
      return "系统钥匙串里还没有默认钥匙串，登录无法保存。请在桌面弹出的提示中创建钥匙串（或在桌面的密码管理工具中新建一个并设为默认），然后重试。";
    case VaultFault::Kind::NoAnswer:
      return "系统钥匙串没有响应。请稍后重试；如果一直如此，请重新启动桌面的钥匙串服务。";
    case VaultFault::Kind::Refused:
      // Shares the sentence after the switch, which also answers for a value outside the enum.
      break;
  }
  return "系统钥匙串拒绝了这次操作，请稍后重试。";
}

}  // namespace

VaultFault vault_fault(VaultFault::Kind kind, std::string_view prefix, std::string_view detail) {
  std::string text(prefix);
  text += sentence(kind);
  // Without a detail the text ends with the sentence, with no empty line after it.
  if (!detail.empty()) {
    text += '\n';
    text += detail;
  }
  return {kind, std::move(text)};
}

}  // namespace corvane

#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// check_server {"url"?}: whether a server answers at an address, before it is
// saved (the first start's connect step) or before the window leaves the
// offline view for it. Without "url" the configured address is checked. The
// address goes through the server-address rule first; any HTTP answer counts
// as answering. Answers {"server_url": the address as it would be saved,
// "status": the HTTP status}; fails with the rule's text, a text saying that
// a server given without a scheme speaks only plain http, or "无法连接服务器："
// with what went wrong.
void register_server_check_commands(CommandTable& table);

}  // namespace corvane

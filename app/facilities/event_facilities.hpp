#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// event.listen, event.unlisten, event.emit, event.emit_to and
// resources.close.
void register_event_facilities(CommandTable& table);

}  // namespace corvane

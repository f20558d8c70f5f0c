#pragma once

#include "app/surface/command_table.hpp"

namespace corvane {

// dialog.message, dialog.open and dialog.save: the desktop's own dialogs,
// answered when the user has answered them. What the user chooses in a
// file dialog is recorded (PageFacilities::chosen).
void register_dialog_facilities(CommandTable& table);

}  // namespace corvane

#pragma once

#include <string_view>

#include "app/surface/command_table.hpp"

namespace corvane {

// Why dialog.open or dialog.save showed nothing.
inline constexpr std::string_view file_dialog_shown_text = "已有一个文件对话框在显示，请先完成或取消它";

// dialog.message, dialog.open and dialog.save: the desktop's own dialogs,
// answered when the user has answered them. What the user chooses in a
// file dialog is recorded (PageFacilities::chosen).
void register_dialog_facilities(CommandTable& table);

}  // namespace corvane

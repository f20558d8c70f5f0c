#pragma once

// Owning handles for the WebKit values that are reference-counted boxed
// types rather than GObjects.

#include <webkit2/webkit2.h>

#include "app/platform/glib_handles.hpp"

namespace corvane::platform::gtk {

using UserScriptPtr = RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;
using ApplicationInfoPtr =
    RefPtr<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>;
using ScriptMessageReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                     webkit_script_message_reply_unref>;
using ScriptDialogPtr = RefPtr<WebKitScriptDialog, webkit_script_dialog_ref, webkit_script_dialog_unref>;
using FeatureListPtr = RefPtr<WebKitFeatureList, webkit_feature_list_ref, webkit_feature_list_unref>;

}  // namespace corvane::platform::gtk

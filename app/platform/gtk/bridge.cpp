// Page <-> native calls. The message handler lives in an isolated script world
// whose wrapper script runs in the top frame only, so neither the page's own
// scripts nor any iframe can reach it directly; the page world talks to the
// wrapper with DOM events carrying JSON text (page_api.js, bridge_world.js).

#include <memory>
#include <string>

#include "app/platform/freed_memory.hpp"
#include "app/platform/gtk/framework_scripts.hpp"
#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/webkit_handles.hpp"
#include "app/platform/page_origin.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr char kHandlerName[] = "corvane";
constexpr char kBridgeWorld[] = "corvane-bridge";

// The reply of one page call and the script context it answers into. JSC and
// WebKit objects belong to the main thread: whichever thread drops the last
// reference, the release happens there.
struct ReplyRefs {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

void release_on_main(ReplyRefs* refs) {
  g_idle_add(
      +[](gpointer data) -> gboolean {
        delete static_cast<ReplyRefs*>(data);
        return G_SOURCE_REMOVE;
      },
      refs);
}

// A result goes to the wrapper as its JSON text (it must cross into the page
// world as a string anyway), a failure as an object {code, text}: WebKit's
// own error reply carries a text alone.
void send_reply(const ReplyRefs& refs, const CallAnswer& answer) {
  JSCContext* context = refs.context.get();
  if (answer.ok()) {
    const GObjectPtr<JSCValue> value(jsc_value_new_string(context, answer->c_str()));
    webkit_script_message_reply_return_value(refs.reply.get(), value.get());
    return;
  }
  const CallFailure& failure = answer.error();
  const GObjectPtr<JSCValue> value(jsc_value_new_object(context, nullptr, nullptr));
  const GObjectPtr<JSCValue> code(jsc_value_new_string(context, std::string(code_name(failure.code)).c_str()));
  const GObjectPtr<JSCValue> text(jsc_value_new_string(context, failure.text.c_str()));
  jsc_value_object_set_property(value.get(), "code", code.get());
  jsc_value_object_set_property(value.get(), "text", text.get());
  webkit_script_message_reply_return_value(refs.reply.get(), value.get());
}

void send_failure(const ReplyRefs& refs, CallFailure::Code code, std::string text) {
  send_reply(refs, fail(CallFailure(code, std::move(text))));
}

struct Answer {
  std::shared_ptr<ReplyRefs> refs;
  CallAnswer answer;
};

void add_script(WebKitUserContentManager* content, std::string_view name, const char* world) {
  const auto script = find_framework_script(name);
  if (!script) return;
  // The embedded bytes end with a NUL; bytes.data() is a C string.
  const UserScriptPtr user_script(
      world ? webkit_user_script_new_for_world(script->bytes.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(script->bytes.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, user_script.get());
}

}  // namespace

void GtkPlatform::install_bridge(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         kBridgeWorld);
  connect(content, "script-message-with-reply-received::corvane", on_script_message, this);
  add_script(content, "bridge_world.js", kBridgeWorld);
  add_script(content, "page_api.js", nullptr);
}

gboolean GtkPlatform::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, GtkPlatform* self) {
  auto refs = std::shared_ptr<ReplyRefs>(
      new ReplyRefs{ScriptMessageReplyPtr::retain(reply),
                    GObjectPtr<JSCContext>::retain(jsc_value_get_context(message))},
      release_on_main);
  if (!self->window_ || !self->call_handler_) {
    send_failure(*refs, CallFailure::Code::NotReady, "应用尚未就绪");
    return TRUE;
  }

  // The wrapper sends "<its document's address>\n<body>".
  GCharPtr text(jsc_value_to_string(message));
  const std::string_view raw = text ? std::string_view(text.get()) : std::string_view();
  const auto newline = raw.find('\n');
  if (newline == std::string_view::npos) {
    send_failure(*refs, CallFailure::Code::InvalidCall, "命令调用格式无效");
    return TRUE;
  }
  const std::string sender(raw.substr(0, newline));

  PageCall call;
  call.window_label = self->window_->label;
  {
    std::lock_guard lock(self->committed_mutex_);
    call.page_url = self->committed_uri_;
  }
  // A call from a document that is not (or no longer) the one the window
  // shows, e.g. the old page during a navigation, is checked as no page.
  if (!same_origin(sender, call.page_url)) call.page_url = "about:blank";
  call.body = std::string(raw.substr(newline + 1));
  call.reply = [refs = std::move(refs)](CallAnswer answer) mutable {
    auto taken = std::move(refs);
    if (!taken) return;  // answered already
    if (g_main_context_is_owner(g_main_context_default())) {
      send_reply(*taken, answer);
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* answer = static_cast<Answer*>(data);
          send_reply(*answer->refs, answer->answer);
          // The page has its own copy now; a large text goes at once, and
          // with it what it took.
          if (answer->answer.ok() && answer->answer->size() >= large_text_bytes) {
            std::string().swap(*answer->answer);
            return_freed_memory();
          }
          return G_SOURCE_REMOVE;
        },
        new Answer{std::move(taken), std::move(answer)},
        [](gpointer data) { delete static_cast<Answer*>(data); });
  };
  self->call_handler_(std::move(call));
  return TRUE;  // answered through the reply, now or later
}

void GtkPlatform::send_channel_messages(const std::string& label, std::uint64_t channel_id,
                                       std::uint64_t first_index, std::vector<std::string> messages,
                                       std::function<void()> taken) {
  // One call for the whole hand-over; `taken` runs when the page has run it
  // and the receiver's wait it returns (a view still painting earlier text)
  // has settled, or when it failed: a page that has gone takes nothing more.
  std::string body = "const c=window.__CORVANE__;if(!c)return;return c.__handOver(" +
                     std::to_string(channel_id) + "," + std::to_string(first_index) + ",[";
  for (std::size_t k = 0; k < messages.size(); ++k) {
    if (k > 0) body += ',';
    body += messages[k];
  }
  body += "]);";
  on_main([this, label, body = std::move(body), taken = std::move(taken)]() mutable {
    Window* w = find(label);
    if (!w) return taken();
    webkit_web_view_call_async_javascript_function(
        w->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(data));
          // Whatever the page returned, or why it could not: either way
          // the batch is done with.
          GErrorPtr error;
          const GObjectPtr<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, GErrorOut(error)));
          (*taken)();
        },
        new std::function<void()>(std::move(taken)));
  });
}

}  // namespace corvane::platform::gtk

// The command bridge: a page's invoke read, judged by the gate, routed to the
// application or the shell's own commands, and answered exactly once.

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "kivo/desktop/shell/main_thread.hpp"
#include "kivo/desktop/shell/page_message.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {
namespace {

// A reply that can be answered later and from any thread; the web calls
// themselves run on the main thread.
Responder make_responder(std::string command, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto answer = [js, reply](bool ok, std::string json) {
    std::string envelope;
    if (!nlohmann::json::accept(json)) {
      ok = false;
      json = nlohmann::json("Command reply is not JSON").dump();
    }
    envelope.reserve(json.size() + 8);
    envelope += ok ? "{\"ok\":" : "{\"err\":";
    envelope += json;
    envelope += '}';
    JSCValue* v = jsc_value_new_string(js, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  return Responder(std::move(command), [answer](bool ok, std::string json) mutable {
    if (is_main_thread()) {
      answer(ok, std::move(json));
    } else {
      run_on_main([answer, ok, json = std::move(json)]() mutable { answer(ok, std::move(json)); });
    }
  });
}

// The message as text; anything but a string is not a message of ours.
kivo::Result<PageMessage, std::string> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value))
    return kivo::unexpected(std::string("Invalid command message: expected {cmd, args} with an argument object"));
  char* text = jsc_value_to_string(value);
  auto message = read_page_message(text ? std::string_view(text) : std::string_view());
  g_free(text);
  return message;
}

}  // namespace

gboolean Shell::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
  auto* e = static_cast<Entry*>(data);
  e->impl->handle_message(*e, value, reply);
  return TRUE;
}

void Shell::Impl::handle_message(Entry& e, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto message = read_message(value);
  Responder responder = make_responder(message ? message->command : std::string(), value, reply);
  if (!message) {
    responder.reject_text(message.error());
    return;
  }
  const std::string& command = message->command;

  // The caller is the web view that sent the message; nothing the page
  // says about itself is trusted.
  const char* uri = webkit_web_view_get_uri(e.view);
  GateCall call{command, e.label, e.label, is_own_page(uri), uri ? uri : ""};
  auto decision = gate.judge(call, builtin_catalogue(dispatcher));
  if (!decision) {
    responder.reject_text(decision.error());
    return;
  }
  if (decision->kind == GateDecision::Kind::App) {
    try {
      dispatcher.dispatch(CommandRequest{command, std::move(message->args), e.label, e.label},
                          std::move(responder));
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "kivo: command %s failed: %s\n", command.c_str(), ex.what());
    }
    return;
  }
  run_builtin(e, command, decision->group, decision->command, message->args, responder);
}

}  // namespace kivo::desktop

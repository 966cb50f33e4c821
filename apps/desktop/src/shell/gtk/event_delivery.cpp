// Event delivery: a batch of events handed to a window's page as data, never as script text.

#include <string>

#include "kivo/desktop/shell/page_script.hpp"
#include "shell_impl.hpp"

namespace kivo::desktop {

void Shell::Impl::deliver(const std::string& window, std::string batch) {
  Entry* e = find(window);
  if (!e) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
  GVariant* args = g_variant_dict_end(&dict);
  webkit_web_view_call_async_javascript_function(e->view, kDeliverFunctionBody.data(),
                                                 static_cast<gssize>(kDeliverFunctionBody.size()), args, nullptr,
                                                 "kivo://localhost/__events", nullptr, nullptr, nullptr);
}

}  // namespace kivo::desktop

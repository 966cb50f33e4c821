// Draws text through cairo and fontconfig, which keep their caches until the end, and leaks from
// a callback of GLib's main loop what is its own: one allocation made directly, one made through
// GLib's allocator, the text JavaScriptCore hands over for a value (to be freed with g_free) and
// a cairo image surface it creates (the surface, its pixman image and its pixels). The sanitized
// run's leak suppressions must hide the caches and report exactly these six allocations.
#include <cairo.h>
#include <glib.h>
#include <jsc/jsc.h>

namespace {

// The allocations pass through a volatile so the compiler keeps them; each is dropped at once.
void* volatile sink = nullptr;

gboolean leak_from_main_loop(gpointer loop) {
  sink = new char[101];
  sink = g_strdup("sixteen letters.");

  // Twelve characters: JavaScriptCore allocates room for three bytes each and the end, 37.
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "'kivo'.repeat(3)", -1);
  sink = jsc_value_to_string(value);
  g_object_unref(value);
  g_object_unref(context);

  // 4 × 4 pixels of 4 bytes: 64 bytes of pixels besides the surface and its pixman image.
  sink = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  sink = nullptr;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 16);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_move_to(cr, 2, 12);
  cairo_show_text(cr, "kivo");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(leak_from_main_loop, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

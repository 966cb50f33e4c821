// Draws text through cairo and fontconfig, which keep their caches until the end, and leaks two
// allocations of its own from a callback of GLib's main loop: one made directly and one made
// through GLib's allocator. The sanitized run's leak suppressions must hide the caches and report
// exactly these two.
#include <cairo.h>
#include <glib.h>

namespace {

// The allocations pass through a volatile so the compiler keeps them; each is dropped at once.
void* volatile sink = nullptr;

gboolean leak_from_main_loop(gpointer loop) {
  sink = new char[101];
  sink = g_strdup("sixteen letters.");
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

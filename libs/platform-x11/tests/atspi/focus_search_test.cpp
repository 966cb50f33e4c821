// The search for the focused accessible against applications that make it expensive: one that
// answers every call slowly, one whose tree is far wider than any window. A peer on the private
// accessibility bus of with-atspi.sh plays the application: it registers with the registry as
// applications do and answers as Qt's bridge does, without the Collection interface, so the
// search walks its tree. Nothing in it ever has the focus.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop_complete.hpp"
#include "kivo/platform/accessibility.hpp"
#include "kivo/platform/x11_accessibility.hpp"
#include "patient_desktop.hpp"
#include "x11_test_tools.hpp"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::wait_until;

constexpr const char* kTreeRoot = "/org/a11y/atspi/accessible";

constexpr const char* kAccessibleXml = R"xml(<node><interface name="org.a11y.atspi.Accessible">
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
</interface></node>)xml";

// An application on the accessibility bus whose every object is showing and has `width`
// children, each call answered after `delay` (one at a time, as an application's main loop
// does). It lives in this process, so it belongs to this process's window.
class TreePeer {
 public:
  TreePeer(int width, std::chrono::milliseconds delay) : width_(width), delay_(delay) {
    const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
    if (!address) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    info_ = g_dbus_node_info_new_for_xml(kAccessibleXml, nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Calls are dispatched to the context that is the thread's default at registration.
    g_main_context_push_thread_default(context_);
    static const GDBusSubtreeVTable subtree = {nullptr, &TreePeer::introspect, &TreePeer::dispatch, {}};
    registration_ = g_dbus_connection_register_subtree(connection_, kTreeRoot, &subtree,
                                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                                       this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
    // Registered the way every application registers its root with the desktop.
    const std::string root = std::string(kTreeRoot) + "/root";
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Socket",
        "Embed", g_variant_new("((so))", g_dbus_connection_get_unique_name(connection_), root.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    ready_ = reply != nullptr && registration_ != 0;
  }
  ~TreePeer() {
    if (!connection_) return;
    if (registration_ != 0) g_dbus_connection_unregister_subtree(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    if (thread_.joinable()) {
      // Quit from inside the loop: a quit asked before the loop runs would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
      thread_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(info_);
    g_object_unref(connection_);
  }
  TreePeer(const TreePeer&) = delete;
  TreePeer& operator=(const TreePeer&) = delete;

  bool ready() const { return ready_; }
  int calls() const { return children_calls_ + state_calls_; }
  int children_calls() const { return children_calls_; }
  int state_calls() const { return state_calls_; }

 private:
  static GDBusInterfaceInfo** introspect(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         gpointer self) {
    auto* peer = static_cast<TreePeer*>(self);
    auto** interfaces = g_new0(GDBusInterfaceInfo*, 2);
    interfaces[0] = g_dbus_interface_info_ref(peer->info_->interfaces[0]);
    return interfaces;
  }
  static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, gpointer* out_self, gpointer self) {
    static const GDBusInterfaceVTable vtable = {&TreePeer::method, nullptr, nullptr, {}};
    *out_self = self;
    return &vtable;
  }
  static void method(GDBusConnection* connection, const gchar*, const gchar* path, const gchar*,
                     const gchar* name, GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* peer = static_cast<TreePeer*>(self);
    std::this_thread::sleep_for(peer->delay_);
    const std::string method_name = name;
    if (method_name == "GetChildren") {
      ++peer->children_calls_;
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
      const std::string parent = path;
      for (int i = 0; i < peer->width_; ++i) {
        const std::string child = parent + "_" + std::to_string(i);
        g_variant_builder_add(&children, "(so)", g_dbus_connection_get_unique_name(connection), child.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(so))", &children));
    } else if (method_name == "GetState") {
      ++peer->state_calls_;
      const guint32 showing = (1U << ATSPI_STATE_SHOWING) | (1U << ATSPI_STATE_VISIBLE);
      GVariantBuilder words;
      g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&words, "u", showing);
      g_variant_builder_add(&words, "u", 0U);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(au)", &words));
    } else if (method_name == "GetInterfaces") {
      const gchar* names[] = {"org.a11y.atspi.Accessible", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", const_cast<gchar**>(names)));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(ATSPI_ROLE_PANEL)));
    }
  }

  int width_;
  std::chrono::milliseconds delay_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<int> children_calls_{0};
  std::atomic<int> state_calls_{0};
  bool ready_ = false;
};

class FocusSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_display() || !testing::have_tool("xdotool") || !std::getenv("AT_SPI_BUS_ADDRESS")) {
      KIVO_SKIP_MISSING() << "no X display, xdotool or accessibility bus";
    }
    // This process's window in front: the peer is the focused application.
    ASSERT_TRUE(run("xdotool windowactivate --sync " + std::to_string(window_.window())).has_value());
    ASSERT_TRUE(wait_until([&] { return focused_app_pid(probe_) == std::to_string(getpid()); }));
  }
  testing::TestWindow window_;
  X11Accessibility probe_{nullptr, testing::patient_accessibility()};
};

TEST_F(FocusSearchTest, ASlowApplicationGetsOneLimitForTheWholeSearch) {
  // Every call answered after 20 ms: the walk alone would take 600 objects x 2 calls x 20 ms.
  TreePeer peer(3, 20ms);
  ASSERT_TRUE(peer.ready());
  X11AccessibilityOptions options = testing::patient_accessibility();
  options.atspi_search_limit = 500ms;
  X11Accessibility ax(nullptr, options);
  // Before the peer is asked anything, the search finds it among the desktop's applications; a
  // loaded machine may spend the whole limit there, and such a search says nothing about the
  // peer's calls: it is made again.
  int calls = 0;
  for (int attempt = 0; attempt < 10 && calls == 0; ++attempt) {
    const int before = peer.calls();
    EXPECT_EQ(ax.focused_element(), nullptr);
    calls = peer.calls() - before;
  }
  ASSERT_GT(calls, 0) << "no search reached the application within its limit";
  // 500 ms hold at most 25 answers of 20 ms; later calls are not even sent (the bound leaves
  // room for answers on their way as a limit passed).
  EXPECT_LE(calls, 30);
}

// The walk's bound, as x11_accessibility.hpp gives it: the objects it looks at, however wide
// the tree.
constexpr int kWalkBound = 600;

TEST_F(FocusSearchTest, AWideTreeIsNotAskedForMoreThanTheWalkCanLookAt) {
  // The first level alone holds more objects than the walk looks at: it is asked for its
  // children once, and none of them is.
  TreePeer peer(1000, 0ms);
  ASSERT_TRUE(peer.ready());
  X11Accessibility ax(nullptr, testing::patient_accessibility());
  EXPECT_EQ(ax.focused_element(), nullptr);
  EXPECT_EQ(peer.children_calls(), 1);
  EXPECT_GT(peer.state_calls(), 0);
  EXPECT_LE(peer.state_calls(), kWalkBound);
}

}  // namespace
}  // namespace kivo::platform

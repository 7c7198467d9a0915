// The desktop shell over GTK 3 and WebKitGTK 4.1: web-view windows serving
// the embedded assets from the sorrelvane:// scheme, the script bridge, event
// broadcast and the tray.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "common/trace.h"
#include "platform/gtk/color_scheme.h"
#include "platform/gtk/layer_pill.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/window.h"
#include "platform/gtk/script_bridge.h"
#include "platform/gtk/ui_thread.h"
#include "platform/shell.h"

namespace sorrelvane::gtk {
namespace {

constexpr const char* SCHEME = "sorrelvane";

class GtkShellContext final : public platform::ShellContext {
 public:
  GtkShellContext(platform::ShellConfig config, GdkPixbuf* icon) : config(std::move(config)), icon(icon) {}
  ~GtkShellContext() override { g_object_unref(icon); }

  const platform::ShellConfig config;
  GdkPixbuf* const icon;
};

Result<GdkPixbuf*> decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool decoded = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                 gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  std::string reason = error ? error->message : "not a PNG image";
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
  if (!pixbuf) return make_error("icon: " + reason);
  return pixbuf;
}

class GtkShell;

// One window with its web view; the view's signals carry it.
struct WebWindow {
  GtkShell* shell;
  const platform::WindowConfig& config;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkPillWindow> window{};
  bool loaded = false;
};

class GtkShell final : public platform::Shell {
 public:
  GtkShell(std::unique_ptr<GtkShellContext> context, platform::ShellSetup setup)
      : context_(std::move(context)), setup_(std::move(setup)) {}

  void connect_session_bus();

  Result<void> create_windows();
  // Runs the start-up hook from the loop's first iteration, then the loop.
  Result<int> run();

  void dispatch(std::function<void()> fn) override { gtk::dispatch(std::move(fn)); }
  void exit(int code) override;
  platform::Window* window(std::string_view label) override {
    for (const auto& web : windows_)
      if (web->config.label == label) return web->window.get();
    return nullptr;
  }
  Result<void> create_tray(platform::TrayConfig config) override;
  Result<void> set_tray_menu(std::vector<platform::MenuEntry> menu) override;
  Result<void> set_tray_title(const std::string& title) override;
  Result<void> set_tray_icon(platform::TrayIcon icon) override;
  void emit(std::string_view event, std::string_view json_payload) override;

 private:
  const platform::Asset* find_asset(std::string_view path) const;
  Result<void> create_window(WebWindow& web);
  WebKitWebView* new_web_view(WebWindow& web, bool see_through, bool opaque_stand_in);
  Result<std::unique_ptr<GtkPillWindow>> new_window(GtkWindow* window, const platform::WindowConfig& config) const;
  static void evaluate(const WebWindow& web, const std::string& script);
  void on_page_call(const WebWindow& web, std::string_view message);

  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer);
  static gboolean on_pill_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                       gpointer self);
  static gboolean stay_on_app_origin(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);

  std::unique_ptr<GtkShellContext> context_;
  platform::ShellSetup setup_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::unique_ptr<GtkTray> tray_;
  GDBusConnection* bus_ = nullptr;
  std::optional<Error> start_error_;
  int exit_code_ = 0;
};

const platform::Asset* GtkShell::find_asset(std::string_view path) const {
  for (const auto& asset : context_->config.assets)
    if (asset.path == path) return &asset;
  return nullptr;
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  const auto* asset = static_cast<GtkShell*>(self)->find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The assets are static data: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   asset->mime_type.c_str());
  g_object_unref(stream);
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* message = jsc_value_to_string(value);
  if (!message) return;
  const auto& web = *static_cast<WebWindow*>(data);
  web.shell->on_page_call(web, message);
  g_free(message);
}

// The reply goes to the page that called.
void GtkShell::on_page_call(const WebWindow& web, std::string_view message) {
  auto call = parse_page_call(message);
  if (!call) return;  // not from our bridge script: there is no promise to settle
  if (!call->refusal.empty()) return evaluate(web, refusal_script(*call));
  platform::CommandReply reply = setup_.on_command ? setup_.on_command(call->command, call->args) : std::nullopt;
  evaluate(web, reply_script(*call, reply));
}

void GtkShell::evaluate(const WebWindow& web, const std::string& script) {
  webkit_web_view_evaluate_javascript(web.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Every page that has loaded hears every event.
void GtkShell::emit(std::string_view event, std::string_view json_payload) {
  auto script = event_script(event, json_payload);
  if (!script) return;
  std::string milestone = tracing() ? "event " + std::string(event) + " " + std::string(json_payload) : "";
  gtk::dispatch([this, script = std::move(*script), milestone = std::move(milestone)] {
    for (const auto& web : windows_)
      if (web->loaded) evaluate(*web, script);
    trace(milestone);
  });
}

// The main window's page is "page loaded"; any other names its window.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& web = *static_cast<WebWindow*>(data);
  web.loaded = true;
  web.window->page_loaded();
  const bool main_window = &web == web.shell->windows_.front().get();
  trace(main_window ? "page loaded" : "page loaded: " + web.config.label);
}

// Each time it maps: a window shown again is focused again.
gboolean GtkShell::focus_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_present(GTK_WINDOW(widget));
  return FALSE;
}

// In place of the web view's own menu (Reload and the like), which the
// pill has no use for.
gboolean GtkShell::on_pill_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                        gpointer self) {
  static_cast<GtkShell*>(self)->tray_->pop_up_for(event);
  return TRUE;
}

// The shared session bus connection, made before anything else looks it up:
// the tray menu's asynchronous lookup, racing the web view's, sometimes came
// back without a connection, and the tray then never registered.
void GtkShell::connect_session_bus() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  follow_desktop_color_scheme(bus_);
}

// The bridge belongs to the embedded page: the view never leaves the
// application's own origin, so no other page can reach the native commands.
gboolean GtkShell::stay_on_app_origin(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (g_str_has_prefix(uri, (std::string(SCHEME) + "://").c_str())) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Tells the page that its window cannot show through, before its own script
// runs, so it draws square corners on its own background.
constexpr const char* OPAQUE_WINDOW_SCRIPT = "window.__sorrelvane_opaque = true;";

void add_start_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A see-through window needs an RGBA visual and a compositor to blend it;
// without either, its clear pixels show black.
bool can_see_through(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
}

// A window's view of the embedded assets, with the bridge script and its
// message handler.
WebKitWebView* GtkShell::new_web_view(WebWindow& web, bool see_through, bool opaque_stand_in) {
  // The page keeps nothing: an ephemeral context writes no cache or web
  // storage into the user's folders. It lives as long as the shell.
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(web_context, SCHEME, serve_asset, this, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_start_script(content, BRIDGE_SCRIPT);
  if (opaque_stand_in) add_start_script(content, OPAQUE_WINDOW_SCRIPT);
  g_signal_connect(content, (std::string("script-message-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_script_message), &web);
  webkit_user_content_manager_register_script_message_handler(content, BRIDGE_HANDLER);
  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (see_through) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &web);
  g_signal_connect(view, "decide-policy", G_CALLBACK(stay_on_app_origin), nullptr);
  return view;
}

// Before the window is realized: a layer surface must be one from the start.
Result<std::unique_ptr<GtkPillWindow>> GtkShell::new_window(GtkWindow* window,
                                                            const platform::WindowConfig& config) const {
  if (config.pill_surface && setup_.surface == platform::PillSurface::WaylandLayer)
    return make_layer_pill(window, context_->config.identity.identifier);
  return std::make_unique<GtkPillWindow>(window, config.focus);
}

Result<void> GtkShell::create_windows() {
  for (const auto& config : context_->config.windows) {
    windows_.push_back(std::make_unique<WebWindow>(WebWindow{this, config}));
    if (auto created = create_window(*windows_.back()); !created) return created;
  }
  return {};
}

Result<void> GtkShell::create_window(WebWindow& web) {
  const auto& config = web.config;
  GtkWidget* widget = web.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_icon(window, context_->icon);
  gtk_window_set_default_size(window, config.width, config.height);
  if (!config.resizable) gtk_widget_set_size_request(widget, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  const bool see_through = config.transparent && can_see_through(widget);
  if (see_through) {
    // An RGBA visual and no painted background: only the page's shape shows.
    gtk_widget_set_visual(widget, gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)));
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (config.close_hides) {
    g_signal_connect(widget, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  } else {
    g_signal_connect_swapped(widget, "destroy", G_CALLBACK(+[](GtkShell* shell) { shell->exit(0); }), this);
  }

  web.view = new_web_view(web, see_through, config.transparent && !see_through);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(web.view));

  auto made = new_window(window, config);
  if (!made) return with_prefix(config.label + ": ", made.error());
  web.window = std::move(made).value();
  gtk_widget_show(GTK_WIDGET(web.view));
  if (config.focus) {
    g_signal_connect(widget, "map-event", G_CALLBACK(focus_when_mapped), nullptr);
  } else {
    // The input hint tells the window manager never to focus it; no map
    // time keeps it from focusing the window when it maps.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
  }
  gtk_widget_realize(widget);
  auto load = [view = web.view, uri = std::string(SCHEME) + "://app/" + config.page] {
    webkit_web_view_load_uri(view, uri.c_str());
  };
  // A window not shown at start costs no web process until it is.
  if (config.visible) {
    load();
    (void)web.window->show();  // once the page has loaded
  } else {
    web.window->load_page_on_first_show(load);
  }
  return {};
}

Result<void> GtkShell::create_tray(platform::TrayConfig config) {
  if (tray_) return make_error("tray: already created");
  auto tray = GtkTray::create(std::move(config));
  if (!tray) return tray.error();
  tray_ = std::move(tray).value();
  // The pill's right click opens the tray's menu: where no tray runs, the
  // pill is the only way to it.
  for (const auto& web : windows_) {
    if (web->config.pill_surface) g_signal_connect(web->view, "context-menu", G_CALLBACK(on_pill_context_menu), this);
  }
  return {};
}

Result<void> GtkShell::set_tray_menu(std::vector<platform::MenuEntry> menu) {
  if (!tray_) return make_error("tray: not created");
  tray_->set_menu(std::move(menu));
  return {};
}

Result<void> GtkShell::set_tray_title(const std::string& title) {
  if (!tray_) return make_error("tray: not created");
  tray_->set_title(title);
  return {};
}

Result<void> GtkShell::set_tray_icon(platform::TrayIcon icon) {
  if (!tray_) return make_error("tray: not created");
  tray_->set_icon(icon);
  return {};
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

Result<int> GtkShell::run() {
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        if (auto started = shell->setup_.on_start ? shell->setup_.on_start(*shell) : Result<void>(); !started) {
          shell->start_error_ = started.error();
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // A quit chosen from the tray menu arrives as a D-Bus call whose reply
  // must leave before the process does.
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  if (start_error_) return *start_error_;
  return exit_code_;
}

}  // namespace
}  // namespace sorrelvane::gtk

namespace sorrelvane::platform {

Result<std::unique_ptr<ShellContext>> build_shell_context(ShellConfig config) {
  if (config.windows.empty()) return make_error("no window");
  for (const auto& window : config.windows) {
    std::string page = "/" + window.page;
    bool has_page = false;
    for (const auto& asset : config.assets) has_page = has_page || asset.path == page;
    if (!has_page) return make_error("no embedded asset " + page);
  }
  auto icon = gtk::decode_png(config.icon_png);
  if (!icon) return icon.error();
  return std::unique_ptr<ShellContext>(new gtk::GtkShellContext(std::move(config), icon.value()));
}

Result<int> run_shell(std::unique_ptr<ShellContext> context, ShellSetup setup) {
  // GTK uses the X display (XWayland on a Wayland session) unless the pill
  // is a layer surface: a normal Wayland window can neither stay above the
  // others nor keep off the focus, and the X11 clipboard is GTK's own. The
  // X11 hot key and key events open connections of their own.
  gdk_set_allowed_backends(setup.surface == platform::PillSurface::WaylandLayer ? "wayland" : "x11");
  if (!gtk_init_check(nullptr, nullptr)) return make_error("gtk: cannot open the display");
  std::unique_ptr<gtk::GtkShellContext> gtk_context(static_cast<gtk::GtkShellContext*>(context.release()));
  // The shell outlives the loop: handlers may still hold it while the
  // process ends.
  auto* shell = new gtk::GtkShell(std::move(gtk_context), std::move(setup));
  shell->connect_session_bus();
  if (auto created = shell->create_windows(); !created) return created.error();
  return shell->run();
}

}  // namespace sorrelvane::platform

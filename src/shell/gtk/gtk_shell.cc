#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <random>
#include <utility>

#include "embed/embedded.h"
#include "host/bridge/dispatcher.h"
#include "host/store/store.h"
#include "platform/platform.h"
#include "shell/bridge_script.h"
#include "shell/content_policy.h"
#include "shell/gtk/file_filter.h"
#include "shell/gtk/page_scheme.h"
#include "shell/navigation.h"
#include "support/build_settings.h"

namespace halcyon {

namespace {

constexpr int kWidth = 1280, kHeight = 780, kMinWidth = 980, kMinHeight = 620;
constexpr const char* kHandler = "halcyon";

// Set by `exit` on a worker thread; the answer of the command running on that
// thread then ends the loop once it has been delivered.
thread_local std::optional<int> t_exit_code;

// Without a GPU, WebKit composites with a software GL driver, which makes the
// first frame slow and keeps a large share of the web process's memory in
// copies of painted layers; painting straight into the window is both faster
// and smaller there. A GPU that Mesa can use has a DRM render node.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  for (const gchar* name; !found && (name = g_dir_read_name(dir)) != nullptr;)
    found = g_str_has_prefix(name, "renderD");
  g_dir_close(dir);
  return found;
}

void choose_rendering(WebKitWebView* view) {
  static const bool gpu = has_render_node();
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string random_key() {
  std::random_device rd;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    unsigned v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4) key += kHex[v & 15];
  }
  return key;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string current_uri(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

struct GtkShell::Impl {
  struct Outside {
    GtkWidget* window;
    WebKitWebView* view;
  };

  GtkShell* shell;
  GtkShellOptions options;
  WebKitWebContext* context = nullptr;
  GtkWidget* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  std::map<std::string, Outside> outside;
  int open_windows = 0;
  std::string key = random_key();
  std::string policy;
  GdkEvent* last_press = nullptr;
  int exit_code = 0;

  void quit(int code) {
    exit_code = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void window_opened(GtkWidget* window) {
    ++open_windows;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       if (--impl->open_windows == 0 && gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
  }

  // Messages count only when they come from the script injected into the
  // main window's own pages: WebKit does not say which frame sent them, and
  // every frame sees the handler.
  bool from_own_page(const json& msg) const {
    const auto it = msg.find("key");
    return it != msg.end() && it->is_string() && it->get<std::string>() == key && is_own_page(current_uri(main_view));
  }

  void window_action(const std::string& action) {
    if (main_window == nullptr) return;
    GtkWindow* win = GTK_WINDOW(main_window);
    if (action == "minimize") {
      gtk_window_iconify(win);
    } else if (action == "toggle-maximize") {
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
    } else if (action == "close") {
      gtk_window_close(win);
    } else if (action == "drag" && last_press != nullptr) {
      const GdkEventButton& press = last_press->button;
      gtk_window_begin_move_drag(win, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                 static_cast<gint>(press.y_root), press.time);
    }
  }

  void invoke(const json& msg, JSCContext* js, WebKitScriptMessageReply* reply) {
    const std::string name = msg.contains("name") && msg["name"].is_string() ? msg["name"].get<std::string>() : "";
    json args = msg.contains("args") ? msg["args"] : json::object();
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    auto answer = [js, reply](const Result& result) {
      if (result) {
        JSCValue* value = jsc_value_new_string(js, dump(*result).c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (shell->dispatcher_ == nullptr) {
      answer(std::unexpected(unknown_command_text(name)));
      return;
    }
    const bool known = shell->dispatcher_->dispatch(name, std::move(args), [this, answer](Result result) {
      const std::optional<int> exit = std::exchange(t_exit_code, std::nullopt);
      auto deliver = [this, answer, result = std::move(result), exit] {
        answer(result);
        if (exit) quit(*exit);
      };
      if (shell->on_window_thread())
        deliver();
      else
        post(std::move(deliver));
    });
    if (!known) answer(std::unexpected(unknown_command_text(name)));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    gchar* text = jsc_value_to_json(value, 0);
    auto msg = parse_json(text != nullptr ? text : "null");
    g_free(text);
    if (!msg || !msg->is_object() || !impl->from_own_page(*msg)) {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
      return TRUE;
    }
    const std::string kind = msg->value("kind", "");
    if (kind == "invoke") {
      impl->invoke(*msg, jsc_value_get_context(value), reply);
    } else if (kind == "window") {
      impl->window_action(msg->value("action", ""));
      JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, none);
      g_object_unref(none);
    } else {
      webkit_script_message_reply_return_error_message(reply, "not allowed");
    }
    return TRUE;
  }

  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      if (impl->last_press != nullptr) gdk_event_free(impl->last_press);
      impl->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;
  }

  static const char* request_uri(WebKitPolicyDecision* decision, WebKitNavigationAction** action) {
    *action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(*action));
  }

  static gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      // A top-level page from elsewhere would take the window off its origin.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_own_page(uri ? uri : ""))
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = nullptr;
    const std::string uri = request_uri(decision, &action);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (main_window_navigation(uri, link, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      case Navigation::Load:
        webkit_policy_decision_use(decision);
        break;
      case Navigation::OpenOutside:
        platform::open_with_system(uri);
        webkit_policy_decision_ignore(decision);
        break;
      case Navigation::Refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  static gboolean on_outside_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = nullptr;
    const std::string uri = request_uri(decision, &action);
    const bool allowed = outside_window_navigation(uri) == Navigation::Load;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No further windows: a pop-up replaces the current page.
      webkit_policy_decision_ignore(decision);
      if (allowed) webkit_web_view_load_uri(view, uri.c_str());
    } else if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create_view(WebKitAutomationSession*, gpointer self) {
    return GTK_WIDGET(static_cast<Impl*>(self)->main_view);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Halcyon");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), self);
  }

  // Development builds under bench/page_bench: once the page's start-up task
  // has finished and a frame has been drawn, print "ready" on stdout. The
  // check runs from outside the page, so the page itself is the same as in
  // production; the load event is not waited for, as the web font style sheet
  // can hold it back while the store view is already on screen.
  static void report_ready_when_started(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED || !is_own_page(current_uri(view))) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(report_ready_when_started), nullptr);
    static constexpr char kStarted[] =
        "await new Promise((r) => document.readyState === 'loading'"
        " ? document.addEventListener('DOMContentLoaded', r, { once: true }) : r());"
        "await catalogReady;"
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
    webkit_web_view_call_async_javascript_function(
        view, kStarted, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            std::printf("ready\n");
            g_object_unref(value);
          } else {
            std::printf("not ready: %s\n", error != nullptr ? error->message : "unknown");
            g_clear_error(&error);
          }
          std::fflush(stdout);
        },
        nullptr);
  }

  Expected<void> open_main_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script_text = bridge_script(build_settings(), key);
    const std::string own_pages = std::string(kPageOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::halcyon", G_CALLBACK(on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr)) {
      g_object_unref(content);
      return std::unexpected(std::string("the page bridge could not be registered"));
    }

    main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "is-controlled-by-automation", options.automation, nullptr));
    g_object_unref(content);
    choose_rendering(main_view);
    const GdkRGBA background{11 / 255.0, 12 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(main_view, &background);
    g_signal_connect(main_view, "decide-policy", G_CALLBACK(on_main_policy), this);
    g_signal_connect(main_view, "button-press-event", G_CALLBACK(on_press), this);
    // The page's window.close() and a WebDriver session's end close the window.
    g_signal_connect(main_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->main_window != nullptr) gtk_window_close(GTK_WINDOW(impl->main_window));
                     }),
                     this);
    // A refused navigation ends as a failed load; keep the page instead of an error page.
    g_signal_connect(main_view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*) -> gboolean {
                       return TRUE;
                     }),
                     nullptr);

    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(main_window);
    gtk_window_set_title(win, "Halcyon");
    gtk_window_set_role(win, "main");
    gtk_window_set_default_size(win, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_resizable(win, TRUE);
    gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
    window_opened(main_window);
    g_signal_connect(main_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       impl->main_window = nullptr;
                       impl->main_view = nullptr;
                     }),
                     this);
    if (build_settings().report_ready)
      g_signal_connect(main_view, "load-changed", G_CALLBACK(report_ready_when_started), nullptr);
    webkit_web_view_load_uri(main_view, std::string(kPageEntry).c_str());
    gtk_widget_show_all(main_window);
    gtk_window_present(win);
    return {};
  }

  struct Closed {
    Impl* impl;
    std::string label;
  };
  static void on_outside_destroyed(GtkWidget*, gpointer data) {
    auto* closed = static_cast<Closed*>(data);
    closed->impl->outside.erase(closed->label);
  }

  Expected<void> show(const WindowSpec& spec) {
    if (!is_web_url(spec.url)) return std::unexpected(std::string("the window can only show web pages"));
    if (spec.label == "main") return std::unexpected(std::string("the main window shows only the launcher"));
    if (auto it = outside.find(spec.label); it != outside.end()) {
      // The window keeps its size, position and title; the page changes.
      webkit_web_view_load_uri(it->second.view, spec.url.c_str());
      gtk_window_present(GTK_WINDOW(it->second.window));
      return {};
    }
    // Its own content manager: no bridge handler and no injected script.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    choose_rendering(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_outside_policy), this);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    outside[spec.label] = {window, view};
    window_opened(window);
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_outside_destroyed), new Closed{this, spec.label},
                          +[](gpointer data, GClosure*) { delete static_cast<Closed*>(data); }, GConnectFlags(0));
    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return {};
  }

  void close(const std::string& label) {
    if (label == "main") {
      if (main_window != nullptr) gtk_window_close(GTK_WINDOW(main_window));
    } else if (auto it = outside.find(label); it != outside.end()) {
      gtk_window_close(GTK_WINDOW(it->second.window));
    }
  }

  // Opens a native file dialog; `done` gets the chosen path or nullopt.
  void open_dialog(GtkFileChooserAction action, const std::string& title, const std::vector<FileFilter>& filters,
                   const std::optional<std::string>& start, std::function<void(std::optional<std::string>)> done) {
    GtkWindow* parent = main_window != nullptr ? GTK_WINDOW(main_window) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& f : filters) gtk_file_chooser_add_filter(chooser, make_gtk_file_filter(f));
    if (start && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, start->c_str());
    g_object_set_data_full(G_OBJECT(dialog), "done", new std::function<void(std::optional<std::string>)>(std::move(done)),
                           [](gpointer p) { delete static_cast<std::function<void(std::optional<std::string>)>*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                       std::optional<std::string> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)); name != nullptr) {
                           chosen = name;
                           g_free(name);
                         }
                       }
                       auto* finish = static_cast<std::function<void(std::optional<std::string>)>*>(
                           g_object_get_data(G_OBJECT(d), "done"));
                       (*finish)(std::move(chosen));
                       g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

GtkShell::GtkShell(const GtkShellOptions& options) : impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  impl_->options = options;
  window_thread_ = std::this_thread::get_id();
}

GtkShell::~GtkShell() {
  if (impl_->last_press != nullptr) gdk_event_free(impl_->last_press);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

Expected<std::unique_ptr<GtkShell>> GtkShell::create(int& argc, char**& argv, const GtkShellOptions& options) {
  g_set_prgname("halcyon");
  g_set_application_name("Halcyon");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr || *display == '\0') return std::unexpected(std::string("no display to open the window on"));
    return std::unexpected("cannot open display " + std::string(display));
  }
  std::unique_ptr<GtkShell> shell(new GtkShell(options));
  Impl& impl = *shell->impl_;

  // Fixed per-user folders, so the page's local storage survives restarts.
  const fs::path base = default_data_dir() / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Scripts message handlers are the bridge's transport, so it has no network endpoint to allow.
  impl.policy = content_security_policy(build_settings(), {});
  register_page_scheme(impl.context, &impl.policy);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(impl.context, TRUE);
    g_signal_connect(impl.context, "automation-started", G_CALLBACK(Impl::on_automation_started), &impl);
  }

  if (auto logo = embedded_file("/logo.png")) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->data()), logo->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  return shell;
}

Expected<void> GtkShell::open_main_window() { return impl_->open_main_window(); }

int GtkShell::run() {
  if (impl_->open_windows > 0) gtk_main();
  return impl_->exit_code;
}

template <class T>
T GtkShell::on_window(std::function<T()> fn) {
  if (on_window_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  post([done, fn = std::move(fn)] { done->set_value(fn()); });
  return result.get();
}

void GtkShell::emit(std::string_view event, const json& payload) {
  std::string script = "window.__halcyonEvent&&window.__halcyonEvent(" + dump(json(std::string(event))) + "," + dump(payload) + ")";
  post([impl = impl_.get(), script = std::move(script)] {
    // Only the program's own page hears events.
    if (impl->main_view == nullptr || !is_own_page(current_uri(impl->main_view))) return;
    webkit_web_view_evaluate_javascript(impl->main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

using Picked = Expected<std::optional<std::string>>;

}  // namespace

Picked GtkShell::pick_folder(const std::string& title, const std::optional<std::string>& start) {
  return pick_file_or_folder(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, start);
}

Picked GtkShell::pick_file(const std::string& title, const std::vector<FileFilter>& filters,
                           const std::optional<std::string>& start) {
  return pick_file_or_folder(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, start);
}

Picked GtkShell::pick_file_or_folder(int action, const std::string& title, const std::vector<FileFilter>& filters,
                                     const std::optional<std::string>& start) {
  const auto chooser_action = static_cast<GtkFileChooserAction>(action);
  if (on_window_thread()) {
    // A window-thread caller waits in a nested loop so the dialog still works.
    std::optional<std::string> chosen;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    impl_->open_dialog(chooser_action, title, filters, start, [&](std::optional<std::string> path) {
      chosen = std::move(path);
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return chosen;
  }
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = done->get_future();
  post([impl = impl_.get(), chooser_action, title, filters, start, done] {
    impl->open_dialog(chooser_action, title, filters, start,
                      [done](std::optional<std::string> path) { done->set_value(std::move(path)); });
  });
  return result.get();
}

Expected<void> GtkShell::show_window(const WindowSpec& spec) {
  return on_window<Expected<void>>([this, spec] { return impl_->show(spec); });
}

void GtkShell::close_window(const std::string& label) {
  post([impl = impl_.get(), label] { impl->close(label); });
}

void GtkShell::exit(int code) {
  // On the window thread the current answer has already gone out when the
  // loop next runs; a worker's command hands the code to its own answer.
  if (on_window_thread())
    post([impl = impl_.get(), code] { impl->quit(code); });
  else
    t_exit_code = code;
}

}  // namespace halcyon

// Web-view windows: the GTK window and its view, the page bridge (page calls with their replies,
// core events run as scripts), navigation policy, window events and pointer tracking.

#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json_string.hpp"
#include "gtk_shell.hpp"
#include "parlune/shell/invoke.hpp"
#include "parlune/shell/log.hpp"

namespace parlune::shell::gtk {

namespace {

constexpr const char* kWindowKey = "parlune-window";
constexpr const char* kHandlerName = "parlune";

using detail::json_string;

// The page information every document sees before its own scripts run.
std::string page_info_script(std::string_view label) {
  return fmt::format(R"(window.__PARLUNE__ = Object.assign(window.__PARLUNE__ || {{}}, {{label: {}, os: "linux"}});)",
                     json_string(label));
}

// Runs `source` in every document of the view before the document's own scripts, in the order added.
void add_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// One pending page call. It holds the reply and the script context it answers in, and only a weak
// reference to the view: an answer that comes after the view has gone is dropped.
class PendingReply {
 public:
  PendingReply(WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {
    g_weak_ref_init(&view_, view);
  }
  ~PendingReply() {
    g_weak_ref_clear(&view_);
    g_object_unref(context_);
    webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The page's promise resolves with the reply's JSON text as a string value.
  void answer(const std::string& reply_json) {
    gpointer view = g_weak_ref_get(&view_);
    if (!view) return;
    JSCValue* value = jsc_value_new_string(context_, reply_json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    g_object_unref(view);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  GWeakRef view_;
};

// Without a compositing manager nothing draws a shadow, and a light page over a light window behind it
// shows no edge at all. A window without decorations that asks for a shadow gets a thin line along
// its edge instead, drawn over the page's outermost pixels so that the window keeps its size, for as
// long as the screen is not composited.
constexpr double kEdgeAlpha = 0.35;

gboolean draw_edge(GtkWidget* edge, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, kEdgeAlpha);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, gtk_widget_get_allocated_width(edge) - 1, gtk_widget_get_allocated_height(edge) - 1);
  cairo_stroke(cr);
  return FALSE;
}

void show_edge_unless_composited(GdkScreen* screen, gpointer edge) {
  gtk_widget_set_visible(GTK_WIDGET(edge), !gdk_screen_is_composited(screen));
}

// The view inside an overlay that holds the edge. The edge lets the pointer through to the view, and
// is a widget without a window of its own (a window would take the pointer's crossings and motion).
GtkWidget* with_edge(GtkWidget* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  GtkWidget* edge = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_signal_connect(edge, "draw", G_CALLBACK(draw_edge), nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), edge);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), edge, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(view);
  show_edge_unless_composited(screen, edge);
  g_signal_connect_object(screen, "composited-changed", G_CALLBACK(show_edge_unless_composited), edge, GConnectFlags(0));
  gtk_widget_show(overlay);
  return overlay;
}

// A message's text as WebKit hands it over, without a copy: a page call may carry megabytes.
class MessageText {
 public:
  explicit MessageText(JSCValue* value)
      : text_(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0)) {}
  ~MessageText() { g_free(text_); }
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;

  std::span<char> text() { return text_ ? std::span<char>(text_, std::strlen(text_)) : std::span<char>(); }
  std::string_view view() const { return text_ ? std::string_view(text_) : std::string_view(); }

 private:
  char* text_;
};

}  // namespace

// ---- creation ----

WebWindow::WebWindow(GtkBackend& backend, const WindowOptions& options) : backend_(backend), options_(options) {}

Result<std::unique_ptr<WebWindow>> WebWindow::create(GtkBackend& backend, const WindowOptions& options) {
  std::unique_ptr<WebWindow> window(new WebWindow(backend, options));
  window->build_window();
  if (auto view = window->build_view(); !view) return std::unexpected(view.error());
  backend.window_created(*window);
  if (options.visible) (void)window->show();
  return window;
}

void WebWindow::build_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, options_.title.c_str());
  gtk_window_set_resizable(window, options_.resizable);
  gtk_window_set_decorated(window, options_.decorations);
  gtk_window_set_keep_above(window, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options_.skip_taskbar);
  if (options_.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (!options_.focused) gtk_window_set_focus_on_map(window, FALSE);
  if (!options_.focusable) {
    // A window that never takes focus: the application the user works in stays active.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (backend_.trace()) g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
}

Result<void> WebWindow::build_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_start_script(content, page_info_script(options_.label));
  if (const std::string* extra = backend_.page_script(options_.label)) add_start_script(content, *extra);
  g_signal_connect(content, "script-message-with-reply-received::parlune", G_CALLBACK(on_page_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return fail("the page message handler could not be registered");
  }
  if (backend_.trace()) trace_page(content);

  // Views after the first share its web process (and so its memory) instead of starting their own.
  WebKitWebView* related = backend_.first_view();
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                      "related-view", related, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);  // the view holds it now
  view_ = WEBKIT_WEB_VIEW(view);
  backend_.remember_view(view_);
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);

  // A window that cannot be resized takes its size from its content.
  if (options_.resizable)
    gtk_window_set_default_size(GTK_WINDOW(window_), int(options_.size.width), int(options_.size.height));
  else
    gtk_widget_set_size_request(view, int(options_.size.width), int(options_.size.height));

  gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  if (options_.shown_when_painted)
    reveal_ = std::make_unique<PaintedReveal>(GTK_WINDOW(window_), view_, options_.label, backend_.trace());
  gtk_widget_show(view);
  const bool edge = options_.shadow && !options_.decorations;
  gtk_container_add(GTK_CONTAINER(window_), edge ? with_edge(view) : view);
  load_start_page();
  return {};
}

// A web process can go while it starts, on a busy machine, without WebKit telling the views it was to
// serve: their loads then never come along, and nothing else would ever load them again. A load that
// shows no progress for this long is asked for again, a few times at most.
constexpr guint kLoadStallLimitMs = 8000;
constexpr int kStalledLoadsTried = 3;

void WebWindow::load_start_page() {
  webkit_web_view_load_uri(view_, start_url().c_str());
  watch_load();
}

// Each step of the load (started, redirected, committed) sets the watch back to its full time.
void WebWindow::watch_load() {
  stop_watching_load();
  load_watch_ = g_timeout_add(kLoadStallLimitMs, on_load_stalled, this);
}

void WebWindow::stop_watching_load() {
  if (load_watch_) g_source_remove(load_watch_);
  load_watch_ = 0;
}

gboolean WebWindow::on_load_stalled(gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->load_watch_ = 0;
  if (++window->stalled_loads_ > kStalledLoadsTried) {
    log::failure("page {} did not load: it came no further within {} ms, {} times; it is left as it is",
                 window->label(), kLoadStallLimitMs, kStalledLoadsTried + 1);
    return G_SOURCE_REMOVE;
  }
  log::failure("page {} came no further in its load within {} ms; loading it again", window->label(),
               kLoadStallLimitMs);
  window->load_start_page();
  return G_SOURCE_REMOVE;
}

std::string WebWindow::start_url() const {
  if (backend_.dev_url()) return *backend_.dev_url() + options_.page;
  return fmt::format("{}/{}", kPageOrigin, options_.page);
}

WebWindow::~WebWindow() {
  backend_.window_gone(*this);
  if (!window_) return;
  GtkWidget* window = window_;
  detach();
  gtk_widget_destroy(window);
}

// Nothing of GTK or WebKit may call into this object once it lets go of its window.
void WebWindow::detach() {
  reveal_.reset();
  stop_watching_load();
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
    g_object_set_data(G_OBJECT(view_), kWindowKey, nullptr);
  }
  window_ = nullptr;
  view_ = nullptr;
}

WebWindow* WebWindow::of_view(WebKitWebView* view) {
  return view ? static_cast<WebWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
}

PageHost& WebWindow::host() const { return backend_.host(); }

// ---- the page bridge ----

gboolean WebWindow::on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->view_) return TRUE;
  auto pending = std::make_unique<PendingReply>(window->view_, value, reply);
  Trace* trace = window->backend_.trace();
  MessageText message(value);
  const std::span<char> text = message.text();
  if (trace) trace->line("call", window->label(), fmt::format("{{\"bytes\":{}}}", text.size()));
  window->host().page_message(window->label(), text,
                              [pending = std::move(pending), trace, label = window->label()](std::string reply_json) {
                                pending->answer(reply_json);
                                if (trace) trace->line("answered", label);
                              });
  return TRUE;
}

Result<void> WebWindow::deliver_event(std::string_view event, std::string_view payload_json) {
  if (auto ready = require_window(); !ready) return ready;
  const std::string script = fmt::format("window.__PARLUNE__ && window.__PARLUNE__.emit({}, {});",
                                         json_string(event), payload_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  // An event may take away the control under a pointer that stays still, and WebKit looks at what the
  // pointer is over only when it moves: the control's tooltip would stay up until then.
  if (gtk_widget_get_has_tooltip(GTK_WIDGET(view_))) look_again_under_pointer();
  return {};
}

// A motion of our own where the pointer is, which WebKit takes after the script above; it is marked
// as sent, so that pointer tracking leaves it out.
void WebWindow::look_again_under_pointer() {
  GtkWidget* view = GTK_WIDGET(view_);
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (window == nullptr || pointer == nullptr || !gtk_widget_get_has_window(view)) return;
  double x = 0;
  double y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  if (x < 0 || y < 0 || x >= gdk_window_get_width(window) || y >= gdk_window_get_height(window)) return;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.send_event = TRUE;
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  motion->motion.state = state;
  gdk_event_set_device(motion, pointer);
  gtk_widget_event(view, motion);
  gdk_event_free(motion);
}

// ---- the timeline ----

void WebWindow::trace_page(WebKitUserContentManager* content) {
  const Trace& trace = *backend_.trace();
  const std::string source = trace.page_script();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::parlune_trace", G_CALLBACK(on_trace_message), this);
  webkit_user_content_manager_register_script_message_handler(content, Trace::kHandlerName);
  if (!trace.reports_frames()) return;
  g_signal_connect(content, "script-message-received::parlune_frames", G_CALLBACK(on_frames_message), this);
  webkit_user_content_manager_register_script_message_handler(content, Trace::kFramesHandlerName);
}

void WebWindow::on_trace_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (auto* trace = window->backend_.trace())
    trace->line("text", window->label(), MessageText(webkit_javascript_result_get_js_value(result)).view());
}

void WebWindow::on_frames_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (auto* trace = window->backend_.trace())
    trace->line("frames", window->label(), MessageText(webkit_javascript_result_get_js_value(result)).view());
}

gboolean WebWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (auto* trace = window->backend_.trace()) trace->line("mapped", window->label());
  return FALSE;
}

// Every document after the first one starts afresh: whatever the page showed is gone, and the core
// hears of it.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  Trace* trace = window->backend_.trace();
  // A failed load finishes too, and so does the one that a new load cancels, after the new one began:
  // neither has loaded the page.
  if (event == WEBKIT_LOAD_FINISHED && !std::exchange(window->load_failed_, false)) {
    window->stop_watching_load();
    window->stalled_loads_ = 0;
  } else if (event != WEBKIT_LOAD_FINISHED && window->load_watch_) {
    window->watch_load();
  }
  if (event == WEBKIT_LOAD_FINISHED && trace) trace->line("loaded", window->label());
  if (event == WEBKIT_LOAD_FINISHED && window->reveal_) window->reveal_->prime();
  if (event != WEBKIT_LOAD_COMMITTED || ++window->page_commits_ == 1) return;
  if (trace) trace->line("reloaded", window->label());
  WindowEvent loaded_again(WindowEventKind::PageLoadedAgain);
  window->host().window_event(window->label(), loaded_again);
}

// A page that never loads leaves its window blank and deaf to the core: say why.
gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  static_cast<WebWindow*>(self)->load_failed_ = true;
  // A load that another load took the place of did not fail.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  log::failure("page {} failed to load {}: {}", static_cast<WebWindow*>(self)->label(), uri, error->message);
  return FALSE;
}

// A view whose web process ended shows nothing and hears nothing until it loads again, so its page is
// loaded again at once; but not over and over for a page that ends its process each time it loads.
constexpr gint64 kRestartSpacingUs = 5'000'000;

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory"
                                                                         : "it was ended";
  const gint64 now = g_get_monotonic_time();
  const bool again = window->last_restart_us_ == 0 || now - window->last_restart_us_ >= kRestartSpacingUs;
  log::failure("page {} lost its web process: {}{}", window->label(), why,
             again ? "; loading it again" : "; it ended again within 5 s, so it is left as it is");
  if (!again) return;
  window->last_restart_us_ = now;
  window->load_start_page();
}

// Only the application's own pages may load; new windows are never opened.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && window->host().navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The web view's own menu offers Back, Forward, Stop and Reload, and a reload loses what the page
// showed. Only an editable field keeps a menu, with its cut, copy and paste.
gboolean WebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  Trace* trace = window->backend_.trace();
  if (!webkit_hit_test_result_context_is_editable(hit)) {
    if (trace) trace->line("menu", window->label(), "none");
    return TRUE;  // no menu at all
  }
  std::vector<WebKitContextMenuItem*> others;
  std::string kept;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT: kept += " cut"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY: kept += " copy"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE: kept += " paste"; break;
      default: others.push_back(entry);
    }
  }
  for (WebKitContextMenuItem* entry : others) webkit_context_menu_remove(menu, entry);
  if (trace) trace->line("menu", window->label(), kept.empty() ? "none" : kept.substr(1));
  return kept.empty() ? TRUE : FALSE;
}

// ---- window events ----

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event(WindowEventKind::CloseRequested);
  window->host().window_event(window->label(), event);
  // TRUE keeps the window; otherwise GTK destroys it.
  return event.close_prevented() ? TRUE : FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event(WindowEventKind::Focused);
  window->host().window_event(window->label(), event);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event(WindowEventKind::Unfocused);
  window->host().window_event(window->label(), event);
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->backend_.window_gone(*window);
  window->detach();
}

// ---- operations ----

Result<void> WebWindow::require_window() const {
  if (!window_ || !view_) return fail(fmt::format("the window {} has been closed", options_.label));
  return {};
}

Result<void> WebWindow::show() {
  if (auto ready = require_window(); !ready) return ready;
  if (reveal_ && (reveal_->priming() || !gtk_widget_get_visible(window_))) {
    reveal_->begin();
  } else if (options_.focusable && options_.focused) {
    // Presenting activates the window; a window that must not take focus is only mapped.
    gtk_window_present(GTK_WINDOW(window_));
  } else {
    gtk_widget_show(window_);
  }
  if (auto* trace = backend_.trace()) trace->line("shown", options_.label);
  return {};
}

Result<void> WebWindow::hide() {
  if (auto ready = require_window(); !ready) return ready;
  if (reveal_) reveal_->cancel();
  const bool was_shown = gtk_widget_get_visible(window_);
  gtk_widget_hide(window_);
  if (auto* trace = backend_.trace()) trace->line("hidden", options_.label);
  if (was_shown) {
    WindowEvent hidden(WindowEventKind::Hidden);
    host().window_event(label(), hidden);
  }
  return {};
}

Result<void> WebWindow::unminimize() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> WebWindow::set_focus() {
  if (auto ready = require_window(); !ready) return ready;
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Result<void> WebWindow::set_position(LogicalPosition position) {
  if (auto ready = require_window(); !ready) return ready;
  gtk_window_move(GTK_WINDOW(window_), int(position.x), int(position.y));
  return {};
}

Result<void> WebWindow::set_always_on_top(bool on_top) {
  if (auto ready = require_window(); !ready) return ready;
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
  return {};
}

gboolean WebWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->pressed_button_ = event->button;
  window->pressed_time_ = event->time;
  return FALSE;
}

Result<void> WebWindow::start_dragging() {
  if (auto ready = require_window(); !ready) return ready;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // A hidden window keeps its GdkWindow once it was shown, but GTK cannot drag it.
  if (!gdk_window || !gtk_widget_get_mapped(window_))
    return fail(fmt::format("the window {} is not shown", options_.label));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  double x = 0;
  double y = 0;
  gdk_window_get_device_position_double(gdk_get_default_root_window(), pointer, &x, &y, nullptr);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), pressed_button_ ? int(pressed_button_) : 1, int(x), int(y),
                             pressed_time_);
  return {};
}

Result<bool> WebWindow::is_visible() {
  if (auto ready = require_window(); !ready) return std::unexpected(ready.error());
  if (reveal_ && reveal_->priming()) return false;  // mapped unseen only for its page's first frames
  return gtk_widget_get_visible(window_) != FALSE;
}

Result<double> WebWindow::scale_factor() {
  if (auto ready = require_window(); !ready) return std::unexpected(ready.error());
  return double(gtk_widget_get_scale_factor(window_));
}

// The frame's rectangle, decorations included, in logical units.
static GdkRectangle frame_of(GtkWindow* window) {
  GdkRectangle frame{0, 0, 0, 0};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk_window, &frame);
    return frame;
  }
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

Result<PhysicalPosition> WebWindow::outer_position() {
  if (auto ready = require_window(); !ready) return std::unexpected(ready.error());
  GdkRectangle frame = frame_of(GTK_WINDOW(window_));
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

Result<PhysicalSize> WebWindow::outer_size() {
  if (auto ready = require_window(); !ready) return std::unexpected(ready.error());
  const GdkRectangle frame = frame_of(GTK_WINDOW(window_));
  const int scale = gtk_widget_get_scale_factor(window_);
  return PhysicalSize{std::uint32_t(frame.width * scale), std::uint32_t(frame.height * scale)};
}

// ---- pointer tracking ----

Result<void> WebWindow::track_pointer(PointerHandler handler) {
  if (auto ready = require_window(); !ready) return ready;
  pointer_handler_ = std::move(handler);
  if (pointer_signals_connected_) return {};
  pointer_signals_connected_ = true;
  GtkWidget* view = GTK_WIDGET(view_);
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(view, "enter-notify-event", G_CALLBACK(on_pointer_crossing), this);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_pointer_crossing), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_pointer_motion), this);
  return {};
}

gboolean WebWindow::on_pointer_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  // Crossing into or out of a child window of the view is not leaving the view.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  static_cast<WebWindow*>(self)->report_pointer(reinterpret_cast<GdkEvent*>(event), event->type == GDK_LEAVE_NOTIFY);
  return FALSE;
}

gboolean WebWindow::on_pointer_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  if (event->send_event) return FALSE;  // our own, see look_again_under_pointer
  static_cast<WebWindow*>(self)->report_pointer(reinterpret_cast<GdkEvent*>(event), false);
  return FALSE;
}

void WebWindow::report_pointer(GdkEvent* event, bool left) {
  if (!pointer_handler_ || !view_) return;
  // Copied: the handler may replace itself while it runs.
  PointerHandler handler = pointer_handler_;
  if (left) {
    handler(std::nullopt);
    return;
  }
  // Measured from the view's own top-left, whichever GDK window the event arrived on. The event's
  // root coordinates are not used: GTK's synthesised crossing events do not always carry them.
  double x = 0;
  double y = 0;
  GdkWindow* event_window = gdk_event_get_window(event);
  if (!event_window || !gdk_event_get_coords(event, &x, &y)) return;
  int event_x = 0;
  int event_y = 0;
  gdk_window_get_origin(event_window, &event_x, &event_y);
  GtkWidget* view = GTK_WIDGET(view_);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(view), &origin_x, &origin_y);
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    origin_x += allocation.x;
    origin_y += allocation.y;
  }
  handler(LogicalPosition{event_x + x - origin_x, event_y + y - origin_y});
}

}  // namespace parlune::shell::gtk

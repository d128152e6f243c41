/*
 * Runs the shell without a desktop: windows, trays and system facilities only record what is asked
 * of them and answer from scripted state. The backend keeps window, tray, monitor and listing
 * state under mutex_. Each facility object holds a reference to the backend and reaches its script
 * through with_clipboard, with_system, with_editor, with_input or with_front. A task queue under
 * queue_mutex_ plays the main loop: post queues work, run_loop or pump runs it, and
 * on_main_and_wait runs work there and blocks until it is done. The driving methods use that queue
 * to hand page messages, close requests, pointer moves, menu clicks and shortcuts to the attached
 * host, and the getters return copies of what was recorded.
 */
#include "parlune/shell/headless.hpp"

#include <chrono>

#include <fmt/format.h>

#include "parlune/shell/base64.hpp"
#include "parlune/shell/log.hpp"

namespace parlune::shell {

// ---- windows and trays ----

class HeadlessBackend::Window final : public WindowBackend {
 public:
  // A Window holds only its label; its state is the owner's windows_ entry, looked up on every
  // call, so that entry must exist for as long as the object does.
  Window(HeadlessBackend& owner, std::string label) : owner_(owner), label_(std::move(label)) {}

  // show_calls counts every call, even on a window already shown; focus follows only for a
  // focusable window.
  Result<void> show() override {
    return change([](HeadlessWindowState& w) {
      w.visible = true;
      w.show_calls++;
      if (w.options.focusable) w.focused = true;
    });
  }
  // The Hidden event goes out only when the window was shown before, so hiding twice reports once.
  // It is sent after change has released mutex_, so the host's handler runs without the backend's
  // lock held.
  Result<void> hide() override {
    bool was_shown = false;
    auto hidden = change([&](HeadlessWindowState& w) {
      was_shown = w.visible;
      w.visible = false;
      w.focused = false;
    });
    if (hidden && was_shown) {
      WindowEvent event(WindowEventKind::Hidden);
      owner_.host_->window_event(label_, event);
    }
    return hidden;
  }
  Result<void> unminimize() override {
    return change([](HeadlessWindowState& w) {
      w.minimized = false;
      w.unminimize_calls++;
    });
  }
  Result<void> set_focus() override {
    return change([](HeadlessWindowState& w) {
      w.focus_calls++;
      if (w.options.focusable) w.focused = true;
    });
  }
  Result<void> set_position(LogicalPosition position) override {
    return change([position](HeadlessWindowState& w) { w.position = position; });
  }
  Result<void> set_always_on_top(bool on_top) override {
    return change([on_top](HeadlessWindowState& w) { w.always_on_top = on_top; });
  }
  Result<void> start_dragging() override {
    // Fails only when the visibility could be read and is false; the drag itself is just counted.
    if (auto visible = is_visible(); visible && !*visible) return fail(fmt::format("the window {} is not shown", label_));
    return change([](HeadlessWindowState& w) { w.drag_calls++; });
  }
  Result<bool> is_visible() override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.windows_.at(label_).visible;
  }
  Result<PhysicalPosition> outer_position() override {
    std::lock_guard lock(owner_.mutex_);
    const auto& w = owner_.windows_.at(label_);
    // The scale factor is fixed at 1.0, so the logical position is cast straight to physical
    // pixels, dropping any fraction.
    return PhysicalPosition{static_cast<std::int32_t>(w.position.x), static_cast<std::int32_t>(w.position.y)};
  }
  Result<PhysicalSize> outer_size() override {
    std::lock_guard lock(owner_.mutex_);
    const auto& w = owner_.windows_.at(label_);
    // The size is the one asked for at creation; nothing here changes it.
    return PhysicalSize{static_cast<std::uint32_t>(w.options.size.width), static_cast<std::uint32_t>(w.options.size.height)};
  }
  Result<double> scale_factor() override { return 1.0; }
  Result<void> track_pointer(PointerHandler handler) override {
    std::lock_guard lock(owner_.mutex_);
    // One handler per label; a second call replaces the first, and move_pointer is what calls it.
    owner_.pointer_handlers_[label_] = std::move(handler);
    return {};
  }
  Result<void> deliver_event(std::string_view event, std::string_view payload) override {
    // Events are kept in the order delivered, each with its payload.
    return change([&](HeadlessWindowState& w) { w.delivered.emplace_back(event, payload); });
  }

 private:
  // Looks the state up with at(), which throws std::out_of_range for a label with no entry. The
  // change itself cannot fail, so every caller answers success.
  template <class F>
  Result<void> change(F&& f) {
    std::lock_guard lock(owner_.mutex_);
    f(owner_.windows_.at(label_));
    return {};
  }

  HeadlessBackend& owner_;
  std::string label_;
};

class HeadlessBackend::Tray final : public TrayBackend {
 public:
  Tray(HeadlessBackend& owner, std::string id) : owner_(owner), id_(std::move(id)) {}

  // The current menu is replaced and also appended to menus, which create_tray starts with the
  // initial menu, so menus holds every menu in order.
  Result<void> set_menu(const Menu& menu) override {
    return change([&](HeadlessTrayState& t) {
      t.options.menu = menu;
      t.menus.push_back(menu);
    });
  }
  Result<void> set_icon(const Image& icon) override {
    return change([&](HeadlessTrayState& t) { t.options.icon = icon; });
  }
  Result<void> set_icon_symbolic(bool symbolic) override {
    return change([&](HeadlessTrayState& t) { t.options.icon_is_symbolic = symbolic; });
  }
  Result<void> set_tooltip(const std::optional<std::string>& tooltip) override {
    return change([&](HeadlessTrayState& t) { t.options.tooltip = tooltip; });
  }

 private:
  template <class F>
  Result<void> change(F&& f) {
    std::lock_guard lock(owner_.mutex_);
    f(owner_.trays_.at(id_));
    return {};
  }

  HeadlessBackend& owner_;
  std::string id_;
};

// ---- facilities, each a thin view over its script ----

namespace {

class ScriptedClipboard final : public Clipboard {
 public:
  explicit ScriptedClipboard(HeadlessBackend& owner) : owner_(owner) {}

  // These names are both target and format name in save, and restore uses them to tell text and
  // HTML apart from other formats.
  static constexpr const char* kTextTarget = "UTF8_STRING";
  static constexpr const char* kHtmlTarget = "text/html";

  Result<std::string> read_text() override {
    return owner_.with_clipboard([](auto& c) -> Result<std::string> {
      // A scripted read error wins even when text is present.
      if (c.read_error) return fail(*c.read_error);
      if (!c.text) return fail("the clipboard holds no text");
      return *c.text;
    });
  }
  Result<void> write_text(std::string text) override {
    return replace([&](auto& c) { c.text = std::move(text); });
  }
  // The alternative text becomes the plain text, so read_text answers it after an HTML write.
  Result<void> write_html(std::string_view html, std::string_view alt_text) override {
    return replace([&](auto& c) {
      c.text = std::string(alt_text);
      c.html = std::string(html);
    });
  }
  // Clearing is a replace with nothing put back: it still fails on a scripted write error and
  // still raises change_count.
  Result<void> clear() override {
    return replace([](auto&) {});
  }
  Result<ClipboardContents> save() override {
    return owner_.with_clipboard([](auto& c) -> Result<ClipboardContents> {
      if (c.read_error) return fail(*c.read_error);
      ClipboardContents contents;
      // Formats come out as text, then HTML, then the other formats in map order.
      if (c.text) contents.formats.push_back({kTextTarget, kTextTarget, *c.text});
      if (c.html) contents.formats.push_back({kHtmlTarget, kHtmlTarget, *c.html});
      for (const auto& [target, data] : c.other_formats) contents.formats.push_back({target, target, data});
      return contents;
    });
  }
  Result<void> restore(const ClipboardContents& contents) override {
    // Going through replace, the earlier contents are dropped first. A target other than the text
    // and HTML names lands in other_formats, and for a repeated target the later format wins.
    return replace([&](auto& c) {
      for (const auto& format : contents.formats) {
        if (format.target == kTextTarget) c.text = format.data;
        else if (format.target == kHtmlTarget) c.html = format.data;
        else c.other_formats[format.target] = format.data;
      }
    });
  }
  std::uint64_t change_count() override {
    return owner_.with_clipboard([](auto& c) { return c.change_count; });
  }
  Result<std::string> read_primary() override {
    return owner_.with_clipboard([](auto& c) -> Result<std::string> {
      // Unlike read_text, no scripted read error applies here.
      if (!c.primary) return fail("the primary selection holds no text");
      return *c.primary;
    });
  }
  Result<void> write_primary(std::string text) override { return set_primary(std::move(text)); }
  Result<void> clear_primary() override { return set_primary(std::nullopt); }
  std::uint64_t served_count() override {
    return owner_.with_clipboard([](auto& c) { return c.served_count; });
  }

 private:
  // A new owner: the earlier contents go, `fill` puts the new ones.
  template <class Fill>
  Result<void> replace(Fill fill) {
    return owner_.with_clipboard([&](auto& c) -> Result<void> {
      // The write error is checked before anything is cleared, so a failed write leaves the
      // earlier contents untouched.
      if (c.write_error) return fail(*c.write_error);
      c.text.reset();
      c.html.reset();
      c.other_formats.clear();
      // A successful write also drops a scripted read error, so reads work again afterwards.
      c.read_error.reset();
      fill(c);
      // Counted after fill, once per successful write; change_count reports this number.
      c.change_count++;
      return {};
    });
  }
  Result<void> set_primary(std::optional<std::string> text) {
    return owner_.with_clipboard([&](auto& c) -> Result<void> {
      if (c.write_error) return fail(*c.write_error);
      c.primary = std::move(text);
      // After this process writes or clears the primary selection, primary_owner is empty, so
      // owns_primary answers false for every window.
      c.primary_owner.reset();
      return {};
    });
  }
  HeadlessBackend& owner_;
};

class ScriptedOpener final : public Opener {
 public:
  ScriptedOpener(HeadlessBackend& owner, std::vector<std::string> scope) : owner_(owner), scope_(std::move(scope)) {}

  Result<void> open_url(std::string_view url) override {
    // The scope check comes before the script, so an out-of-scope URL fails even without an opener
    // error and is never recorded in opened_urls.
    if (!url_in_scope(url, scope_)) return fail(fmt::format("the URL {} is not allowed by the opener's scope", url));
    return owner_.with_system([&](auto& s) -> Result<void> {
      if (s.opener_error) return fail(*s.opener_error);
      s.opened_urls.emplace_back(url);
      return {};
    });
  }

 private:
  HeadlessBackend& owner_;
  std::vector<std::string> scope_;
};

class ScriptedPermissions final : public Permissions {
 public:
  explicit ScriptedPermissions(HeadlessBackend& owner) : owner_(owner) {}
  bool accessibility_trusted() override {
    return owner_.with_system([](auto& s) { return s.accessibility_trusted; });
  }
  // Asking changes nothing; it answers the scripted trust as it stands.
  bool request_accessibility() override { return accessibility_trusted(); }
  bool can_change() const override {
    return owner_.with_system([](auto& s) { return s.accessibility_can_change; });
  }

 private:
  HeadlessBackend& owner_;
};

class ScriptedLoginItem final : public LoginItem {
 public:
  explicit ScriptedLoginItem(HeadlessBackend& owner) : owner_(owner) {}
  Result<void> enable() override { return set(true); }
  Result<void> disable() override { return set(false); }
  Result<bool> is_enabled() override {
    return owner_.with_system([](auto& s) -> Result<bool> {
      // A scripted error blocks reads as well as enable and disable.
      if (s.login_item_error) return fail(*s.login_item_error);
      return s.login_item_enabled;
    });
  }

 private:
  Result<void> set(bool enabled) {
    return owner_.with_system([enabled](auto& s) -> Result<void> {
      if (s.login_item_error) return fail(*s.login_item_error);
      s.login_item_enabled = enabled;
      return {};
    });
  }
  HeadlessBackend& owner_;
};

class ScriptedShortcuts final : public GlobalShortcut {
 public:
  explicit ScriptedShortcuts(HeadlessBackend& owner) : owner_(owner) {}
  Result<void> register_chord(Chord chord) override {
    return owner_.with_system([chord](auto& s) -> Result<void> {
      // Only chords listed as held elsewhere fail. Registering the same chord twice succeeds,
      // since chords_registered is a set.
      if (s.chords_held_elsewhere.contains(chord.id()))
        return fail("the key combination is already grabbed by another client");
      s.chords_registered.insert(chord.id());
      return {};
    });
  }
  Result<void> unregister_chord(Chord chord) override {
    return owner_.with_system([chord](auto& s) -> Result<void> {
      // Removing a chord that was never registered also succeeds.
      s.chords_registered.erase(chord.id());
      return {};
    });
  }
  bool is_registered(Chord chord) override {
    return owner_.with_system([chord](auto& s) { return s.chords_registered.contains(chord.id()); });
  }

 private:
  HeadlessBackend& owner_;
};

class ScriptedCredentials final : public CredentialStore {
 public:
  explicit ScriptedCredentials(HeadlessBackend& owner) : owner_(owner) {}
  Result<std::optional<std::string>> get(std::string_view key) override {
    return owner_.with_system([&](auto& s) -> Result<std::optional<std::string>> {
      if (s.credentials_error) return fail(*s.credentials_error);
      auto found = s.secrets.find(std::string(key));
      // A missing key is a success with no secret, while a scripted error is a failure.
      if (found == s.secrets.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    });
  }
  Result<void> set(std::string_view key, std::string_view secret) override {
    return owner_.with_system([&](auto& s) -> Result<void> {
      if (s.credentials_error) return fail(*s.credentials_error);
      s.secrets[std::string(key)] = std::string(secret);
      return {};
    });
  }
  Result<void> remove(std::string_view key) override {
    return owner_.with_system([&](auto& s) -> Result<void> {
      if (s.credentials_error) return fail(*s.credentials_error);
      s.secrets.erase(std::string(key));
      return {};
    });
  }

 private:
  HeadlessBackend& owner_;
};

class ScriptedEditor final : public EditorControl {
 public:
  explicit ScriptedEditor(HeadlessBackend& owner) : owner_(owner) {}
  Result<std::optional<EditingMode>> mode(const FrontWindow& window, std::chrono::milliseconds) override {
    // The time limit is not used; the answer comes from the script at once.
    return owner_.with_editor([&](auto& e) { return mode_of(e, window); });
  }
  Result<std::optional<EditingMode>> paste(const FrontWindow& window, std::chrono::milliseconds) override {
    return owner_.with_editor([&](auto& e) {
      auto mode = mode_of(e, window);
      // A paste is recorded only when the mode was read and is known and not Other. The mode is
      // answered either way, as the desktop version reports the mode it saw.
      if (mode && *mode && **mode != EditingMode::Other) e.pasted.push_back(window.id);
      return mode;
    });
  }

 private:
  static Result<std::optional<EditingMode>> mode_of(const HeadlessBackend::EditorScript& e, const FrontWindow& window) {
    // A scripted error is reported as a timeout. A window absent from modes answers success with
    // no mode, which is distinct from that failure.
    if (e.error) return fail(*e.error, ErrorKind::TimedOut);
    auto found = e.modes.find(window.id);
    if (found == e.modes.end()) return std::optional<EditingMode>();
    return std::optional(found->second);
  }
  HeadlessBackend& owner_;
};

class RecordingInput final : public InputSimulator {
 public:
  explicit RecordingInput(HeadlessBackend& owner) : owner_(owner) {}
  ~RecordingInput() override {
    // Like the real simulator, release whatever is still held.
    for (Key key : held_) (void)record(key, Direction::Release);
  }
  Result<void> key(Key key, Direction direction) override {
    // As on the desktop: a letter goes out only with a Control of its own held.
    if ((key == Key::LetterC || key == Key::LetterV) && direction != Direction::Release && !held_.contains(Key::Primary))
      return fail("a letter is only sent with Control held");
    // A direction other than Press and Release is recorded without changing held_.
    if (direction == Direction::Press) held_.insert(key);
    if (direction == Direction::Release) held_.erase(key);
    return record(key, direction);
  }
  std::uint32_t modifier_state() override {
    return owner_.with_input([](auto& i) {
      // Every read is counted, so a script can check how often modifiers were asked for.
      ++i.modifier_reads;
      return i.modifiers;
    });
  }
  Result<LogicalPosition> pointer_position() override {
    return owner_.with_input([](auto& i) { return i.pointer; });
  }

 private:
  Result<void> record(Key key, Direction direction) {
    return owner_.with_input([&](auto& i) -> Result<void> {
      i.keys.emplace_back(key, direction);
      return {};
    });
  }
  HeadlessBackend& owner_;
  std::set<Key> held_;
};

class ScriptedFrontApp final : public FrontApp {
 public:
  explicit ScriptedFrontApp(HeadlessBackend& owner) : owner_(owner) {}
  std::optional<FrontWindow> front_window() override {
    return owner_.with_front([](auto& f) { return f.front; });
  }
  Result<void> activate(const FrontWindow& window) override {
    bool deferred = false;
    auto activated = owner_.with_front([&](auto& f) -> Result<void> {
      // Only windows listed in open can be activated; a failed activation is not recorded.
      if (!f.open.contains(window.id)) return fail("the window is gone");
      f.activated.push_back(window.id);
      deferred = f.activation_deferred;
      // With activation deferred, the activation is recorded but the front window stays as it was
      // and no listener is told.
      if (!deferred) f.front = window;
      return {};
    });
    // The listener is told after with_front has returned, outside the front script's access.
    if (activated && !deferred) tell_change();
    return activated;
  }
  void on_front_change(std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    // A single listener; a new one replaces the old.
    changed_ = std::move(changed);
  }
  // On the main thread.
  void tell_change() {
    // The listener is copied under mutex_ and called after releasing it. mutex_ is a plain
    // std::mutex, so a listener that calls on_front_change would otherwise deadlock.
    std::function<void()> changed;
    {
      std::lock_guard lock(mutex_);
      changed = changed_;
    }
    if (changed) changed();
  }
  bool owns_primary(const FrontWindow& window) override {
    // Ownership comes from the clipboard script's primary_owner, which set_primary empties.
    return owner_.with_clipboard([&](auto& c) { return c.primary_owner == window.id; });
  }

 private:
  HeadlessBackend& owner_;
  std::mutex mutex_;  // guards the listener
  std::function<void()> changed_;
};

}  // namespace

class HeadlessBackend::Facilities {
 public:
  // Holds the one ScriptedFrontApp that front_app returns by reference, so every caller shares its
  // listener, and bring_to_front can tell it of a change. The other facilities are made anew by
  // each make_ call.
  explicit Facilities(HeadlessBackend& owner) : front(owner) {}
  ScriptedFrontApp front;
};

// ---- the back end ----

HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()), facilities_(std::make_shared<Facilities>(*this)) {
  // A 1920×1080 monitor whose work area is 40 pixels shorter; create_window centres windows in the
  // work area of the first monitor.
  monitors_.push_back(Monitor{"headless-0", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0, true});
}

HeadlessBackend::~HeadlessBackend() = default;

// The host is only pointed to. Every method that delivers an event or message dereferences host_,
// so attach must come before them.
void HeadlessBackend::attach(PageHost& host, const Context&) { host_ = &host; }

int HeadlessBackend::run_loop(std::move_only_function<void()> on_start) {
  {
    std::lock_guard lock(queue_mutex_);
    // The thread that runs the loop becomes the main thread, replacing the constructing one.
    main_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  // on_start and each task run without queue_mutex_ held, so they may post more work or call
  // exit_loop.
  on_start();
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      // Wakes when work is queued or an exit code is set.
      queue_ready_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
      // Work queued before the exit still runs before the loop ends.
      if (exit_code_ && queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  std::lock_guard lock(queue_mutex_);
  running_ = false;
  // After this, post refuses work and loop_running is false, so wait_for on the main thread falls
  // back to pumping.
  ended_ = true;
  // The loop breaks only once exit_code_ is set, so this always holds a value.
  return *exit_code_;
}

void HeadlessBackend::exit_loop(int code) {
  std::lock_guard lock(queue_mutex_);
  // The first code wins: exit_loop(1) then exit_loop(2) ends the loop with 1. Called before
  // run_loop, it makes run_loop stop as soon as the queued work is done.
  if (!exit_code_) exit_code_ = code;
  queue_ready_.notify_all();
}

bool HeadlessBackend::post(std::move_only_function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  // Work posted before run_loop starts is kept; only after run_loop has returned is it refused
  // with false.
  if (ended_) return false;
  queue_.push_back(std::move(task));
  queue_ready_.notify_all();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(queue_mutex_);
  // Read under the lock because run_loop may change main_thread_ from another thread.
  return std::this_thread::get_id() == main_thread_;
}

bool HeadlessBackend::loop_running() const {
  std::lock_guard lock(queue_mutex_);
  return running_;
}

void HeadlessBackend::pump() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      // Runs until the queue is empty, including tasks posted by the tasks it runs; it ignores any
      // exit code.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void HeadlessBackend::on_main_and_wait(std::move_only_function<void()> task) {
  // On the main thread the task runs inline, since waiting for a queued task there would wait on
  // itself.
  if (is_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // The task and done are captured by reference, which holds because this call blocks until the
  // task has run. Something must be running the queue on the main thread, such as run_loop or
  // pump, or this call blocks.
  post([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

Result<std::unique_ptr<WindowBackend>> HeadlessBackend::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // A scripted failure for the label is checked first and stores nothing.
  if (auto failure = window_failures_.find(options.label); failure != window_failures_.end())
    return fail(failure->second);
  HeadlessWindowState state;
  state.options = options;
  state.visible = options.visible;
  state.always_on_top = options.always_on_top;
  if (options.centered) {
    const auto& area = monitors_.front().work_area;
    // Example: in the 1920×1040 work area at the origin, an 800×600 window is placed at (560,
    // 220). A window that is not centred keeps the default position.
    state.position = {area.position.x + (area.size.width - options.size.width) / 2,
                      area.position.y + (area.size.height - options.size.height) / 2};
  }
  // Creating a label again replaces its earlier state.
  windows_[options.label] = std::move(state);
  return std::make_unique<Window>(*this, options.label);
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

Result<void> HeadlessBackend::set_main_window_listing(MainWindowListing listing) {
  std::lock_guard lock(mutex_);
  // Every listing is kept in order, not just the latest.
  listings_.push_back(listing);
  return {};
}

Result<std::unique_ptr<TrayBackend>> HeadlessBackend::create_tray(const TrayOptions& options) {
  std::lock_guard lock(mutex_);
  // One scripted failure applies to every tray id.
  if (tray_failure_) return fail(*tray_failure_);
  trays_[options.id] = HeadlessTrayState{options, {options.menu}};
  return std::make_unique<Tray>(*this, options.id);
}

Result<std::shared_ptr<Clipboard>> HeadlessBackend::make_clipboard() {
  // Each make_ call builds a new facility holding a reference to this backend, so none may outlive
  // it.
  return std::make_shared<ScriptedClipboard>(*this);
}
Result<std::shared_ptr<Opener>> HeadlessBackend::make_opener(std::vector<std::string> scope) {
  return std::make_shared<ScriptedOpener>(*this, std::move(scope));
}
Result<std::shared_ptr<Permissions>> HeadlessBackend::make_permissions() {
  return std::make_shared<ScriptedPermissions>(*this);
}
Result<std::shared_ptr<LoginItem>> HeadlessBackend::make_login_item(const LoginItemSettings&) {
  return std::make_shared<ScriptedLoginItem>(*this);
}
Result<std::shared_ptr<GlobalShortcut>> HeadlessBackend::make_global_shortcut() {
  return std::make_shared<ScriptedShortcuts>(*this);
}
Result<std::shared_ptr<CredentialStore>> HeadlessBackend::make_credential_store() {
  return std::make_shared<ScriptedCredentials>(*this);
}
Result<std::shared_ptr<EditorControl>> HeadlessBackend::make_editor_control() {
  return std::make_shared<ScriptedEditor>(*this);
}

Result<std::unique_ptr<InputSimulator>> HeadlessBackend::create_input_simulator() {
  // The script is read within with_input and copied out, so the simulator is built after that
  // access ends.
  auto [fails, message] = with_input([](auto& i) { return std::pair(i.creation_fails, i.creation_error); });
  if (fails) return fail(message);
  return std::make_unique<RecordingInput>(*this);
}

FrontApp& HeadlessBackend::front_app() { return facilities_->front; }

Result<std::string> HeadlessBackend::executable_path() {
  return with_system([](auto& s) { return s.executable; });
}

Result<void> HeadlessBackend::exec_self(const std::string& executable) {
  std::lock_guard lock(mutex_);
  if (system_.relaunch_error) return fail(*system_.relaunch_error);
  // A relaunch hides every window directly, without Hidden events; a scripted error leaves them
  // shown.
  system_.relaunched.push_back(executable);
  for (auto& [label, window] : windows_) window.visible = false;
  return {};
}

Result<InstanceClaim> HeadlessBackend::claim_instance(const std::string& identifier,
                                                     std::function<void()> on_second_start) {
  std::lock_guard lock(mutex_);
  // When another instance is scripted as running, the identifier is recorded and on_second_start
  // is dropped. Otherwise it is kept for start_second_instance, replacing any earlier one.
  if (system_.instance_running) {
    system_.handed_over.push_back(identifier);
    return InstanceClaim::HandedOver;
  }
  second_start_ = std::move(on_second_start);
  return InstanceClaim::Claimed;
}

void HeadlessBackend::note_emit(const EmitRecord& record) {
  std::lock_guard lock(mutex_);
  emitted_.push_back(record);
}

// ---- driving ----

PageAnswer HeadlessBackend::wait_for(std::future<std::string> answer) {
  using namespace std::chrono_literals;
  // On the main thread with no loop running, nothing else would run the posted work. The answer is
  // therefore polled every millisecond while this thread pumps the queue itself, for up to 10
  // seconds.
  if (!loop_running() && is_main_thread()) {
    // No loop: do the main thread's work here until the answer arrives (task commands answer later).
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (pump(); answer.wait_for(1ms) != std::future_status::ready; pump()) {
      if (std::chrono::steady_clock::now() > deadline) return PageAnswer{false, {}, "no answer within 10 s"};
    }
  } else if (answer.wait_for(10s) != std::future_status::ready) {
    return PageAnswer{false, {}, "no answer within 10 s"};
  }
  Json reply = Json::parse(answer.get());
  // {"ok":3} gives success with 3. Any reply without "ok" is read as a failure whose "err" must be
  // a string.
  if (reply.contains("ok")) return PageAnswer{true, reply["ok"], {}};
  return PageAnswer{false, {}, reply["err"].get<std::string>()};
}

PageAnswer HeadlessBackend::post_raw(std::string_view label, std::string message) {
  // The promise is shared with the reply callback, which the host may call after this function's
  // locals are gone.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  post([this, label = std::string(label), message = std::move(message), answer]() mutable {
    host_->page_message(label, message, [answer](std::string reply) { answer->set_value(std::move(reply)); });
  });
  return wait_for(std::move(future));
}

PageAnswer HeadlessBackend::call(std::string_view label, std::string_view command, std::string_view args_json) {
  // The command is escaped as a JSON string while args_json is pasted in as is, so it must be
  // valid JSON: call("main", "greet", R"({"n":1})") sends {"cmd":"greet","args":{"n":1}}.
  return post_raw(label, fmt::format(R"({{"cmd":{},"args":{}}})", Json(command).dump(), args_json));
}

PageAnswer HeadlessBackend::call_bytes(std::string_view label, std::string_view command, const Bytes& body) {
  // The body travels base64-encoded in "bytes", which needs no JSON escaping.
  const std::string encoded = encode_base64(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  return post_raw(label, fmt::format(R"({{"cmd":{},"bytes":"{}"}})", Json(command).dump(), encoded));
}

Result<ServedPage> HeadlessBackend::load_page(std::string_view label, std::string_view path) {
  // The starting failure is always overwritten: on_main_and_wait returns only after the task has
  // run.
  Result<ServedPage> served = fail("not served");
  on_main_and_wait([&] { served = host_->serve_page(label, path); });
  return served;
}

void HeadlessBackend::listen(std::string_view label, std::string_view event) {
  auto answer = call(label, "plugin:event|listen", Json{{"event", event}}.dump());
  // A failed subscription is only logged; the caller is not told.
  if (!answer.ok) log::failure("headless listen failed: {}", answer.error);
}

void HeadlessBackend::request_close(std::string_view label) {
  on_main_and_wait([this, label = std::string(label)] {
    WindowEvent event(WindowEventKind::CloseRequested);
    host_->window_event(label, event);
    // When the host prevents the close, the window stays as it was. Otherwise it is marked hidden
    // directly, without a Hidden event, and an unknown label is ignored.
    if (event.close_prevented()) return;
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.visible = false;
  });
}

void HeadlessBackend::load_page_again(std::string_view label) {
  on_main_and_wait([this, label = std::string(label)] {
    WindowEvent event(WindowEventKind::PageLoadedAgain);
    host_->window_event(label, event);
  });
}

void HeadlessBackend::bring_to_front(std::optional<FrontWindow> window) {
  // Sets the front window even if it is not listed in open, unlike activate, and then tells the
  // listener on the main thread.
  with_front([&](auto& f) { f.front = std::move(window); });
  on_main_and_wait([this] { facilities_->front.tell_change(); });
}

void HeadlessBackend::move_pointer(std::string_view label, std::optional<LogicalPosition> position) {
  on_main_and_wait([this, label = std::string(label), position] {
    PointerHandler handler;
    {
      std::lock_guard lock(mutex_);
      // The handler is copied under mutex_ and called after it is released, so the handler may
      // call the window's methods, which take mutex_ again.
      if (auto found = pointer_handlers_.find(label); found != pointer_handlers_.end()) handler = found->second;
    }
    if (handler) handler(position);
  });
}

void HeadlessBackend::click_menu_item(std::string_view id) {
  on_main_and_wait([this, id = std::string(id)] { host_->menu_event(MenuEvent{id}); });
}

void HeadlessBackend::press_chord(Chord chord, ShortcutState state) {
  on_main_and_wait([this, chord, state] { host_->shortcut_event(chord, state); });
}

void HeadlessBackend::start_second_instance() {
  std::function<void()> second_start;
  {
    std::lock_guard lock(mutex_);
    second_start = second_start_;
  }
  // Does nothing when no instance was claimed.
  if (second_start) on_main_and_wait(std::move(second_start));
}

std::vector<EmitRecord> HeadlessBackend::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<HeadlessWindowState> HeadlessBackend::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

std::optional<HeadlessTrayState> HeadlessBackend::tray_state(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return std::nullopt;
  return found->second;
}

std::vector<MainWindowListing> HeadlessBackend::listings_set() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  // Affects later monitors answers and the centring of windows created afterwards.
  monitors_ = std::move(monitors);
}

void HeadlessBackend::fail_window_creation(std::string label, std::string message) {
  std::lock_guard lock(mutex_);
  // Applies to every later create_window with this label.
  window_failures_[std::move(label)] = std::move(message);
}

void HeadlessBackend::fail_tray_creation(std::string message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

}  // namespace parlune::shell

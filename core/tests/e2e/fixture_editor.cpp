// The application the end-to-end test selects text in: a GTK window titled "Parlune fixture editor"
// with one text view.
//
//   parlune_e2e_fixture_editor <text-file> <copy-file> <text> [<selection-start> <selection-end>]
//
// It creates <text-file>.ready once its window is the active one with the text view focused, that is
// when keys typed from then on reach the text view.
// The text view starts with <text>, the characters from <selection-start> up to <selection-end>
// selected (no selection and the cursor at the end when they are left out). The whole text is written
// to <text-file> at start and after every change (replaced in one rename, so a reader never sees half
// of it), and a line with the wall clock in microseconds appended to <text-file>.changes; after each
// copy the view handles, such a line is appended to <copy-file>, so that a test can tell the editor's
// own copy time apart from the copier's. The selection's ends ("<start> <end>", equal when nothing is
// selected) go to <text-file>.selection at each move of the cursor or the selection, once the view
// holds the primary selection for them, so that a test can wait until a selection it made is taken.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

struct Files {
  std::filesystem::path text;
  std::filesystem::path copies;
};

void stamp(const std::filesystem::path& file) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::ofstream out(file, std::ios::app);
  out << micros << '\n';
}

// Replaced in one rename, so that a reader never sees half of it.
void replace_file(const std::filesystem::path& file, std::string_view contents) {
  std::filesystem::path partial = file;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  std::filesystem::rename(partial, file);
}

void write_text(GtkTextBuffer* buffer, gpointer data) {
  const auto* files = static_cast<const Files*>(data);
  std::filesystem::path changes = files->text;
  changes += ".changes";
  stamp(changes);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  replace_file(files->text, text);
  g_free(text);
}

// Connected after the buffer's own handler, which takes or gives up the primary selection.
void write_selection(GtkTextBuffer* buffer, GtkTextIter*, GtkTextMark* mark, gpointer data) {
  if (mark != gtk_text_buffer_get_insert(buffer) && mark != gtk_text_buffer_get_selection_bound(buffer)) return;
  GtkTextIter start, end;
  gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
  std::filesystem::path selection = static_cast<const Files*>(data)->text;
  selection += ".selection";
  replace_file(selection, std::to_string(gtk_text_iter_get_offset(&start)) + " " +
                              std::to_string(gtk_text_iter_get_offset(&end)));
}

// Called at each change of the window's activity: the first time the window is active with the view
// focused, the ready file appears.
void note_ready(GtkWindow* window, GParamSpec*, gpointer data) {
  static bool noted = false;
  const auto* files = static_cast<const Files*>(data);
  GtkWidget* focus = gtk_window_get_focus(window);
  if (noted || !gtk_window_is_active(window) || focus == nullptr || !gtk_widget_has_focus(focus)) return;
  noted = true;
  std::filesystem::path ready = files->text;
  ready += ".ready";
  std::ofstream{ready};
}

// Connected after the view's own handler, so the stamp is taken once the copy has been made.
void note_copy(GtkTextView*, gpointer data) {
  stamp(static_cast<const Files*>(data)->copies);
}

void select_range(GtkTextBuffer* buffer, int from, int to) {
  GtkTextIter start, end;
  gtk_text_buffer_get_iter_at_offset(buffer, &start, from);
  gtk_text_buffer_get_iter_at_offset(buffer, &end, to);
  gtk_text_buffer_select_range(buffer, &start, &end);
}

void place_cursor_at_end(GtkTextBuffer* buffer) {
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_place_cursor(buffer, &end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s <text-file> <copy-file> <text> [<selection-start> <selection-end>]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  static Files files{argv[1], argv[2]};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Parlune fixture editor");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buffer, argv[3], -1);
  write_text(buffer, &files);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(buffer, "changed", G_CALLBACK(write_text), &files);
  g_signal_connect_after(buffer, "mark-set", G_CALLBACK(write_selection), &files);
  g_signal_connect_after(view, "copy-clipboard", G_CALLBACK(note_copy), &files);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(note_ready), &files);
  g_signal_connect(window, "notify::has-toplevel-focus", G_CALLBACK(note_ready), &files);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  // Selected once the view is realized, so that the view owns the primary selection, as it does for
  // a user's selection.
  if (argc == 6)
    select_range(buffer, std::atoi(argv[4]), std::atoi(argv[5]));
  else
    place_cursor_at_end(buffer);
  gtk_main();
  return 0;
}

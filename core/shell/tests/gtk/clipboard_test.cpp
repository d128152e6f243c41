#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "fixtures/gtk_test_support.hpp"

#include <X11/Xatom.h>

namespace parlune::shell::gtk::testing {
namespace {

// Another application owning the clipboard until it loses it.
std::string xclip_command(const char* text) {
  return fmt::format("printf {} | xclip -quiet -selection clipboard >/dev/null 2>&1", text);
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_clipboard();
    ASSERT_TRUE(made) << made.error().message;
    clipboard_ = *made;
  }

  // What another application would get for a target, read through GTK as a separate requestor would.
  static std::string contents(const char* target) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                             gdk_atom_intern(target, FALSE));
    if (data == nullptr) return "<none>";
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max(length, 0)));
    gtk_selection_data_free(data);
    return text;
  }

  bool count_moves_past(std::uint64_t baseline) {
    return iterate_until([&] { return clipboard_->change_count() > baseline; });
  }

  std::shared_ptr<Clipboard> clipboard_;
};

TEST_F(ClipboardTest, WritesAndReadsText) {
  std::uint64_t before = clipboard_->change_count();
  ASSERT_TRUE(clipboard_->write_text("  héllo\nworld  "));
  EXPECT_EQ(clipboard_->read_text().value_or("<error>"), "  héllo\nworld  ");
  EXPECT_EQ(contents("UTF8_STRING"), "  héllo\nworld  ");
  EXPECT_TRUE(count_moves_past(before)) << "our own write changes the owner too";
}

TEST_F(ClipboardTest, OffersHtmlWithItsTextAlternative) {
  ASSERT_TRUE(clipboard_->write_html("<b>bold</b> move", "bold move"));
  EXPECT_EQ(contents("text/html"), "<b>bold</b> move");
  EXPECT_EQ(contents("UTF8_STRING"), "bold move");
  EXPECT_EQ(clipboard_->read_text().value_or("<error>"), "bold move");

  // A later plain write replaces the HTML.
  ASSERT_TRUE(clipboard_->write_text("plain"));
  EXPECT_EQ(contents("text/html"), "<none>");
}

TEST_F(ClipboardTest, ClearEmptiesWhateverOwnsTheClipboard) {
  ASSERT_TRUE(clipboard_->write_text("ours"));
  ASSERT_TRUE(clipboard_->clear());
  auto read = clipboard_->read_text();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the clipboard holds no text");

  FILE* xclip = popen(xclip_command("theirs").c_str(), "r");
  ASSERT_NE(xclip, nullptr);
  ASSERT_TRUE(iterate_until([&] { return clipboard_->read_text().value_or("") == "theirs"; }));
  ASSERT_TRUE(clipboard_->clear());
  EXPECT_FALSE(clipboard_->read_text());
  pclose(xclip);
}

// The count comes from a connection of its own, so it moves, and wakes a waiter, while the main thread
// does not run its loop.
TEST_F(ClipboardTest, CountAdvancesWhileTheMainThreadIsBlocked) {
  std::uint64_t before = clipboard_->change_count();
  EXPECT_FALSE(clipboard_->wait_for_change(before, std::chrono::milliseconds(50))) << "no owner changed yet";
  FILE* xclip = popen(xclip_command("other").c_str(), "r");
  ASSERT_NE(xclip, nullptr);
  EXPECT_TRUE(clipboard_->wait_for_change(before, std::chrono::seconds(5)));
  EXPECT_GT(clipboard_->change_count(), before);
  EXPECT_EQ(clipboard_->read_text().value_or("<error>"), "other");
  ASSERT_TRUE(clipboard_->write_text("ours again"));  // xclip ends once it loses the selection
  pclose(xclip);
}

// What another application pastes from a selection we own; the main loop runs meanwhile, since it
// hands the text out.
std::string fetched_by_another_application(const char* selection) {
  std::atomic<bool> done = false;
  std::string text;
  std::thread reader([&] {
    FILE* xclip = popen(fmt::format("timeout 5 xclip -o -selection {} 2>/dev/null", selection).c_str(), "r");
    char buffer[256];
    while (xclip != nullptr && fgets(buffer, sizeof buffer, xclip) != nullptr) text += buffer;
    if (xclip != nullptr) pclose(xclip);
    done = true;
  });
  iterate_until([&] { return done.load(); }, std::chrono::seconds(6));
  reader.join();
  return text;
}

// A waiter for a hand-out wakes when another application fetches the text (served from the main loop
// here), not at the end of its limit, and gives up at its limit when no one fetches.
TEST_F(ClipboardTest, AWaitForAHandOutWakesAtTheFetch) {
  ASSERT_TRUE(clipboard_->write_primary("our answer"));
  const std::uint64_t served = clipboard_->served_count();
  EXPECT_FALSE(clipboard_->wait_for_served(served, std::chrono::milliseconds(50))) << "no one fetched yet";
  std::atomic<bool> woke = false;
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    const auto start = std::chrono::steady_clock::now();
    woke = clipboard_->wait_for_served(served, std::chrono::seconds(20));
    waited = std::chrono::steady_clock::now() - start;
  });
  EXPECT_EQ(fetched_by_another_application("primary"), "our answer");
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(waited, std::chrono::seconds(10));
  ASSERT_TRUE(clipboard_->clear_primary());
}

TEST_F(ClipboardTest, ThePrimarySelectionIsReadWrittenAndServedApartFromTheClipboard) {
  ASSERT_TRUE(clipboard_->write_text("on the clipboard"));
  FILE* xclip = popen("printf 'selected in a terminal' | xclip -quiet -selection primary >/dev/null 2>&1", "r");
  ASSERT_NE(xclip, nullptr);
  ASSERT_TRUE(iterate_until([&] { return clipboard_->read_primary().value_or("") == "selected in a terminal"; }));
  EXPECT_EQ(clipboard_->read_text().value_or("<error>"), "on the clipboard");

  std::uint64_t served = clipboard_->served_count();
  ASSERT_TRUE(clipboard_->write_primary("our answer"));
  pclose(xclip);  // xclip ends once it loses the selection
  EXPECT_EQ(fetched_by_another_application("primary"), "our answer");
  EXPECT_EQ(clipboard_->served_count(), served + 1);
  EXPECT_EQ(fetched_by_another_application("clipboard"), "on the clipboard");
  EXPECT_EQ(clipboard_->served_count(), served + 2);

  ASSERT_TRUE(clipboard_->clear_primary());
  auto read = clipboard_->read_primary();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the selection holds no text");
  EXPECT_EQ(clipboard_->read_text().value_or("<error>"), "on the clipboard");
}

// Another application that takes a selection and never answers a request for it.
class SilentOwner {
 public:
  explicit SilentOwner(const char* selection) {
    ::Window owner = XCreateSimpleWindow(client_.display(), client_.root(), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(client_.display(), XInternAtom(client_.display(), selection, False), owner, CurrentTime);
    XSync(client_.display(), False);
  }

 private:
  OtherClient client_;
};

// An owner that never answers costs each read a bounded wait, during which the main loop goes on
// (the windows, the tray and the chords are served from it).
TEST_F(ClipboardTest, AnOwnerThatNeverAnswersCostsABoundedWaitWithTheMainLoopRunning) {
  struct Case {
    const char* name;
    const char* selection;
    std::function<Result<void>(Clipboard&)> read;
  };
  auto as_void = [](auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Case cases[] = {
      {"the clipboard's text", "CLIPBOARD", [&](Clipboard& c) { return as_void(c.read_text()); }},
      {"every format of the clipboard", "CLIPBOARD", [&](Clipboard& c) { return as_void(c.save()); }},
      {"the primary selection", "PRIMARY", [&](Clipboard& c) { return as_void(c.read_primary()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentOwner silent(c.selection);
    int ticks = 0;
    guint ticker = g_timeout_add(10, [](gpointer count) -> gboolean {
      ++*static_cast<int*>(count);
      return G_SOURCE_CONTINUE;
    }, &ticks);
    auto start = std::chrono::steady_clock::now();
    auto read = c.read(*clipboard_);
    auto took = std::chrono::steady_clock::now() - start;
    g_source_remove(ticker);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "the selection's owner did not answer in time");
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_GE(ticks, 10) << "the main loop stood still while the read waited";
  }
}

// Another application offering `data` as `target` alone, until it loses the clipboard.
FILE* offer_only(const TempDir& dir, const std::string& target, const std::string& data) {
  const auto file = dir.path() / "offered";
  FILE* out = fopen(file.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), out);
  fclose(out);
  return popen(fmt::format("xclip -quiet -selection clipboard -t {} -i {} >/dev/null 2>&1", target, file.string()).c_str(),
               "r");
}

std::string bytes_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  return data;
}

// What is saved comes back in every format it was offered in, to any application that asks; a
// format larger than one piece of the X protocol comes in pieces.
TEST_F(ClipboardTest, SavesEveryFormatOfAnotherOwnerAndOffersThemAllAgain) {
  struct Case {
    const char* name;
    std::string target;
    std::string data;
  };
  const Case cases[] = {
      {"an image alone", "image/png", bytes_of(2000)},
      {"HTML alone", "text/html", "<p>only <b>HTML</b></p>"},
      {"an image of a megabyte, handed in pieces", "image/png", bytes_of(1 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(clipboard_->clear());
    FILE* xclip = offer_only(dir, c.target, c.data);
    ASSERT_NE(xclip, nullptr);
    // Nothing else reads from xclip first: it tells the requestors of a transfer in pieces apart by
    // nothing, and a late word from an earlier one would throw a piece of ours away.
    Result<ClipboardContents> saved = fail("not saved");
    ASSERT_TRUE(iterate_until([&] {
      saved = clipboard_->save();
      return saved && saved->formats.size() == 1 && saved->formats[0].data == c.data;
    })) << (saved ? ::testing::PrintToString(saved->lost) : saved.error().message);
    EXPECT_EQ(saved->formats[0].target, c.target);
    EXPECT_TRUE(saved->lost.empty()) << ::testing::PrintToString(saved->lost);

    ASSERT_TRUE(clipboard_->write_text("the selection, copied"));
    pclose(xclip);  // xclip ends once it loses the clipboard
    ASSERT_TRUE(clipboard_->restore(*saved));
    EXPECT_TRUE(contents(c.target.c_str()) == c.data);
    EXPECT_EQ(contents("UTF8_STRING"), "<none>") << "the restore offered a text the owner never had";
  }
}

TEST_F(ClipboardTest, AnEmptyClipboardIsSavedAsNothingAndRestoredAsEmpty) {
  ASSERT_TRUE(clipboard_->clear());
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->formats.empty());
  ASSERT_TRUE(clipboard_->write_text("the selection, copied"));
  ASSERT_TRUE(clipboard_->restore(*saved));
  EXPECT_FALSE(clipboard_->read_text());
}

// Calls from a worker thread are carried out on the main thread while it runs its loop.
TEST_F(ClipboardTest, WorksFromAWorkerThread) {
  std::atomic<bool> done = false;
  Result<std::string> read = fail("not run");
  std::thread worker([&] {
    if (clipboard_->write_html("<i>w</i>", "from a worker")) read = clipboard_->read_text();
    done = true;
  });
  EXPECT_TRUE(iterate_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(read.value_or("<error>"), "from a worker");
}

}  // namespace
}  // namespace parlune::shell::gtk::testing

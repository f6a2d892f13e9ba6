#include "base/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "base/fd.h"
#include "base/interruption.h"

namespace uploader::base {
namespace {

// Back to the start of the line, and everything from there to its end erased.
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

struct StatusLine {
  bool decided = false;
  bool enabled = false;
  bool visible = false;
  std::string text;     // the latest, cut to the width
  size_t columns = 80;  // the terminal's width at the last drawing
  std::chrono::steady_clock::time_point drawn;
};

std::mutex g_console_mutex;
ConsoleCapture* g_capture = nullptr;
std::string* g_capture_text = nullptr;
StatusLine g_status;

// Nobody to tell: console failures are ignored.
void Write(std::string_view bytes) { static_cast<void>(WriteAll(STDOUT_FILENO, bytes)); }

// Called with the mutex held.
bool Enabled() {
  if (!g_status.decided) {
    const char* term = std::getenv("TERM");
    g_status.enabled = ::isatty(STDOUT_FILENO) == 1 && term != nullptr && *term != '\0' &&
                       std::string_view(term) != "dumb";
    g_status.decided = true;
  }
  return g_status.enabled && g_capture_text == nullptr;
}

// The terminal's width now.
size_t TerminalColumns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
}

}  // namespace

void PrintLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::lock_guard lock(g_console_mutex);
  if (g_capture_text != nullptr) {
    g_capture_text->append(whole);
    return;
  }
  // A run asked to end by a signal says nothing more: what fails on its way out fails
  // because it was asked to stop.
  if (Interrupted()) return;
  if (g_status.visible) {
    // The line takes the status line's place; the status line follows below it.
    whole.insert(0, kEraseLine);
    whole.append(g_status.text);
  }
  Write(whole);
}

bool StatusLineEnabled() {
  std::lock_guard lock(g_console_mutex);
  return Enabled();
}

void ShowStatus(std::string_view text) {
  std::lock_guard lock(g_console_mutex);
  if (!Enabled()) return;
  if (Interrupted()) {
    // Erased at once, and not drawn again.
    if (g_status.visible) Write(kEraseLine);
    g_status.visible = false;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool drawNow = !g_status.visible || now - g_status.drawn >= kRedrawInterval;
  if (drawNow) g_status.columns = TerminalColumns();
  // One column short of the width, so that it never wraps: a wrapped line could not be
  // erased from its start.
  g_status.text.assign(text.substr(0, g_status.columns - 1));
  if (!drawNow) return;
  g_status.visible = true;
  g_status.drawn = now;
  std::string drawing(kEraseLine);
  Write(drawing.append(g_status.text));
}

void ClearStatus() {
  std::lock_guard lock(g_console_mutex);
  if (!g_status.visible) return;
  g_status.visible = false;
  Write(kEraseLine);
}

std::string OperandText(const Error& error) { return error ? error.text() : "<nil>"; }

ConsoleCapture::ConsoleCapture() {
  std::lock_guard lock(g_console_mutex);
  previous_ = g_capture;
  g_capture = this;
  g_capture_text = &text_;
}

ConsoleCapture::~ConsoleCapture() {
  std::lock_guard lock(g_console_mutex);
  g_capture = previous_;
  g_capture_text = previous_ != nullptr ? &previous_->text_ : nullptr;
}

}  // namespace uploader::base

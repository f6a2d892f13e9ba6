#include "base/console.h"

#include <unistd.h>

#include <mutex>

#include "base/fd.h"

namespace uploader::base {
namespace {

std::mutex g_console_mutex;
ConsoleCapture* g_capture = nullptr;
std::string* g_capture_text = nullptr;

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
  // Nobody to tell: console failures are ignored.
  static_cast<void>(WriteAll(STDOUT_FILENO, whole));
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

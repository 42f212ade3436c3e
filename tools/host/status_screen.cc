/*
 * Takes over a terminal for a display that is redrawn in place and polls the keyboard for a quit
 * key, once for the Windows console and once for POSIX terminals. Open() has to succeed before
 * Draw() or QuitPressed() has any effect. Three flags record how far the takeover got: open_ for
 * the output, drawn_ for the alternate screen, keys_ for the changed input modes. Restore(), which
 * the destructor also runs, reads them to decide what to undo.
 */
#include "tools/host/status_screen.h"

#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/ioctl.h>
#  include <termios.h>
#  include <unistd.h>
#endif

namespace tcpmsg_tools {
namespace {

// Alternate screen on, cursor hidden; and back.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l";
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";
constexpr char kHome[] = "\x1b[H";
constexpr char kClearLineEnd[] = "\x1b[K";
constexpr char kClearBelow[] = "\x1b[J";

// A frame does not end in a line feed, so without the flush a buffered stdout could hold part of
// it back.
void WriteAll(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

#if defined(_WIN32)
#  ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#    define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#  endif
#endif

}  // namespace

#if !defined(_WIN32)
struct StatusScreen::Saved {
  termios input;
};
#endif

// Defaulted here rather than in the header, where Saved is still incomplete and unique_ptr could
// not delete it.
StatusScreen::StatusScreen() = default;

StatusScreen::~StatusScreen() { Restore(); }

#if defined(_WIN32)

bool StatusScreen::Open() {
  if (open_) return true;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD out_mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr ||
      !GetConsoleMode(out, &out_mode)) {
    return false;  // not a console: redirected, or a pipe
  }
  if ((out_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      !SetConsoleMode(out, out_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;  // a console older than virtual terminal sequences
  }
  // This is the mode as read, without the added flag, so Restore() can put back exactly that.
  out_mode_ = out_mode;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD in_mode = 0;
  // Failing here does not fail Open(): the table is still drawn, and keys_ stays false so
  // QuitPressed() leaves the input alone.
  if (in != INVALID_HANDLE_VALUE && in != nullptr &&
      GetConsoleMode(in, &in_mode)) {
    // Keys one by one, unechoed; Ctrl-C still reaches the console handler.
    const DWORD keys = (in_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT |
                                                      ENABLE_ECHO_INPUT)) |
                       ENABLE_PROCESSED_INPUT;
    if (SetConsoleMode(in, keys)) {
      in_mode_ = in_mode;
      keys_ = true;
    }
  }
  open_ = true;
  return true;
}

bool StatusScreen::Size(int* lines, int* columns) const {
  // srWindow is the visible part of the buffer and its edges are inclusive: Top 0 and Bottom 29
  // make 30 lines.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return false;
  }
  *lines = info.srWindow.Bottom - info.srWindow.Top + 1;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  return *lines > 0 && *columns > 0;
}

bool StatusScreen::QuitPressed() {
  if (!keys_) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  bool quit = false;
  for (;;) {
    DWORD waiting = 0;
    // ReadConsoleInputA blocks on an empty queue, so the count is asked for first. Events other
    // than q are taken out and dropped.
    if (!GetNumberOfConsoleInputEvents(in, &waiting) || waiting == 0) break;
    INPUT_RECORD records[32];
    DWORD read = 0;
    if (!ReadConsoleInputA(in, records, 32, &read) || read == 0) break;
    for (DWORD i = 0; i < read; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      const char c = key.uChar.AsciiChar;
      if (key.bKeyDown && (c == 'q' || c == 'Q')) quit = true;
    }
  }
  return quit;
}

void StatusScreen::Restore() {
  if (!open_) return;
  open_ = false;
  // The sequence must go out while virtual terminal processing is still on, so the mode is put
  // back after it.
  if (drawn_) WriteAll(kLeave);
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), out_mode_);
  if (keys_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), in_mode_);
  keys_ = false;
}

#else

bool StatusScreen::Open() {
  if (open_) return true;
  if (!isatty(STDOUT_FILENO)) return false;
  termios input;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &input) == 0) {
    termios keys = input;
    // Keys one by one, unechoed, never waited for; ISIG stays, so Ctrl-C is
    // still a signal.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
      // saved_ is filled before keys_ is set, so keys_ being true guarantees Restore() a non-null
      // saved_.
      if (saved_ == nullptr) saved_.reset(new Saved);
      saved_->input = input;
      keys_ = true;
    }
  }
  open_ = true;
  return true;
}

bool StatusScreen::Size(int* lines, int* columns) const {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *lines = size.ws_row;
  *columns = size.ws_col;
  return *lines > 0 && *columns > 0;
}

bool StatusScreen::QuitPressed() {
  if (!keys_) return false;
  bool quit = false;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // With VMIN and VTIME at 0, read() returns 0 at once when nothing is typed; an error ends the
    // loop too.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == 'q' || buffer[i] == 'Q') quit = true;
    }
  }
  return quit;
}

void StatusScreen::Restore() {
  if (!open_) return;
  open_ = false;
  if (drawn_) WriteAll(kLeave);
  if (keys_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_->input);
  keys_ = false;
}

#endif

void StatusScreen::Draw(const std::vector<std::string>& lines) {
  if (!open_) return;
  std::string frame;
  if (!drawn_) {
    frame += kEnter;
    drawn_ = true;
  }
  // Old text is overwritten from the top instead of being cleared first, and the frame goes out in
  // one write, which keeps redraws from flickering.
  frame += kHome;
  for (size_t i = 0; i < lines.size(); ++i) {
    frame += lines[i];
    frame += kClearLineEnd;
    if (i + 1 < lines.size()) frame += "\r\n";
  }
  frame += kClearBelow;
  WriteAll(frame);
}

}  // namespace tcpmsg_tools

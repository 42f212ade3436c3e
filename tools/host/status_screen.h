// The terminal under tcpmsg-host --status: the alternate screen, drawn with
// ANSI sequences (on Windows once the console's virtual terminal mode is
// on), and the key q read without waiting for Enter. Ctrl-C keeps its
// meaning. The one platform-dependent file of the status view; used on the
// host's thread only.

#ifndef TCPMSG_TOOLS_HOST_STATUS_SCREEN_H_
#define TCPMSG_TOOLS_HOST_STATUS_SCREEN_H_

#include <memory>
#include <string>
#include <vector>

namespace tcpmsg_tools {

class StatusScreen {
 public:
  StatusScreen();
  // Restore()s the terminal.
  ~StatusScreen();

  StatusScreen(const StatusScreen&) = delete;
  StatusScreen& operator=(const StatusScreen&) = delete;

  // Takes standard output for the table: false, with nothing changed, when
  // it is not a terminal or (Windows) its console will not take virtual
  // terminal sequences. Keys are read when standard input is a terminal
  // too. The alternate screen is entered by the first Draw().
  bool Open();

  // Draws lines from the top of the screen, clearing what is left of each
  // line and everything below. Lines must fit the width; the last line
  // drawn ends without a line feed, so a full screen does not scroll.
  void Draw(const std::vector<std::string>& lines);

  // The screen's size in lines and columns; false when unknown.
  bool Size(int* lines, int* columns) const;

  // Reads the keys typed since the last call, without waiting; true when
  // q or Q was among them.
  bool QuitPressed();

  // Leaves the alternate screen, shows the cursor and puts the terminal's
  // modes back as Open() found them. Does nothing when not open; once
  // restored, stays so.
  void Restore();

 private:
  bool open_ = false;
  bool drawn_ = false;
  bool keys_ = false;
#if defined(_WIN32)
  unsigned long out_mode_ = 0;
  unsigned long in_mode_ = 0;
#else
  struct Saved;  // the terminal's modes as Open() found them
  std::unique_ptr<Saved> saved_;
#endif
};

}  // namespace tcpmsg_tools

#endif  // TCPMSG_TOOLS_HOST_STATUS_SCREEN_H_

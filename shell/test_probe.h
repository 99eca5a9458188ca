// The end-to-end tests' probe: a line protocol on a socket handed to the
// program (ZVRUN_PROBE names its descriptor), through which a test driver
// that acts as a user (pointer and keys under a virtual display) asks where
// things are on the screen and what the application's variables hold. It
// never acts itself: every change comes from the driver's own input events.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <string>

namespace qel {

class FigureView;
class GuiRuntimeHost;
class MainFrame;
class ShellDocument;

// Requests, one per line, each answered by one line beginning "ok" or
// "error" (a "vars" answer is preceded by one line per variable). Pixels
// are global screen pixels.
//   ping                   ok
//   geometry               ok WINID  frame x y w h  view x y w h
//   point S X Y [Z]        ok PX PY     where data point (X, Y, Z) of
//                                       subplot S (from 0) lies
//   find S ID INDEX        ok CX CY X0 X1 Y0 Y1   the centre and extent of
//                                       the pixels at which the hit test
//                                       finds element ID (index INDEX,
//                                       -1 any) of subplot S
//   frame S                ok X0 X1 Y0 Y1 SCROLLS   the frame of subplot S,
//                                       and 1 when it is a control panel
//                                       whose rows do not fit (it scrolls)
//   menu TITLE/ITEM/...    ok CX CY ENABLED CHECKED   the entry's centre
//                                       while it is shown (menu bar, or an
//                                       open menu); "error hidden" else
//   window TITLE           ok WINID     a shown top-level window
//   vars                   NAME = VALUE; lines, then ok COUNT
//   clipboard              ok HEX       the clipboard's text as UTF-8 bytes
//                                       in hexadecimal (empty: "ok ")
//   status                 ok HEX       the status bar's message pane as
//                                       UTF-8 bytes in hexadecimal
//   memory                 ok BLOCK ENGINE POOL STORE   the runtime memory's
//                                       bytes (its high-water mark: the
//                                       block only grows) and those of the
//                                       engine's, the pool's and the value
//                                       store's regions
// Requests that read the runtime answer "error busy" while a handler runs
// or a modal window is up; the driver asks again.
class TestProbe : public QObject {
 public:
  // `fd` is a connected stream socket; the probe owns it from here on.
  TestProbe(int fd, GuiRuntimeHost* host, ShellDocument* document, MainFrame* window);
  ~TestProbe() override;

  // The answer to one request line (without its line end); lines of a
  // multi-line answer are separated by LF.
  std::string Answer(const std::string& request);

 private:
  void ReadRequests();

  int fd_;
  GuiRuntimeHost* host_;
  ShellDocument* document_;
  MainFrame* window_;
  QSocketNotifier notifier_;
  std::string pending_;
};

// Starts the probe when ZVRUN_PROBE names a descriptor; null otherwise.
TestProbe* StartTestProbeFromEnvironment(GuiRuntimeHost* host, ShellDocument* document,
                                         MainFrame* window);

}  // namespace qel

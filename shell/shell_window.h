// The smallest main window that shows the figure view: the view as its
// centre, a status line for the busy state, the application's title and
// preferred size. The menus, toolbar and settings replace it later.
#pragma once

#include <QMainWindow>

namespace qel {

class FigureView;
class GuiRuntimeHost;
class ShellDialogs;
class ShellDocument;

class ShellWindow : public QMainWindow {
  Q_OBJECT

 public:
  ShellWindow(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs);
  ~ShellWindow() override;

  FigureView* View() const { return view_; }
  // After a load: the caption from the full title, the view at the
  // application's size.
  void ApplyDocument();

 private:
  GuiRuntimeHost* host_;
  ShellDocument* document_;
  FigureView* view_;
};

}  // namespace qel

// The minimal main window.
#include "shell/shell_window.h"

#include <QStatusBar>

#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"

namespace qel {

namespace {

// An application's preferred size is kept within this many pixels.
constexpr double kMaxPreferredSize = 16384;

}  // namespace

ShellWindow::ShellWindow(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs)
    : host_(host), document_(document) {
  view_ = new FigureView(host, document, dialogs, this);
  setCentralWidget(view_);
  view_->resize(kInitialViewWidth, kInitialViewHeight);
  statusBar()->show();
  host_->statusSink = [this](const QString& text) {
    statusBar()->showMessage(text);
    statusBar()->repaint();
  };
  setWindowTitle(QStringLiteral("zvrun"));
}

ShellWindow::~ShellWindow() { host_->statusSink = nullptr; }

void ShellWindow::ApplyDocument() {
  if (!document_->FullTitle().isEmpty()) setWindowTitle(document_->FullTitle());
  double w = 1, h = 1;
  if (host_->GetInstanceWindowSize(document_->Instance(), &w, &h) && w >= 1 && h >= 1) {
    // The frame grows or shrinks by what the view lacks.
    const int width = static_cast<int>(std::min(w, kMaxPreferredSize));
    const int height = static_cast<int>(std::min(h, kMaxPreferredSize));
    resize(size() + QSize(width - view_->width(), height - view_->height()));
  }
  view_->Invalidate();
}

}  // namespace qel

// The help and About ZV File windows of the document: made on first use,
// then shown, refreshed from the runtime's texts and hidden.
#include "shell/document_text_windows.h"

#include <QAction>

#include "shell/gui_runtime_host.h"
#include "shell/markup_text_window.h"
#include "shell/shell_document.h"

namespace qel {

QString DocumentTextWindows::CommandText(DocumentText which) const {
  const QString& title = document_->Title();
  if (which == DocumentText::kHelp) {
    return title.isEmpty() ? QStringLiteral("ZV File Help") : title + QStringLiteral(" Help");
  }
  return title.isEmpty() ? QStringLiteral("About ZV File") : QStringLiteral("About ") + title;
}

bool DocumentTextWindows::ReadText(DocumentText which, std::string* text) const {
  const int32_t instance = document_->Instance();
  const int rc = which == DocumentText::kHelp ? host_->GetInstanceHelpText(instance, text)
                                              : host_->GetInstanceVersionText(instance, text);
  return rc == 0;
}

void DocumentTextWindows::Fill(DocumentText which) {
  TextWindow* window = windows_[Index(which)];
  window->SetTextWindowTitle(CommandText(which));
  // Without a text the window keeps what it showed before.
  std::string text;
  if (ReadText(which, &text)) window->SetTextWindowText(QString::fromStdString(text), false);
}

void DocumentTextWindows::Show(DocumentText which) {
  TextWindow*& window = windows_[Index(which)];
  if (window == nullptr) {
    const QString first = which == DocumentText::kHelp ? QStringLiteral("ZV File Help")
                                                       : QStringLiteral("About ZV File");
    window = new TextWindow(first, true, true, true, true, false, parent_);
  }
  Fill(which);
  window->ShowTextWindow();
}

void DocumentTextWindows::Refresh() {
  for (DocumentText which : {DocumentText::kHelp, DocumentText::kAbout}) {
    if (windows_[Index(which)] != nullptr) Fill(which);
  }
}

void DocumentTextWindows::UpdateAction(DocumentText which, QAction* action) const {
  // A '&' of the title is text, not a mnemonic.
  action->setText(CommandText(which).replace(QLatin1Char('&'), QStringLiteral("&&")));
  std::string text;
  action->setEnabled(ReadText(which, &text));
}

}  // namespace qel

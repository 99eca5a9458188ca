// The dialog through which the runtime asks for a line of text: the prompt
// above a multi-line edit field, Cancel and OK below (OK the default unless
// the application says otherwise).
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace qel {

class PromptDialog : public QDialog {
 public:
  PromptDialog(const QString& caption, const QString& prompt, const QString& answer,
               bool okIsDefault, QWidget* parent);
  QString Answer() const;

 private:
  QPlainTextEdit* edit_;
};

}  // namespace qel

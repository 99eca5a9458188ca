// The prompt dialog's layout.
#include "shell/prompt_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qel {

PromptDialog::PromptDialog(const QString& caption, const QString& prompt, const QString& answer,
                           bool okIsDefault, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(prompt, this);
  label->setWordWrap(true);
  layout->addWidget(label);
  edit_ = new QPlainTextEdit(answer, this);
  // Tab moves on to the buttons instead of entering a tab character.
  edit_->setTabChangesFocus(true);
  // Three line spacings, frame and margins included: at 16 pixels a line the field is 48 high.
  edit_->setFixedHeight(edit_->fontMetrics().lineSpacing() * 3);
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this);
  // The two flags are opposites, so one button starts as the default; Enter inside the edit field
  // still starts a new line.
  buttons->button(QDialogButtonBox::Ok)->setDefault(okIsDefault);
  buttons->button(QDialogButtonBox::Cancel)->setDefault(!okIsDefault);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  edit_->setFocus();
  // With the suggested answer selected, typing replaces it.
  edit_->selectAll();
}

QString PromptDialog::Answer() const { return edit_->toPlainText(); }

}  // namespace qel

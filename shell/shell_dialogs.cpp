// Qt's standard dialogs behind the shell's dialog interface.
#include "shell/shell_dialogs.h"

#include <QFileDialog>
#include <QColorDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>
#include <cstring>

#include "runtime/runtime_memory.h"
#include "shell/about_window.h"
#include "shell/print_module.h"
#include "shell/prompt_dialog.h"

namespace qel {

// exec() runs its own event loop and returns only once the window is closed, so the window can
// live on the stack.
void QtShellDialogs::ShowAbout(const QString& titleLine, const QString& body,
                               const QString& bottomLine) {
  AboutWindow about(titleLine, body, bottomLine, parent_);
  about.exec();
}

std::optional<QString> QtShellDialogs::ChooseSaveFile(const QString& title,
                                                      const QString& name) {
  // Qt's save dialog asks before overwriting and wants an existing folder.
  const QString path = QFileDialog::getSaveFileName(parent_, title, name);
  // Qt reports a cancelled dialog as an empty path; it becomes nullopt here so that callers never
  // take it for a file name.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

std::optional<QString> QtShellDialogs::ChooseOpenFile(const QString& title,
                                                      const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(parent_, title, QString(), filter);
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// The request only borrows the bytes of `text`, so an implementation of ShowAlert must be done
// with them when it returns.
void ShowErrorText(ShellDialogs* dialogs, const std::string& text) {
  DialogRequest request{};
  request.title = "";
  request.prompt = text.c_str();
  request.promptLength = static_cast<int32_t>(text.size());
  request.error = 1;
  (void)dialogs->ShowAlert(request);
}

// A null `text` buffer selects a message box, which returns 0 unless it is a confirmation answered
// with OK; otherwise the user edits the buffer's content.
int QtShellDialogs::ShowAlert(const DialogRequest& request) {
  // Negative lengths count as 0: fromUtf8 would take one as a request to read up to a terminating
  // NUL.
  const QString title = QString::fromUtf8(request.title, std::max(request.titleLength, 0));
  const QString prompt = QString::fromUtf8(request.prompt, std::max(request.promptLength, 0));
  if (request.text == nullptr) {
    // A confirmation when an answer is expected, else a plain message.
    if (request.answerExpected == 0) {
      if (request.error != 0) {
        QMessageBox::critical(parent_, title, prompt);
      } else {
        QMessageBox::information(parent_, title, prompt);
      }
      return 0;
    }
    // Closing the box with Escape counts as Cancel and so gives 0.
    const auto pressed = QMessageBox::question(
        parent_, title, prompt, QMessageBox::Ok | QMessageBox::Cancel,
        request.okIsDefault != 0 ? QMessageBox::Ok : QMessageBox::Cancel);
    return pressed == QMessageBox::Ok ? 1 : 0;
  }
  // `textLength` is the initial text's length on entry and the answer's on return; null starts the
  // prompt empty. `capacity` must not be negative, since clamp needs ordered bounds.
  const QString start =
      QString::fromUtf8(request.text, request.textLength != nullptr
                                          ? std::clamp(*request.textLength, 0, request.capacity)
                                          : 0);
  PromptDialog dialog(title, prompt, start, request.okIsDefault != 0, parent_);
  // Cancelling leaves the caller's buffer and length as they were.
  if (dialog.exec() != QDialog::Accepted) return 0;
  const QString answer = dialog.Answer();
  // The answer is cut at a character boundary to fit the buffer.
  QByteArray bytes = answer.toUtf8();
  // With capacity 4, "abcé" has 5 bytes: n starts at 4, where the byte is a continuation (A9), so
  // n drops to 3 and "abc" is stored.
  int32_t n = static_cast<int32_t>(std::min<qsizetype>(bytes.size(), request.capacity));
  while (n > 0 && n < bytes.size() && (static_cast<uint8_t>(bytes[n]) & 0xC0) == 0x80) --n;
  // No terminating NUL is added; the length is reported only through `textLength`.
  std::memcpy(request.text, bytes.constData(), static_cast<size_t>(n));
  if (request.textLength != nullptr) *request.textLength = n;
  return 1;
}

std::optional<QFont> QtShellDialogs::ChooseFont(const QFont& current) {
  bool ok = false;
  // On cancel getFont still returns a usable font, so only `ok` tells the two cases apart.
  QFont font = QFontDialog::getFont(&ok, current, parent_);
  if (!ok) return std::nullopt;
  return font;
}

std::optional<QColor> QtShellDialogs::ChooseColor(const QColor& current) {
  const QColor color = QColorDialog::getColor(current, parent_);
  // An invalid colour is how Qt reports a cancel.
  if (!color.isValid()) return std::nullopt;
  return color;
}

// Qt's print dialogs live in the print module; without it there is no
// printer to show them for.
bool QtShellDialogs::ConfirmPrint(QPrinter* printer) {
  // A missing print module gives the same false as a cancelled dialog.
  const PrintModule* module = OpenPrintModule();
  return module != nullptr && module->confirmPrint(printer, parent_);
}

bool QtShellDialogs::SetUpPage(QPrinter* printer) {
  const PrintModule* module = OpenPrintModule();
  return module != nullptr && module->setUpPage(printer, parent_);
}

void QtShellDialogs::PreviewPrint(QPrinter* printer,
                                  const std::function<void(QPrinter*)>& paint) {
  // Without the module the preview returns silently and `paint` is not called.
  if (const PrintModule* module = OpenPrintModule()) module->previewPrint(printer, parent_, paint);
}

}  // namespace qel

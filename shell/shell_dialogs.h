// The one road to every modal dialog of the shell: the desktop implements it
// with Qt's dialogs, tests with scripted answers.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QPrinter;
class QWidget;

namespace qel {

struct DialogRequest;

class ShellDialogs {
 public:
  virtual ~ShellDialogs() = default;
  // An existing file to open, or nothing when cancelled.
  virtual std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) = 0;
  // A file to write, starting at `name`, or nothing when cancelled.
  virtual std::optional<QString> ChooseSaveFile(const QString& title, const QString& name) {
    (void)title;
    (void)name;
    return std::nullopt;
  }
  // The About window with its three texts; returns when it is closed.
  virtual void ShowAbout(const QString& titleLine, const QString& body,
                         const QString& bottomLine) {
    (void)titleLine;
    (void)body;
    (void)bottomLine;
  }
  // The runtime's alert or prompt: the answer goes into the request's
  // buffer; non-zero when confirmed.
  virtual int ShowAlert(const DialogRequest& request) = 0;
  // A font, starting from `current`; nothing when cancelled.
  virtual std::optional<QFont> ChooseFont(const QFont& current) = 0;
  // A colour from the full colour dialog, starting from `current`; nothing
  // when cancelled.
  virtual std::optional<QColor> ChooseColor(const QColor& current) {
    (void)current;
    return std::nullopt;
  }
  // The print dialog on `printer`; false when cancelled.
  virtual bool ConfirmPrint(QPrinter* printer) = 0;
  // The page set-up dialog; false when cancelled.
  virtual bool SetUpPage(QPrinter* printer) = 0;
  // The print preview; `paint` draws the page on the printer it is given.
  virtual void PreviewPrint(QPrinter* printer, const std::function<void(QPrinter*)>& paint) = 0;
};

// An error box with `text` (the error icon, no title) through `dialogs`.
void ShowErrorText(ShellDialogs* dialogs, const std::string& text);

// Qt's standard dialogs, parented to `parent` (may be null).
class QtShellDialogs : public ShellDialogs {
 public:
  explicit QtShellDialogs(QWidget* parent) : parent_(parent) {}
  std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) override;
  std::optional<QString> ChooseSaveFile(const QString& title, const QString& name) override;
  void ShowAbout(const QString& titleLine, const QString& body, const QString& bottomLine) override;
  int ShowAlert(const DialogRequest& request) override;
  std::optional<QFont> ChooseFont(const QFont& current) override;
  std::optional<QColor> ChooseColor(const QColor& current) override;
  bool ConfirmPrint(QPrinter* printer) override;
  bool SetUpPage(QPrinter* printer) override;
  void PreviewPrint(QPrinter* printer, const std::function<void(QPrinter*)>& paint) override;

 private:
  QWidget* parent_;
};

}  // namespace qel

// The printing module: Qt's print support lives in a small library of the
// shell's own, carried inside the program and opened the first time a
// command prints, previews or sets up a page, so that a start neither
// loads nor relocates it.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QPainter;
class QPaintDevice;
class QPrinter;
class QWidget;

namespace qel {

// The module's entry points. Printers are made and destroyed by the module;
// the shell holds them as opaque pointers and draws on their paint device.
struct PrintModule {
  // A printer in high-resolution mode at `dpi` dots an inch.
  QPrinter* (*makePrinter)(int dpi);
  void (*destroyPrinter)(QPrinter* printer);
  void (*setResolution)(QPrinter* printer, int dpi);
  int (*resolution)(const QPrinter* printer);
  // The page's printable rectangle in device pixels.
  QRect (*pageRect)(const QPrinter* printer);
  QPaintDevice* (*paintDevice)(QPrinter* printer);
  // The print and page set-up dialogs on `printer`, parented to `parent`
  // (may be null); false when cancelled.
  bool (*confirmPrint)(QPrinter* printer, QWidget* parent);
  bool (*setUpPage)(QPrinter* printer, QWidget* parent);
  // The print preview; `paint` draws the page on the printer it is given.
  void (*previewPrint)(QPrinter* printer, QWidget* parent,
                       const std::function<void(QPrinter*)>& paint);
};

// The name of the function the module exports; it returns the module's
// record.
inline constexpr char kPrintModuleEntry[] = "QelPrintModule";

// The module, opened at the first call for the rest of the process (never
// closed). Null when it cannot be opened (the reason goes to the error
// stream once); callers then go without printing.
const PrintModule* OpenPrintModule();
// Why OpenPrintModule returned null (empty while it has not failed).
const std::string& PrintModuleFailure();

// Where the module's library is written to be opened: an anonymous memory
// file, or (where those cannot be made or mapped executable) a temporary
// file removed once opened.
enum class PrintModuleFile { kMemory, kTemporary };
// Opens another copy of the module's library from a file of that kind (the
// dlopen handle); null with the reason in `error`. OpenPrintModule tries
// the memory file first.
void* OpenPrintModuleLibrary(PrintModuleFile file, std::string* error);

// The record of a module opened by OpenPrintModuleLibrary; null with the
// reason in `error`.
const PrintModule* PrintModuleIn(void* library, std::string* error);

// Destroys a printer through the module that made it.
struct PrinterDeleter {
  void operator()(QPrinter* printer) const;
};
using PrinterHandle = std::unique_ptr<QPrinter, PrinterDeleter>;

}  // namespace qel

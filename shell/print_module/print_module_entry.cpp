// The printing module itself: the only code that uses Qt's print support.
// Built as a library of its own and carried inside the program (see
// shell/print_module.h).
#include <QDialog>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "shell/print_module.h"

namespace qel {
namespace {

QPrinter* MakePrinter(int dpi) {
  auto* printer = new QPrinter(QPrinter::PrinterResolution);
  printer->setResolution(dpi);
  return printer;
}

// The delete is here because the shell only forward-declares QPrinter; PrinterDeleter reaches it
// through the record.
void DestroyPrinter(QPrinter* printer) { delete printer; }

void SetResolution(QPrinter* printer, int dpi) { printer->setResolution(dpi); }

int Resolution(const QPrinter* printer) { return printer->resolution(); }

QRect PageRect(const QPrinter* printer) {
  // The layout's printable area is converted at the printer's current resolution, so the result is
  // stale after setResolution: an inch of paper is 600 pixels at 600 dpi, 300 at 300.
  return printer->pageLayout().paintRectPixels(printer->resolution());
}

// The upcast to QPaintDevice needs the full class. The result is the printer itself, so it must
// not be deleted separately or used after the printer is destroyed.
QPaintDevice* PaintDevice(QPrinter* printer) { return printer; }

bool ConfirmPrint(QPrinter* printer, QWidget* parent) {
  QPrintDialog dialog(printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool SetUpPage(QPrinter* printer, QWidget* parent) {
  QPageSetupDialog dialog(printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

void PreviewPrint(QPrinter* printer, QWidget* parent,
                  const std::function<void(QPrinter*)>& paint) {
  QPrintPreviewDialog dialog(printer, parent);
  // Capturing `paint` by reference holds because exec() blocks until the dialog closes. The signal
  // can come more than once, so `paint` must be repeatable.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested,
                   [&paint](QPrinter* p) { paint(p); });
  dialog.exec();
}

// Designated initialisers must keep the order of PrintModule's fields.
constexpr PrintModule kModule{.makePrinter = MakePrinter,
                              .destroyPrinter = DestroyPrinter,
                              .setResolution = SetResolution,
                              .resolution = Resolution,
                              .pageRect = PageRect,
                              .paintDevice = PaintDevice,
                              .confirmPrint = ConfirmPrint,
                              .setUpPage = SetUpPage,
                              .previewPrint = PreviewPrint};

}  // namespace
}  // namespace qel

// C linkage keeps the name unmangled, so it must equal kPrintModuleEntry for dlsym to find it.
extern "C" __attribute__((visibility("default"))) const qel::PrintModule* QelPrintModule() {
  return &qel::kModule;
}

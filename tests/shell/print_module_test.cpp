// The printing module the shell carries: opened from a memory file and from
// a temporary file, each copy makes printers of the asked resolution.
#include <gtest/gtest.h>

#include <QPrinter>

#include <string>

#include "shell/print_module.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

TEST(PrintModuleTest, OpensFromAMemoryFileAndFromATemporaryFile) {
  EnsureApplication();
  for (PrintModuleFile file : {PrintModuleFile::kMemory, PrintModuleFile::kTemporary}) {
    SCOPED_TRACE(file == PrintModuleFile::kMemory ? "memory file" : "temporary file");
    std::string error;
    void* library = OpenPrintModuleLibrary(file, &error);
    ASSERT_NE(library, nullptr) << error;
    const PrintModule* module = PrintModuleIn(library, &error);
    ASSERT_NE(module, nullptr) << error;

    QPrinter* printer = module->makePrinter(300);
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(module->resolution(printer), 300);
    EXPECT_EQ(printer->resolution(), 300);
    module->setResolution(printer, 150);
    EXPECT_EQ(printer->resolution(), 150);
    // The printable rectangle lies on the page, in pixels of 150 dpi.
    const QRect page = module->pageRect(printer);
    EXPECT_GT(page.width(), 4 * 150);
    EXPECT_GT(page.height(), 4 * 150);
    EXPECT_EQ(module->paintDevice(printer), static_cast<QPaintDevice*>(printer));
    module->destroyPrinter(printer);
  }
}

}  // namespace
}  // namespace qel::testing

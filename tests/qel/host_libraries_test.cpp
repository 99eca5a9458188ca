// The console host's library tables: every built-in it registers runs, and
// the application runtime has every one of them too, so that code moves
// between the console and applications without losing built-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_session.h"
#include "engine/compiler/function_lookup.h"
#include "engine/value/library_registry.h"
#include "host/shell_libraries.h"
#include "runtime/runtime_memory.h"
#include "tests/runtime/runtime_test_host.h"
#include "tests/support/library_walk.h"

namespace qel {
namespace {

void Discard(void*, const char*, size_t) {}

bool InShellTables(const char* name) {
  for (int32_t i = 0; *ShellTable1Name(i) != '\0'; ++i) {
    if (std::strcmp(ShellTable1Name(i), name) == 0) return true;
  }
  for (int32_t i = 0; *ShellTable2Name(i) != '\0'; ++i) {
    if (std::strcmp(ShellTable2Name(i), name) == 0) return true;
  }
  return false;
}

TEST(ConsoleLibrariesTest, EveryRegisteredBuiltinIsBound) {
  ConsoleSession session(size_t{16} << 20, Discard, Discard, nullptr);
  ASSERT_EQ(session.status(), 0);
  // As in the programs with a window (tests/host/shell_libraries_test.cpp).
  const test::UnsupportedName declared[] = {
      {"setenv", "the environment built-ins change nothing: 1000 notSupported"},
      {"unsetenv", "the environment built-ins change nothing: 1000 notSupported"},
  };
  EXPECT_EQ(test::UnboundBuiltins(session.ctx(), declared), "");
}

// The console's built-ins outside its own commands ("@console": path, help,
// lookfor) are all in the runtime's tables, as `qel --zv` creates them, or
// in the shell's, which the packer and the desktop shell add ("!lapack",
// the file built-ins).
TEST(ConsoleLibrariesTest, ApplicationsHaveTheConsolesBuiltins) {
  ConsoleSession session(size_t{16} << 20, Discard, Discard, nullptr);
  ASSERT_EQ(session.status(), 0);
  testing::TestRuntimeHost host(size_t{4} << 20);
  ASSERT_EQ(host.Create(), 0);
  ASSERT_EQ(AddWindowBuiltins(host.rt()), 0);
  EngineContext* console = session.ctx();
  std::string missing;
  int32_t checked = 0;
  for (int32_t i = 0; i < CountLibraryRecords(console); ++i) {
    const LibraryFunctionRecord* r = GetLibraryRecordByIndex(console, i);
    if (!IsLibraryBuiltinName(r->name)) continue;
    const char* section = GetRecordSectionName(console, r);
    if (section != nullptr && std::strcmp(section, "console") == 0) continue;
    ++checked;
    if (FindLibraryFunctionRecord(host.ctx(), r->name, nullptr, 0, nullptr) == nullptr &&
        !InShellTables(r->name)) {
      missing += std::string(" ") + r->name;
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_EQ(missing, "");
}

// The console lacked tic, toc, clock and getenv, which qel --zv and the
// packed program have: every built-in of the shell's tables but those that
// act on a window is the console's too, made by the same routine.
TEST(ConsoleLibrariesTest, TheConsoleHasTheHostBuiltinsOfThePrograms) {
  // What needs a window: the console has none to close, no dialog to show
  // and no desktop to hand a URL to.
  static constexpr const char* kWindowBuiltins[] = {"quit", "getfile", "putfile", "launchurl"};
  ConsoleSession session(size_t{16} << 20, Discard, Discard, nullptr);
  ASSERT_EQ(session.status(), 0);
  std::string missing;
  const auto check = [&](const char* name) {
    if (!IsLibraryBuiltinName(name)) return;
    for (const char* window : kWindowBuiltins) {
      if (std::strcmp(name, window) == 0) return;
    }
    if (FindLibraryFunctionRecord(session.ctx(), name, nullptr, 0, nullptr) == nullptr) {
      missing += std::string(" ") + name;
    }
  };
  for (int32_t i = 0; *ShellTable1Name(i) != '\0'; ++i) check(ShellTable1Name(i));
  for (int32_t i = 0; *ShellTable2Name(i) != '\0'; ++i) check(ShellTable2Name(i));
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace qel

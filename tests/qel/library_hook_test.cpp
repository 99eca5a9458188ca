// A library delivered by a host's own "+readlib" hook instead of a file:
// the console session reads nothing from its search path, the test's hook
// serves the text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console_session.h"
#include "engine/compiler/source_reading.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"

namespace qel {
namespace {

constexpr char kMyLib[] = "function y = sq(x)\n y = x^2;\n";

// Serves exactly one name and suffix pair, mylib with qli. A null suffix is turned away before
// strcmp could read it.
int ServeMyLib(EngineContext*, const char* name, const char* suffix, const char*, char* buffer,
               int32_t capacity, int32_t* length, int32_t*, uint8_t*, uintptr_t) {
  if (std::strcmp(name, "mylib") != 0 || suffix == nullptr || std::strcmp(suffix, "qli") != 0) {
    return kFileNotFound;
  }
  // With no buffer there is nowhere to copy to, so kOk only says the library is known, and *length
  // stays unwritten.
  if (buffer == nullptr) return kOk;
  // Leaves out the terminating null: the copied text ends where *length says.
  const int32_t n = static_cast<int32_t>(sizeof kMyLib - 1);
  if (n > capacity) return kDataOverflow;
  std::memcpy(buffer, kMyLib, static_cast<size_t>(n));
  *length = n;
  return kOk;
}

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

TEST(LibraryHookTest, UseReadsTheLibraryThroughTheHook) {
  std::string output;
  // Output and errors go to the same string, so the failed use below can be checked there too.
  ConsoleSession session(size_t{16} << 20, Collect, Collect, &output);
  ASSERT_EQ(session.status(), 0);
  session.SetSearchPath("");
  // The empty second record ends the table, which is passed without a count.
  const LibraryFunctionRecord hook[] = {
      {HookFunction(ServeMyLib), 0, 0, "+readlib", 0, 0, 0, 0}, {}};
  ASSERT_EQ(RegisterLibraryTable(session.ctx(), hook, false), 0);
  // sq exists only in the hook's text, so printing 3^2 = 9 shows that text was compiled.
  const std::string line = "use mylib\ndisp(sq(3))";
  EXPECT_EQ(session.Run(line.data(), line.size()), 0);
  EXPECT_EQ(output, "         9\n");
  output.clear();
  const std::string missing = "use otherlib";
  EXPECT_NE(session.Run(missing.data(), missing.size()), 0);
  EXPECT_EQ(output, "Library not found 'otherlib'\n");
}

}  // namespace
}  // namespace qel

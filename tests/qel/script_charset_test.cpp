// The console's main script file honours a "charset=" declaration as a
// library read by `use` does: it was run as UTF-8 whatever it declared.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"
#include "engine/value/error_codes.h"

namespace qel {
namespace {

void Collect(void* user, const char* bytes, size_t n) {
  static_cast<std::string*>(user)->append(bytes, n);
}

TEST(ScriptCharsetTest, MainScriptIsConvertedAsItsDeclarationAsks) {
  struct Case {
    const char* script;
    int rc;
    const char* output;
  };
  const Case cases[] = {
      // 0xE9 is e-acute in ISO-8859-1: one character, code 233.
      {"% charset=iso-8859-1\ns = 'caf\xe9';\ndisp(double(s))\n", kOk,
       "        99        97       102       233\n"},
      {"% charset=utf-8\ndisp(numel('caf\xc3\xa9'))\n", kOk, "         4\n"},
      {"disp(1)\n", kOk, "         1\n"},
      {"% charset=klingon\ndisp(1)\n", kCharset, "Unknown charset\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    ConsoleSession session(size_t{16} << 20, Collect, Collect, &output);
    ASSERT_EQ(session.status(), 0);
    EXPECT_EQ(session.RunScript(c.script), c.rc) << c.script;
    EXPECT_EQ(output, c.output) << c.script;
  }
}

}  // namespace
}  // namespace qel

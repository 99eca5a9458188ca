/*
 * Prints what the fixture's Expr returns for constant, negative and imaginary operands, with no
 * expectation on the results, so the output has to be read by eye.
 */
#include <iostream>
#include "tests/engine/compiler/compiler_fixture.h"
namespace qel::test { namespace {
class Dbg : public CompilerFixture {};
TEST_F(Dbg, A) {
  // The i in 3*i is not among these names.
  SetNames({"a", "b", "x"});
  ctx->optimizationLevel = 4;
  for (const char* t : {"-1", "sqrt(-1)", "int8(200)", "uint8(-1)", "3*i", "i*3", "--x", "abs(-2.5)", "log(2)", "sqrt(2)", "-2.5", "sin(0.5)",
                        "a&&-1", "a||-2.5", "a?-2.5:-1", "exp(1e4096)", "sign(-2.5)", "sign(0.5)", "-(-2)", "int16(-1)", "uint64(0)", "imag(2.5)", "-1i", "-2.5i", "a&&-2.5i",
                        "+-x", "-32768", "abs(-32767)", "x(-1)"}) {
    std::cout << "=== " << t << "\n" << Expr(t) << "\n";
  }
}
}}

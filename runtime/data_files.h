// ZV data texts: the function "_d_" generated from a data text (a data
// file, or the body of an application's "data" block) whose outputs are the
// application's dumpable variables and the layout variables, and the run
// that stores them and applies the layout.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The name of the generated data function; it lives from its build to the
// end of its run.
inline constexpr char kDataFunctionName[] = "_d_";
// Room the text buffer keeps for the function's header beyond the data
// text.
inline constexpr int32_t kDataFunctionHeaderRoom = 1024;

// Builds "_d_" in the engine's library 0 and runs it, dropping it again.
// With `sandboxed` the text is compiled and run sandboxed whatever the
// instance's rights (a data file from outside). May move the block.
[[nodiscard]] int ApplyDataText(RuntimeHeader** handle, int32_t instance, const char* text,
                                int32_t length, bool sandboxed);
// Generates and compiles the data function. kErrExhaustedRsrc when the text
// does not fit the buffer; the compiler's error.
[[nodiscard]] int BuildDataFunction(RuntimeHeader* rt, int32_t instance, int32_t library,
                                    const char* name, const char* text, int32_t length,
                                    bool sandboxed);
// Runs it and stores its outputs (into the input handler's outputs when the
// application has an "input" declaration, else into the dumpable variables
// and the layout). 0 when there is no such function. May move the block.
[[nodiscard]] int RunDataFunction(RuntimeHeader** handle, int32_t instance, const char* name,
                                  bool drop, bool sandboxed);

}  // namespace qel

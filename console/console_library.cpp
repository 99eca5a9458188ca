// Assembly of the console host's library table.
#include "console/console_library.h"

#include <initializer_list>
#include <iterator>
#include <span>

#include "engine/compiler/help.h"
#include "engine/compiler/introspection.h"
#include "engine/compiler/search_path.h"
#include "engine/compiler/source_reading.h"
#include "engine/interp/error_table.h"
#include "engine/interp/profiler.h"
#include "engine/interp/task_builtins.h"
#include "engine/value/debugger.h"
#include "engine/value/library_table_builder.h"
#include "lib/core/bit_operations.h"
#include "lib/core/function_application.h"
#include "lib/core/option_lists.h"
#include "lib/core/str2obj_split.h"
#include "lib/linalg/linalg_library.h"
#include "lib/numeric/calendar.h"
#include "lib/numeric/distributions.h"
#include "lib/numeric/elliptic.h"
#include "lib/numeric/fft.h"
#include "lib/numeric/interpolation.h"
#include "lib/numeric/number_theory.h"
#include "lib/numeric/ode_solvers.h"
#include "lib/numeric/polynomials.h"
#include "lib/numeric/quaternion_library.h"
#include "lib/numeric/small_builtins.h"
#include "lib/numeric/solver_library.h"
#include "lib/numeric/special_functions.h"
#include "lib/numeric/triangulation.h"
#include "markup/mathml_output.h"
#include "plot/control_numerics_library.h"
#include "text/base64.h"
#include "text/charsets.h"
#include "text/descriptors.h"
#include "text/digests.h"
#include "text/display/dump_source.h"
#include "text/sandbox_builtins.h"
#include "text/stream_builtins.h"
#include "text/unicode.h"

namespace qel {
namespace {

LibraryFunctionRecord HookRecord(const char* name, LibraryFunction fn, uintptr_t selector,
                                 uint8_t firstCount) {
  LibraryFunctionRecord r{};
  r.function = fn;
  r.selector = selector;
  for (int i = 0; i < kLibraryNameSize - 1 && name[i] != '\0'; ++i) r.name[i] = name[i];
  r.narginMin = firstCount;
  return r;
}

// The "@QEL" built-ins, which sandboxed code may not call.
const std::initializer_list<std::span<const LibraryFunctionRecord>> kQelEngineSection = {
    kStreamLibraryRecords,
    kSandboxLibraryRecords,
    kIntrospectionLibraryRecords,
    kTaskLibraryRecords,
    kDebuggerLibraryRecords,
    kProfilerLibraryRecords,
};

// The "!QEL" built-ins, in the order their subsystems list them.
const std::initializer_list<std::span<const LibraryFunctionRecord>> kQelSection = {
    kOptionListLibraryRecords,
    kBitOperationLibraryRecords,
    kFunctionApplicationLibraryRecords,
    kStr2objSplitLibraryRecords,
    kUnicodeLibraryRecords,
    kBase64LibraryRecords,
    kDigestLibraryRecords,
    kDumpSourceLibraryRecords,
    kLinalgLibraryRecords,
    kSolverLibraryRecords,
    kOdeLibraryRecords,
    kKeywordLibraryRecords,
    kSpecialFunctionLibraryRecords,
    kDistributionLibraryRecords,
    kNumberTheoryLibraryRecords,
    kEllipticLibraryRecords,
    kCalendarLibraryRecords,
    kIntegerHistogramLibraryRecords,
    kFeatureQueryLibraryRecords,
    kInterpolationLibraryRecords,
    kPolynomialLibraryRecords,
    kFftLibraryRecords,
    kTriangulationLibraryRecords,
    kMathMLLibraryRecords,
    kControlNumericsLibraryRecords,
};

}  // namespace

std::vector<LibraryFunctionRecord> BuildConsoleLibrary(
    uintptr_t session, uintptr_t sourceReader, uintptr_t searchPath,
    std::span<const LibraryFunctionRecord> systemRecords) {
  std::vector<LibraryFunctionRecord> table;
  table.push_back(ErrorTableHookRecord());
  // Stream hooks end lines with LF (first count byte 1).
  table.push_back(HookRecord(kWriteHookName, HookFunction(&ConsoleWriteHook), session, 1));
  // Libraries (NAME.qli) and function files (NAME.m) along the search path.
  table.push_back(HookRecord(kReadLibraryHookName, HookFunction(&ReadSourceFromSearchPath),
                             sourceReader, 0));
  table.push_back(HookRecord(kReadFunctionHookName, HookFunction(&ReadSourceFromSearchPath),
                             sourceReader, 0));
  // Sources declaring another character set are converted to UTF-8.
  table.push_back(HookRecord(kConvertCharsetHookName, HookFunction(&ConvertSourceCharset), 0, 0));
  // The console's own commands: they change where code is read from, so
  // sandboxed code does not reach them.
  table.push_back(SectionRecord("@console"));
  LibraryFunctionRecord path = HookRecord("path", &SearchPathBuiltin, searchPath, 0);
  path.narginMax = 2;
  path.nargoutMax = 1;
  table.push_back(path);
  // Help on functions from the sources and the help files along the path.
  table.insert(table.end(), std::begin(kHelpLibraryRecords), std::end(kHelpLibraryRecords));
  table.push_back(SectionRecord("@QEL"));
  for (std::span<const LibraryFunctionRecord> list : kQelEngineSection) {
    table.insert(table.end(), list.begin(), list.end());
  }
  // The clock, the environment and the shell's files, as every program
  // has them: among the "@QEL" built-ins, which sandboxed code does not
  // reach; a file's descriptor is refused to a sandbox like any other it
  // did not open.
  table.insert(table.end(), systemRecords.begin(), systemRecords.end());
  table.push_back(SectionRecord("!QEL"));
  for (std::span<const LibraryFunctionRecord> list : kQelSection) {
    table.insert(table.end(), list.begin(), list.end());
  }
  // The quaternion library: its own section, header included.
  table.insert(table.end(), std::begin(kQuaternionLibraryRecords),
               std::end(kQuaternionLibraryRecords));
  table.push_back(LibraryFunctionRecord{});
  return table;
}

}  // namespace qel

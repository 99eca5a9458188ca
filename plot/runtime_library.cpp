// The runtime's library tables.
#include "plot/runtime_library.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>

#include "engine/compiler/introspection.h"
#include "engine/compiler/source_reading.h"
#include "engine/interp/error_builtins.h"
#include "engine/interp/error_table.h"
#include "engine/interp/profiler.h"
#include "engine/interp/task_builtins.h"
#include "engine/value/debugger.h"
#include "engine/value/error_codes.h"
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
#include "plot/error_locus.h"
#include "plot/frequency_response.h"
#include "plot/plot_library.h"
#include "runtime/console_input.h"
#include "runtime/embedded_files.h"
#include "runtime/handler_call.h"
#include "runtime/import_export.h"
#include "runtime/runtime_errors.h"
#include "runtime/zv_declarations.h"
#include "runtime/zv_loading.h"
#include "text/base64.h"
#include "text/descriptors.h"
#include "text/digests.h"
#include "text/display/dump_source.h"
#include "text/sandbox_builtins.h"
#include "text/stream_builtins.h"
#include "text/unicode.h"

namespace qel {
namespace {

using RecordList = std::initializer_list<std::span<const LibraryFunctionRecord>>;

// The one "+read" record serves the embedded files and the console.
int RuntimeReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                    int32_t* count, uintptr_t userData) {
  int rc = EmbeddedReadHook(ctx, fd, buffer, capacity, count, userData);
  if (rc != kBadFileID) return rc;
  return ReadConsoleLine(ctx, fd, buffer, capacity, count, userData);
}

// A hook record: its function word holds a callback of the form its name
// fixes, or the address of its data, which only start-up can store (see
// HookFunction, HookData).
LibraryFunctionRecord HookRecord(const char* name, LibraryFunction function,
                                 uint8_t firstCount = 0) {
  LibraryFunctionRecord r{};
  r.function = function;
  for (int i = 0; i < kLibraryNameSize - 1 && name[i] != '\0'; ++i) r.name[i] = name[i];
  r.narginMin = firstCount;
  return r;
}

// The "@QEL" built-ins, which sandboxed code may not call.
constexpr RecordList kQelEngineSection = {
    kStreamLibraryRecords,  kSandboxLibraryRecords,  kIntrospectionLibraryRecords,
    kTaskLibraryRecords,    kDebuggerLibraryRecords, kProfilerLibraryRecords,
};

// The "!QEL" built-ins in front of the run.
constexpr RecordList kQelSection = {
    kOptionListLibraryRecords,   kBitOperationLibraryRecords,     kFunctionApplicationLibraryRecords,
    kStr2objSplitLibraryRecords, kUnicodeLibraryRecords,          kBase64LibraryRecords,
    kDigestLibraryRecords,       kDumpSourceLibraryRecords,       kLinalgLibraryRecords,
    kKeywordLibraryRecords,      kSpecialFunctionLibraryRecords,  kDistributionLibraryRecords,
    kNumberTheoryLibraryRecords, kEllipticLibraryRecords,         kCalendarLibraryRecords,
    kIntegerHistogramLibraryRecords, kFeatureQueryLibraryRecords,
};

// The "!QEL" built-ins that the places in front of the run cannot hold:
// solvers, ODE solvers, interpolation, polynomials, FFT, triangulation and
// MathML output, in the order the console host lists them.
constexpr RecordList kQelAfterRun = {
    kSolverLibraryRecords,     kOdeLibraryRecords, kInterpolationLibraryRecords,
    kPolynomialLibraryRecords, kFftLibraryRecords, kTriangulationLibraryRecords,
    kMathMLLibraryRecords,
};

// The runtime's own records around the plot commands' stretches.
const LibraryFunctionRecord kRunHead[] = {
    SectionRecord("!Zentrova"),
    HookRecord("+errmsgtable", HookData(RuntimeErrorTable())),  // the runtime's error texts
};
// Handler texts read the application's variables by name through
// "+genericFun", which carries the counts 1, 1, 1, 1.
LibraryFunctionRecord GenericFunRecord() {
  LibraryFunctionRecord r = HookRecord("+genericFun", HookFunction(&ApplicationVariableHook), 1);
  r.narginMax = r.nargoutMin = r.nargoutMax = 1;
  return r;
}
const LibraryFunctionRecord kRunFiles[] = {
    GenericFunRecord(),
    FunctionRecordOf("efopen", &EfopenBuiltin, 1, 2, 1, 1),  // open an embedded file
    // The embedded files' stream hooks; "+write" ends lines with LF.
    HookRecord("+write", HookFunction(&EmbeddedWriteHook), 1),
    HookRecord("+read", HookFunction(&RuntimeReadHook)),
    HookRecord("+fclose", HookFunction(&EmbeddedCloseHook)),
    HookRecord("+iocontrol", HookFunction(&EmbeddedIoControlHook)),
};

// The run, in the order saved images refer to. The stretch from plot3 to
// daspect stands twice; lookup by name finds the first.
const RecordList kRuntimeRun = {
    kRunHead,
    kDrawingRunRecords,
    kSpaceRunRecords,
    kControlDesignRunRecords,
    kControlPanelRunRecords,
    kSpaceRunRecords,
    kControlNumericsLibraryRecords,
    kInstanceRunRecords,
    kEventRunRecords,
    kRunFiles,
    kDialogRunRecords,
};

static_assert(std::size(kRunHead) + std::size(kDrawingRunRecords) +
                  2 * std::size(kSpaceRunRecords) + std::size(kControlDesignRunRecords) +
                  std::size(kControlPanelRunRecords) + std::size(kControlNumericsLibraryRecords) +
                  std::size(kInstanceRunRecords) + std::size(kEventRunRecords) +
                  std::size(kRunFiles) + std::size(kDialogRunRecords) ==
              kRuntimeRunRecords);

constexpr size_t Count(RecordList lists) {
  size_t n = 0;
  for (std::span<const LibraryFunctionRecord> list : lists) n += list.size();
  return n;
}

// Records in front of the run: the error hook, the two sections, the
// quaternion section, the source hook and the runtime's "!QEL" section
// (findstr and the warning hook).
constexpr size_t kFrontRecords = 1 + 1 + Count(kQelEngineSection) + 1 + Count(kQelSection) +
                                 std::size(kQuaternionLibraryRecords) + 1 + 3;
static_assert(kFrontRecords <= kRuntimeRunStart, "the run starts at its pinned position");

// Records of the master table, its terminator included.
constexpr size_t kMasterRecords =
    kRuntimeRunStart + kRuntimeRunRecords + 1 + Count(kQelAfterRun) + 1;

using MasterTable = std::array<LibraryFunctionRecord, kMasterRecords>;

MasterTable BuildMasterTable() {
  MasterTable t{};
  size_t at = 0;
  auto add = [&](const LibraryFunctionRecord& r) { t[at++] = r; };
  auto join = [&](RecordList lists) {
    for (std::span<const LibraryFunctionRecord> list : lists) {
      for (const LibraryFunctionRecord& r : list) add(r);
    }
  };
  add(ErrorTableHookRecord());
  add(SectionRecord("@QEL"));
  join(kQelEngineSection);
  add(SectionRecord("!QEL"));
  join(kQelSection);
  join({kQuaternionLibraryRecords});
  // The runtime's source hook follows "+dump" inside the quaternion section.
  add(HookRecord(kReadLibraryHookName, HookFunction(&ReadApplicationLibraryHook)));
  // The runtime's own "!QEL" built-in.
  add(SectionRecord("!QEL"));
  add(FunctionRecordOf("findstr", &FindstrBuiltin, 2, 2, 0, 1));
  // Warnings show in the status line while a handler runs.
  add(HookRecord(kWarningHookName, HookFunction(&ShowHandlerWarning)));
  // The places left in front of the run.
  while (at < static_cast<size_t>(kRuntimeRunStart)) add(HookRecord("+reserved", nullptr));
  join(kRuntimeRun);
  add(SectionRecord("!QEL"));
  join(kQelAfterRun);
  add(LibraryFunctionRecord{});
  return t;
}

const MasterTable& Master() {
  static const MasterTable table = BuildMasterTable();
  return table;
}

// The window table with its terminator.
constexpr auto kWindowTable = JoinLibraryRecords<std::size(kWindowRecords) + 1>({kWindowRecords});

}  // namespace

int NotSupportedBuiltin(EngineContext*, int32_t, int32_t, uintptr_t) { return kErrNotSupported; }

const LibraryFunctionRecord* RuntimeMasterTable() { return Master().data(); }

int32_t RuntimeRunStart() { return kRuntimeRunStart; }

const LibraryFunctionRecord* WindowBuiltinTable() { return kWindowTable.data(); }

const RuntimePlotServices* PlotCommandServices() {
  static const RuntimePlotServices services = {
      .masterTable = RuntimeMasterTable(),
      .windowTable = WindowBuiltinTable(),
      .inPlaceReader = &PlotBuiltin,
      .errorLocus = ErrorLocusDrawerRecord(),
      .transferFunction = TransferFunctionEvaluatorRecord(),
      .subplots = &SubplotsBuiltin,
      .subplotprops = &SubplotpropsBuiltin,
      .subplotpos = &SubplotposBuiltin,
      .subplotsize = &SubplotsizeBuiltin,
      .subplotspring = &SubplotspringBuiltin,
      .subplotparam = &SubplotparamBuiltin,
      .zvtitle = &ZvTitleBuiltin,
      .zvversion = &ZvVersionBuiltin,
      .zvhelp = &ZvHelpBuiltin,
      .zvwindowsize = &ZvWindowSizeBuiltin,
  };
  return &services;
}

}  // namespace qel

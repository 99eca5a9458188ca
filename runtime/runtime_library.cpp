// The runtime's library tables.
#include "runtime/runtime_library.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "engine/compiler/introspection.h"
#include "engine/compiler/source_reading.h"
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
#include "lib/numeric/number_theory.h"
#include "lib/numeric/quaternion_library.h"
#include "lib/numeric/small_builtins.h"
#include "lib/numeric/special_functions.h"
#include "plot/plot_library.h"
#include "runtime/console_input.h"
#include "runtime/embedded_files.h"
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

// The one "+read" record serves the embedded files and the console.
int RuntimeReadHook(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                    int32_t* count, uintptr_t userData) {
  // The embedded files are asked first. kBadFileID means the descriptor is none of theirs, and
  // only then does the console get the same arguments; success or another error from the embedded
  // files is returned as it is, so a failed read there never turns into a console prompt.
  int rc = EmbeddedReadHook(ctx, fd, buffer, capacity, count, userData);
  if (rc != kBadFileID) return rc;
  return ReadConsoleLine(ctx, fd, buffer, capacity, count, userData);
}
// Decides what MakeRecord puts in a record's function field: kBuiltin is looked up by name,
// kSection leaves it null, and the rest attach one fixed hook or table.
enum class RowKind : uint8_t { kBuiltin, kSection, kErrorTable, kGenericFun, kWrite, kRead,
                               kClose, kIoControl };

// One record of the runtime's run: name, counts, what the record holds.
struct RunRow {
  // Also the key of the lookup in the plot library, so the spelling must match there. MakeRecord
  // copies at most kLibraryNameSize - 1 bytes of it.
  const char* name;
  // Smallest and largest counts of input and output arguments: {"margin", 2, 3, 1, 4} takes two or
  // three inputs and gives one to four outputs. Each must fit in a byte.
  uint8_t narginMin, narginMax, nargoutMin, nargoutMax;
  // The default lets ordinary built-ins be written with five values; a row of another kind names
  // it as the sixth, as "+genericFun" does.
  RowKind kind = RowKind::kBuiltin;
};

constexpr RunRow Section(const char* name) { return {name, 0, 0, 0, 0, RowKind::kSection}; }
// A hook is not called with counted arguments, so `first` uses the narginMin place for a setting
// of the hook: 1 for "+write", 0 for the other hooks.
constexpr RunRow Hook(const char* name, RowKind kind, uint8_t first = 0) {
  return {name, first, 0, 0, 0, kind};
}
// No input and exactly one output: Query("_x") gives the row {"_x", 0, 0, 1, 1}.
constexpr RunRow Query(const char* name) { return {name, 0, 0, 1, 1}; }
// The reverse of Query: exactly one input and no output.
constexpr RunRow Setter(const char* name) { return {name, 1, 1, 0, 0}; }

// The run, in the order saved images refer to. The twenty names from plot3
// to daspect stand twice; lookup by name finds the first.
constexpr RunRow kRuntimeRun[] = {
    Section("!Zentrova"),
    Hook("+errmsgtable", RowKind::kErrorTable),
    {"movezero", 3, 3, 1, 2}, {"scale", 0, 3, 0, 2}, {"altscale", 1, 1, 0, 0},
    {"label", 1, 3, 0, 0}, {"title", 1, 1, 0, 0}, {"ticks", 2, 4, 0, 0},
    {"plotoption", 1, 1, 0, 0}, {"scalefactor", 0, 1, 0, 1}, {"legend", 1, 2, 0, 0},
    {"plot", 1, 65, 0, 0}, {"plotset", 0, 65, 1, 1}, {"area", 1, 65, 0, 0},
    {"fplot", 1, 65, 0, 0}, {"polar", 2, 65, 0, 0}, {"line", 2, 65, 0, 0},
    {"circle", 3, 65, 0, 0}, {"activeregion", 3, 65, 0, 0}, {"image", 1, 65, 0, 0},
    {"pcolor", 1, 65, 0, 0}, {"colormap", 0, 1, 0, 1}, {"contour", 1, 4, 0, 0},
    {"bar", 1, 65, 0, 0}, {"barh", 1, 65, 0, 0}, {"quiver", 2, 65, 0, 0},
    {"text", 1, 65, 0, 0}, {"fontset", 0, 65, 1, 1}, {"math", 3, 65, 0, 0},
    // First copies of the 3-D records.
    {"plot3", 3, 65, 0, 0}, {"line3", 2, 65, 0, 0}, {"plotpoly", 4, 65, 0, 0},
    {"mesh", 1, 65, 0, 0}, {"surf", 1, 65, 0, 0}, {"contour3", 1, 4, 0, 0},
    {"sensor3", 3, 65, 0, 0}, {"lightangle", 2, 3, 0, 0}, {"material", 1, 1, 0, 0},
    {"camdolly", 1, 1, 0, 0}, {"camorbit", 1, 2, 0, 0}, {"campan", 2, 2, 0, 0},
    {"campos", 0, 1, 0, 1}, {"camproj", 0, 1, 0, 1}, {"camroll", 1, 1, 0, 0},
    {"camtarget", 0, 1, 0, 1}, {"camup", 0, 1, 0, 1}, {"camva", 0, 1, 0, 1},
    {"camzoom", 1, 1, 0, 0}, {"daspect", 0, 1, 0, 1},
    // Control design.
    {"bodemag", 2, 65, 0, 2}, {"bodephase", 2, 65, 0, 2}, {"dbodemag", 3, 65, 0, 2},
    {"dbodephase", 3, 65, 0, 2}, {"dimpulse", 3, 65, 0, 2}, {"dinitial", 4, 65, 0, 2},
    {"dlsim", 4, 65, 0, 2}, {"dnichols", 2, 65, 0, 3}, {"dnyquist", 2, 65, 0, 3},
    {"dsigma", 5, 65, 0, 2}, {"dstep", 3, 65, 0, 2}, {"erlocus", 2, 4, 0, 0},
    {"hgrid", 0, 1, 0, 0}, {"hstep", 5, 65, 0, 0}, {"impulse", 2, 65, 0, 2},
    {"initial", 3, 65, 0, 2}, {"lsim", 4, 65, 0, 2}, {"ngrid", 0, 1, 0, 0},
    {"nichols", 2, 65, 0, 3}, {"nyquist", 2, 65, 0, 3}, {"plotroots", 1, 65, 0, 0},
    {"responseset", 0, 65, 1, 1}, {"rlocus", 2, 65, 0, 1}, {"sgrid", 0, 3, 0, 0},
    {"sigma", 4, 65, 0, 2}, {"step", 2, 65, 0, 2}, {"zgrid", 0, 3, 0, 0},
    {"subplot", 1, 3, 0, 0},
    // Controls.
    {"slider", 3, 65, 0, 0}, {"button", 2, 65, 0, 0}, {"pushbutton", 1, 65, 0, 0},
    {"popupmenu", 3, 65, 0, 0}, {"textfield", 3, 65, 0, 0}, {"settabs", 1, 1, 0, 0},
    {"vertcontrols", 1, 1, 0, 0},
    // Second copies of the 3-D records, found only by position.
    {"plot3", 3, 65, 0, 0}, {"line3", 2, 65, 0, 0}, {"plotpoly", 4, 65, 0, 0},
    {"mesh", 1, 65, 0, 0}, {"surf", 1, 65, 0, 0}, {"contour3", 1, 4, 0, 0},
    {"sensor3", 3, 65, 0, 0}, {"lightangle", 2, 3, 0, 0}, {"material", 1, 1, 0, 0},
    {"camdolly", 1, 1, 0, 0}, {"camorbit", 1, 2, 0, 0}, {"campan", 2, 2, 0, 0},
    {"campos", 0, 1, 0, 1}, {"camproj", 0, 1, 0, 1}, {"camroll", 1, 1, 0, 0},
    {"camtarget", 0, 1, 0, 1}, {"camup", 0, 1, 0, 1}, {"camva", 0, 1, 0, 1},
    {"camzoom", 1, 1, 0, 0}, {"daspect", 0, 1, 0, 1},
    // Conversions and margins.
    {"c2dm", 3, 6, 1, 4}, {"d2cm", 3, 6, 1, 4}, {"ss2tf", 4, 5, 1, 2}, {"tf2ss", 2, 2, 1, 4},
    {"zp2ss", 3, 3, 1, 4}, {"margin", 2, 3, 1, 4}, {"dmargin", 2, 4, 1, 4},
    Section("!Zentrova"),
    {"subplots", 0, 1, 0, 1}, {"subplotprops", 0, 2, 0, 2}, {"subplotpos", 0, 1, 0, 1},
    {"subplotsize", 0, 2, 0, 2}, {"subplotspring", 0, 1, 0, 1}, {"subplotparam", 0, 1, 0, 1},
    {"zvtitle", 0, 1, 0, 1}, {"zvversion", 0, 1, 0, 1}, {"zvhelp", 0, 1, 0, 1},
    {"zvwindowsize", 0, 1, 0, 1}, {"cancel", 0, 1, 0, 0}, {"clf", 0, 0, 0, 0},
    {"redraw", 0, 0, 0, 0}, {"idlestate", 0, 1, 0, 1}, {"zvcurrentlanguage", 0, 0, 0, 2},
    {"zvcall", 2, 64, 0, 64}, {"zvcurrentinstance", 0, 0, 1, 1}, {"zvinstances", 0, 0, 1, 1},
    {"zvinstancetitle", 1, 1, 1, 1}, {"zvguicmd", 1, 3, 0, 2}, {"firstrun", 0, 0, 1, 1},
    // Event variables.
    Query("_id"), Query("_nb"), Query("_ix"), Query("_m"), Query("_z"), Query("_x"),
    Query("_y"), Query("_theta"), Query("_rho"), Query("_z0"), Query("_x0"), Query("_y0"),
    Query("_theta0"), Query("_rho0"), Query("_p0"), Query("_z1"), Query("_x1"), Query("_y1"),
    Query("_theta1"), Query("_rho1"), Query("_p1"), Query("_kx"), Query("_ky"), Query("_kz"),
    Query("_dx"), Query("_dy"), Query("_dz"), Query("_q"), Query("_param"), Query("_event"),
    Query("_key"), Query("_fd"), Query("_width"), Query("_height"), Query("_xdata"),
    Query("_xdatatype"),
    Setter("_cursor"), Setter("_msg"), Setter("_idletime"), Setter("_idleprop"),
    Query("_auto"),
    {"+genericFun", 1, 1, 1, 1, RowKind::kGenericFun},
    {"efopen", 1, 2, 1, 1},
    // Stream hooks of embedded files; "+write" ends lines with LF.
    Hook("+write", RowKind::kWrite, 1), Hook("+read", RowKind::kRead),
    Hook("+fclose", RowKind::kClose), Hook("+iocontrol", RowKind::kIoControl),
    Section("@ZVdlg"),
    {"dialog", 1, 65, 0, 64}, {"dialogset", 0, 65, 1, 1},
};
// Adding or dropping a row without changing the header's constant stops the build. Two rows that
// change places pass this check, although compiled code and saved images refer to rows by
// position, so the order must be kept by hand.
static_assert(std::size(kRuntimeRun) == kRuntimeRunRecords);

// Registered separately from the master table, so its rows have no fixed position there.
// AddWindowBuiltins tells whether the table is already registered by looking up its last record by
// name, so the last row must be a function with a name of its own, not a section.
constexpr RunRow kWindowRun[] = {
    Section("!Zentrova"),
    {"figure", 0, 1, 0, 1},
    {"drawnow", 0, 1, 0, 0},
    {"currentfigure", 0, 1, 0, 1},
    {"figuretitle", 1, 1, 0, 0},
};

// Turns one row into the record the engine registers. Each row gives exactly one record, even when
// its built-in is not found, which is what keeps the positions of the run.
LibraryFunctionRecord MakeRecord(const RunRow& row) {
  // Zeroing first gives sections a null function and guarantees the NUL after the name, since the
  // copy below leaves the last byte alone.
  LibraryFunctionRecord r{};
  std::strncpy(r.name, row.name, kLibraryNameSize - 1);
  r.narginMin = row.narginMin;
  r.narginMax = row.narginMax;
  r.nargoutMin = row.nargoutMin;
  r.nargoutMax = row.nargoutMax;
  switch (row.kind) {
    case RowKind::kBuiltin: {
      // "efopen" belongs to the embedded files, not to the plot library, so it is picked out
      // before the lookup by name.
      LibraryFunction built = std::strcmp(row.name, "efopen") == 0
                                  ? &EfopenBuiltin
                                  : FindPlotLibraryFunction(row.name);
      // A name the plot library does not know still gets a callable body, which returns
      // kErrNotSupported. The record keeps its place and its argument counts, so supplying the
      // function later moves nothing.
      r.function = built != nullptr ? built : &NotSupportedBuiltin;
      break;
    }
    case RowKind::kSection: break;
    // The field carries a pointer to data here, not to code, hence HookData instead of
    // HookFunction.
    case RowKind::kErrorTable: r.function = HookData(RuntimeErrorTable()); break;
    case RowKind::kGenericFun: r.function = HookFunction(&ApplicationVariableHook); break;
    case RowKind::kWrite: r.function = HookFunction(&EmbeddedWriteHook); break;
    case RowKind::kRead: r.function = HookFunction(&RuntimeReadHook); break;
    case RowKind::kClose: r.function = HookFunction(&EmbeddedCloseHook); break;
    case RowKind::kIoControl: r.function = HookFunction(&EmbeddedIoControlHook); break;
  }
  return r;
}

// The engine's "@QEL" built-ins, which sandboxed code may not call.
const std::initializer_list<std::span<const LibraryFunctionRecord>> kQelEngineSection = {
    kStreamLibraryRecords,  kSandboxLibraryRecords,  kIntrospectionLibraryRecords,
    kTaskLibraryRecords,    kDebuggerLibraryRecords, kProfilerLibraryRecords,
};

// The "!QEL" built-ins.
const std::initializer_list<std::span<const LibraryFunctionRecord>> kQelSection = {
    kOptionListLibraryRecords,   kBitOperationLibraryRecords,     kFunctionApplicationLibraryRecords,
    kStr2objSplitLibraryRecords, kUnicodeLibraryRecords,          kBase64LibraryRecords,
    kDigestLibraryRecords,       kDumpSourceLibraryRecords,       kLinalgLibraryRecords,
    kKeywordLibraryRecords,      kSpecialFunctionLibraryRecords,  kDistributionLibraryRecords,
    kNumberTheoryLibraryRecords, kEllipticLibraryRecords,         kCalendarLibraryRecords,
    kIntegerHistogramLibraryRecords, kFeatureQueryLibraryRecords,
};

// The start of the run is kept as an index, which stays right while the vector reallocates as it
// grows; a pointer would not.
struct MasterTable {
  std::vector<LibraryFunctionRecord> records;
  int32_t runStart = 0;
};

// Appends the sections in their final order: the engine's lists, the quaternion library, the
// runtime's own built-ins, padding, the run and the end mark. A record belongs to the section mark
// before it, so moving a list across a mark also changes whether sandboxed code may call it.
MasterTable BuildMasterTable() {
  MasterTable t;
  t.records.push_back(ErrorTableHookRecord());
  t.records.push_back(SectionRecord("@QEL"));
  for (std::span<const LibraryFunctionRecord> list : kQelEngineSection) {
    t.records.insert(t.records.end(), list.begin(), list.end());
  }
  t.records.push_back(SectionRecord("!QEL"));
  for (std::span<const LibraryFunctionRecord> list : kQelSection) {
    t.records.insert(t.records.end(), list.begin(), list.end());
  }
  t.records.insert(t.records.end(), std::begin(kQuaternionLibraryRecords),
                   std::end(kQuaternionLibraryRecords));
  // The runtime's source hook follows "+dump" inside the quaternion section.
  LibraryFunctionRecord readlib{};
  // This hook is pushed before the next section mark, so it must stay directly behind the
  // quaternion records to share their section. Its argument counts stay 0.
  readlib.function = HookFunction(&ReadApplicationLibraryHook);
  std::strncpy(readlib.name, kReadLibraryHookName, kLibraryNameSize - 1);
  t.records.push_back(readlib);
  // The runtime's own "!QEL" built-ins take the first held places.
  t.records.push_back(SectionRecord("!QEL"));
  // Takes two inputs and gives at most one output. Each record added here uses up one reserved
  // place, so the run behind it does not move.
  LibraryFunctionRecord findstr{};
  findstr.function = &FindstrBuiltin;
  std::strncpy(findstr.name, "findstr", kLibraryNameSize - 1);
  findstr.narginMin = 2;
  findstr.narginMax = 2;
  findstr.nargoutMin = 0;
  findstr.nargoutMax = 1;
  t.records.push_back(findstr);
  // Library records still to come hold their places, so that the runtime's
  // run starts at its final position.
  while (t.records.size() < static_cast<size_t>(kRuntimeRunStart)) {
    // A placeholder has a null function and zero counts. With 200 records in front, six are added
    // and the run starts at 206. The loop can only add, so the sections in front must not exceed
    // kRuntimeRunStart records.
    LibraryFunctionRecord reserved{};
    std::strncpy(reserved.name, "+reserved", kLibraryNameSize - 1);
    t.records.push_back(reserved);
  }
  // Taken after the padding and before the first row, so row k of the run lies at runStart + k:
  // with a start of 206, the section mark is record 206, "+errmsgtable" 207 and "movezero" 208.
  t.runStart = static_cast<int32_t>(t.records.size());
  for (const RunRow& row : kRuntimeRun) t.records.push_back(MakeRecord(row));
  // The empty name ends the table for readers, who get no length. It is not one of the 183 records
  // of the run.
  t.records.push_back(LibraryFunctionRecord{});
  return t;
}

const MasterTable& Master() {
  // Built once, at the first call, and not changed afterwards, so pointers into the records stay
  // valid for the rest of the program and all runtimes can share the one table.
  static const MasterTable table = BuildMasterTable();
  return table;
}

}  // namespace

// Ignores its arguments and only returns the code. Many records can share this body, so its
// address does not tell which built-in was called.
int NotSupportedBuiltin(EngineContext*, int32_t, int32_t, uintptr_t) { return kErrNotSupported; }

const LibraryFunctionRecord* RuntimeMasterTable() { return Master().records.data(); }

// Reads the index stored with the table itself, so it fits the records RuntimeMasterTable returns,
// whichever of the two is called first.
int32_t RuntimeRunStart() { return Master().runStart; }

const LibraryFunctionRecord* WindowBuiltinTable() {
  // The lambda runs once, at the first call, and the static vector then owns the records, so the
  // pointer returned below outlives the call.
  static const std::vector<LibraryFunctionRecord> table = [] {
    std::vector<LibraryFunctionRecord> records;
    // The same conversion as for the run, so a window built-in missing from the plot library also
    // answers "Not supported".
    for (const RunRow& row : kWindowRun) records.push_back(MakeRecord(row));
    // Needed by readers that walk to the end: HasWindowBuiltins steps on until the next name is
    // empty and would otherwise run past the records.
    records.push_back(LibraryFunctionRecord{});
    return records;
  }();
  return table.data();
}

}  // namespace qel

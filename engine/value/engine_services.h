// Services that the engine calls in the layers above it (descriptors and
// display in text/, operator handlers and kernels in lib/): one record of
// function pointers that the host installs after creating the instance, so
// that the engine links against none of those layers. Until then every entry
// points at a do-nothing stand-in that reports kNotSupported.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Total opcodes with a fixed meaning; library calls start at this number.
inline constexpr int kOpcodeCount = 347;
inline constexpr int kFirstLibraryOpcode = 347;

// A core built-in or operator handler: its arguments are the top values of
// the value stack, which it replaces by its results. The interpreter passes
// the handler's selector from the dispatch table and the instruction's
// operand words (the actual input and output counts where the core table
// gives ranges, or the instruction's own operands). Returns 0 or a code;
// kWrongTypeRetry asks the interpreter to retry with converted operands or an
// object's method.
using CoreOpcodeHandler = int (*)(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

struct CoreOpcodeEntry {
  CoreOpcodeHandler handler;  // null: the interpreter carries the opcode out itself
  int32_t selector;
};

// One row of a subsystem's list of core built-ins; the host's dispatch table
// is merged from such lists at compile time.
struct CoreHandlerRow {
  int32_t opcode;
  CoreOpcodeHandler handler;
  int32_t selector;
};

// A static option description from which option structures are built.
struct OptionSpec {
  const char* name;  // null or empty ends a table together with kind 13
  int32_t kind;      // 0 number, 4 logical, 13 end of table, others by their users
  int32_t hidden;    // accepted by name, left out of new option structures
  int32_t reserved;
  double values[4];  // default and kind-specific numbers
};

struct EngineServices {
  // Core built-ins and operators, indexed by opcode 0..346.
  const CoreOpcodeEntry* opcodeHandlers;

  // Descriptor layer.
  int (*fdWrite)(EngineContext* ctx, int32_t fd, const void* bytes, int32_t length);
  int (*fdWriteNumber)(EngineContext* ctx, int32_t fd, double value);
  int (*fdWriteNewline)(EngineContext* ctx, int32_t fd);
  int (*fdSetBuffering)(EngineContext* ctx, int32_t fd, uint8_t mode);
  int (*fdIoControl)(EngineContext* ctx, int32_t fd, int32_t request, int32_t value,
                     int32_t* outValue, bool* outFlag);
  int (*fdRead)(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity, bool lineMode,
                int32_t* count);
  int32_t (*allocateFd)(EngineContext* ctx, int32_t count);

  // Formatted text and value display.
  int (*formatTextWithArgs)(EngineContext* ctx, int32_t n, int32_t mode, const char** text,
                            int32_t* length);
  int (*displayValue)(EngineContext* ctx, int32_t fd, bool pop);
  int (*displayNamedResult)(EngineContext* ctx, int32_t slot, bool showObjects, bool pop);
  // The "name =" header of a shown result (name: a slot's NUL-padded name,
  // null for none), which an object's display method gets once its frame
  // is entered.
  int (*writeResultHeader)(EngineContext* ctx, const char* name);

  // Kernels of the core built-in library that engine operations call directly.
  int (*pushIntegerScalar)(EngineContext* ctx, int32_t size, bool isUnsigned, int32_t value);
  int (*pushColonRange)(EngineContext* ctx, double start, double end, double step, bool single);
  int (*concatenateValues)(EngineContext* ctx, int32_t n, int32_t dim);
  int (*buildBraceLiteral)(EngineContext* ctx, int32_t n);
  int (*appendValuesToList)(EngineContext* ctx, int32_t n);
  int (*compareElementwise)(EngineContext* ctx, int32_t op);
  int (*reshapeArray)(EngineContext* ctx, int32_t nin);
  int (*reduceAllOrAny)(EngineContext* ctx, int32_t all, int32_t nin);
  int (*fetchStructField)(EngineContext* ctx);
  int (*storeStructField)(EngineContext* ctx);
  // The product behind the mtimes handler of opcodeHandlers for two real
  // double matrices: C (m x l) = A (m x n) * B (n x l), row-major, C apart
  // from A and B. The interpreter runs it on two variables' data where they
  // lie (see array_operands.h); null when the record has none.
  void (*multiplyRealMatrices)(EngineContext* ctx, int32_t m, int32_t n, int32_t l,
                               const double* a, const double* b, double* c);
  // The BLAS product (dgemm) of the "!lapack" library, which hosts that
  // register that library set: C = alpha A B + beta C on row-major real
  // matrices (A m x n, B n x l, C m x l apart from both). The core product
  // hands it large products of finite operands (see matrix_product.h).
  // False, with C untouched, when the BLAS cannot be opened. Null: the
  // engine's own kernel for every product.
  bool (*blasMultiply)(int32_t m, int32_t n, int32_t l, double alpha, const double* a,
                       const double* b, double beta, double* c);
  // The kernels behind the element-wise operators + - .* ./ .\ (op '+' '-'
  // '*' '/' '\\') on real doubles, and behind sum, prod and mean ('s' 'p'
  // 'm') of a real matrix, which pushes its result: the interpreter runs
  // them on variables' data and constants where they lie and writes results
  // over temporaries or into the variable stored next (see
  // array_operands.h); null when the record has none.
  void (*applyRealOperator)(int32_t op, const double* a, bool aArray, const double* b,
                            bool bArray, double* out, int64_t n);
  int (*pushRealStatistic)(EngineContext* ctx, int32_t selector, const double* data, int32_t rows,
                           int32_t cols);

  // Option lists.
  int (*createOptionStruct)(EngineContext* ctx, int32_t nin, const OptionSpec* table);
  int (*collectOptionArguments)(EngineContext* ctx, int32_t* argc, int32_t position,
                                const OptionSpec* table);
  int (*pushOptionValue)(EngineContext* ctx, int32_t depth, const char* name,
                         const OptionSpec* table);
  int (*takeScalarOptionValue)(EngineContext* ctx, double defaultValue, double* value);
  int (*getNumericOption)(EngineContext* ctx, int32_t depth, const char* name,
                          const OptionSpec* table, double defaultValue, double* value);
  int (*getLogicalOption)(EngineContext* ctx, int32_t depth, const char* name,
                          const OptionSpec* table, bool defaultValue, bool* value);

  // Memory the instance no longer needs: the host may hand the whole pages
  // inside [address, address + bytes) back to the system, after which they
  // read as zeros. The range always lies inside the instance's block and
  // holds nothing live (the data stack above its top), so that a large
  // temporary does not keep its pages once popped.
  void (*releaseFreePages)(EngineContext* ctx, void* address, int64_t bytes);
};

// Stand-ins that report kNotSupported (AllocateFd still numbers descriptors).
namespace service_stubs {
int NoFdWrite(EngineContext*, int32_t, const void*, int32_t);
int NoFdWriteNumber(EngineContext*, int32_t, double);
int NoFdWriteNewline(EngineContext*, int32_t);
int NoFdSetBuffering(EngineContext*, int32_t, uint8_t);
int NoFdIoControl(EngineContext*, int32_t, int32_t, int32_t, int32_t*, bool*);
int NoFdRead(EngineContext*, int32_t, uint8_t*, int32_t, bool, int32_t* count);
int32_t NoAllocateFd(EngineContext* ctx, int32_t count);
int NoFormat(EngineContext*, int32_t, int32_t, const char**, int32_t*);
int NoDisplay(EngineContext*, int32_t, bool);
int NoDisplayNamed(EngineContext*, int32_t, bool, bool);
int NoResultHeader(EngineContext*, const char*);
int NoPushInt(EngineContext*, int32_t, bool, int32_t);
int NoRange(EngineContext*, double, double, double, bool);
int NoN2(EngineContext*, int32_t, int32_t);
int NoN1(EngineContext*, int32_t);
int NoN0(EngineContext*);
int NoCreateOptions(EngineContext*, int32_t, const OptionSpec*);
int NoCollectOptions(EngineContext*, int32_t*, int32_t, const OptionSpec*);
int NoPushOption(EngineContext*, int32_t, const char*, const OptionSpec*);
int NoTakeScalar(EngineContext*, double, double*);
int NoNumericOption(EngineContext*, int32_t, const char*, const OptionSpec*, double, double*);
int NoLogicalOption(EngineContext*, int32_t, const char*, const OptionSpec*, bool, bool*);
void KeepFreePages(EngineContext*, void*, int64_t);
inline constexpr CoreOpcodeEntry kNoHandlers[kOpcodeCount] = {};
}  // namespace service_stubs

inline constexpr EngineServices kNullEngineServices = {
    .opcodeHandlers = service_stubs::kNoHandlers,
    .fdWrite = service_stubs::NoFdWrite,
    .fdWriteNumber = service_stubs::NoFdWriteNumber,
    .fdWriteNewline = service_stubs::NoFdWriteNewline,
    .fdSetBuffering = service_stubs::NoFdSetBuffering,
    .fdIoControl = service_stubs::NoFdIoControl,
    .fdRead = service_stubs::NoFdRead,
    .allocateFd = service_stubs::NoAllocateFd,
    .formatTextWithArgs = service_stubs::NoFormat,
    .displayValue = service_stubs::NoDisplay,
    .displayNamedResult = service_stubs::NoDisplayNamed,
    .writeResultHeader = service_stubs::NoResultHeader,
    .pushIntegerScalar = service_stubs::NoPushInt,
    .pushColonRange = service_stubs::NoRange,
    .concatenateValues = service_stubs::NoN2,
    .buildBraceLiteral = service_stubs::NoN1,
    .appendValuesToList = service_stubs::NoN1,
    .compareElementwise = service_stubs::NoN1,
    .reshapeArray = service_stubs::NoN1,
    .reduceAllOrAny = service_stubs::NoN2,
    .fetchStructField = service_stubs::NoN0,
    .storeStructField = service_stubs::NoN0,
    .multiplyRealMatrices = nullptr,
    .blasMultiply = nullptr,
    .applyRealOperator = nullptr,
    .pushRealStatistic = nullptr,
    .createOptionStruct = service_stubs::NoCreateOptions,
    .collectOptionArguments = service_stubs::NoCollectOptions,
    .pushOptionValue = service_stubs::NoPushOption,
    .takeScalarOptionValue = service_stubs::NoTakeScalar,
    .getNumericOption = service_stubs::NoNumericOption,
    .getLogicalOption = service_stubs::NoLogicalOption,
    .releaseFreePages = service_stubs::KeepFreePages,
};

// The stand-in record installed at creation.
const EngineServices* NullEngineServices();

// Installs the host's services record (null restores the stand-in).
void SetEngineServices(EngineContext* ctx, const EngineServices* services);

}  // namespace qel

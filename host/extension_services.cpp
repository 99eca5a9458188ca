// The services record of legacy extensions: the callbacks through which a
// legacy extension's function reads its inputs and pushes its outputs on
// the engine's stack, and the call of such a function.
#include "host/extension_services.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/host_interface.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/list_builtins.h"
#include "runtime/runtime_image.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// A value that is not a number where a number is wanted.
constexpr int kWrongTypeNumeric = kWrongTypeRetry;

EngineContext* Engine(QelExtensionServices* s) { return static_cast<EngineContext*>(s->engine); }

int Fail(QelExtensionServices* s, int code) {
  s->lastError = code;
  return 0;
}

// Depth of input i, or -1 outside 1 .. nargin.
int32_t InputDepth(QelExtensionServices* s, int32_t i) {
  if (i < 1 || i > s->nargin) return -1;
  return s->nargin + s->npushed - i;
}

// After a push: the new data must not reach past the scratch area's end;
// the area's start moves past them.
int CheckScratch(QelExtensionServices* s) {
  EngineContext* ctx = Engine(s);
  char* start = reinterpret_cast<char*>(DataAt(ctx, 0));
  char* end = start + CellsOfTopValues(ctx, 1) * 8;
  char* areaEnd = s->scratch != nullptr ? s->scratch + s->scratchSize : nullptr;
  if (s->scratch != nullptr && areaEnd >= start && s->scratch < end) {
    if (end > areaEnd) return Fail(s, kDataOverflow);
    s->scratchSize = areaEnd - end;
    s->scratch = end;
  }
  return 1;
}

int TakePushed(QelExtensionServices* s) {
  ++s->npushed;
  return CheckScratch(s);
}

int Pushed(QelExtensionServices* s, int rc) {
  if (rc != 0) return Fail(s, rc);
  return TakePushed(s);
}

int KindOfInput(EngineContext* ctx, int32_t depth, int32_t* ndims, int32_t* dims,
                int32_t* elemSize, int32_t* kind, void** data) {
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleArray(ctx, depth, ndims, dims, nullptr, &re, &im) == 0) {
    *elemSize = 8;
    *kind = im != nullptr ? QEL_KIND_COMPLEX : QEL_KIND_REAL;
    *data = re;
    return 0;
  }
  float* fre = nullptr;
  float* fim = nullptr;
  if (GetSingleArray(ctx, depth, ndims, dims, nullptr, &fre, &fim) == 0) {
    *elemSize = 4;
    *kind = fim != nullptr ? QEL_KIND_COMPLEX : QEL_KIND_REAL;
    *data = fre;
    return 0;
  }
  bool isUnsigned = false;
  if (int rc = GetIntBlock(ctx, depth, ndims, dims, nullptr, elemSize, &isUnsigned, data);
      rc != 0) {
    return rc;
  }
  *kind = IsCharArg(ctx, depth)      ? QEL_KIND_CHAR
          : IsLogicalArg(ctx, depth) ? QEL_KIND_LOGICAL
          : isUnsigned               ? QEL_KIND_UINT
                                     : QEL_KIND_INT;
  return 0;
}

// Callbacks.

int CbGetInputMatrix(QelExtensionServices* s, int32_t i, int32_t* rows, int32_t* cols,
                     double** re, double** im) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  if (int rc = GetRealMatrix(Engine(s), depth, rows, cols, re, im); rc != 0) return Fail(s, rc);
  return 1;
}

int CbGetInputString(QelExtensionServices* s, int32_t i, char** text, int32_t* length) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  if (int rc = GetStringArg(Engine(s), depth, text, length); rc != 0) return Fail(s, rc);
  s->lastError = 0;
  return 1;
}

int CbPushNewMatrix(QelExtensionServices* s, int32_t rows, int32_t cols, double** re,
                    double** im) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  double* r = nullptr;
  double* m = nullptr;
  const int rc = PushNewMatrix(Engine(s), std::max(rows, 0), std::max(cols, 0), &r,
                               im != nullptr ? &m : nullptr);
  if (rc != 0) return Fail(s, rc);
  if (re != nullptr) *re = r;
  if (im != nullptr) *im = m;
  return TakePushed(s);
}

int CbBeginString(QelExtensionServices* s, int32_t n, char** buffer) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  if (n < -2) return Fail(s, kIllegal);
  int32_t capacity = n;
  char* address = nullptr;
  if (int rc = PushByteTextBuffer(Engine(s), &capacity, &address); rc != 0) return Fail(s, rc);
  if (buffer != nullptr) *buffer = address;
  s->openString = capacity;
  return TakePushed(s);
}

int CbEndString(QelExtensionServices* s) {
  if (s->openString < 0) return Fail(s, kIllegal);
  FinishByteTextBuffer(Engine(s), s->openString);
  s->openString = -1;
  return 1;
}

void* CbAllocScratch(QelExtensionServices* s, int64_t n) {
  if (s->scratch == nullptr || n < 0 || s->scratchSize < n) {
    s->lastError = kDataOverflow;
    return nullptr;
  }
  s->scratchSize -= n;
  s->lastError = 0;
  return s->scratch + s->scratchSize;
}

int CbPrintLine(QelExtensionServices* s, const char* text) {
  EngineContext* ctx = Engine(s);
  if (text != nullptr) {
    const size_t n = std::strlen(text);
    if (n > INT32_MAX) return kIllegal;
    if (int rc = FdWrite(ctx, 1, text, static_cast<int32_t>(n)); rc != 0) return rc;
  }
  return FdWriteNewline(ctx, 1);
}

int CbGetInputInfo(QelExtensionServices* s, int32_t i, int32_t* ndims, int32_t* dims,
                   int32_t* elemSize, int32_t* kind, void** data) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  int32_t nd = 0;
  int32_t size = 0;
  int32_t k = 0;
  void* first = nullptr;
  int32_t localDims[kMaxDims];
  if (int rc = KindOfInput(Engine(s), depth, &nd, localDims, &size, &k, &first); rc != 0) {
    return Fail(s, rc);
  }
  if (ndims != nullptr) *ndims = nd;
  if (dims != nullptr) std::copy(localDims, localDims + std::max(nd, 2), dims);
  if (elemSize != nullptr) *elemSize = size;
  if (kind != nullptr) *kind = k;
  if (data != nullptr) *data = first;
  return 1;
}

int PushArrayOfKind(EngineContext* ctx, int32_t ndims, const int32_t* dims, int32_t elemSize,
                    int32_t kind, void** data) {
  void* first = nullptr;
  int rc = kIllegal;
  if ((kind == QEL_KIND_INT || kind == QEL_KIND_UINT) &&
      (elemSize == 1 || elemSize == 2 || elemSize == 4)) {
    rc = PushIntegerArray(ctx, ndims, dims, elemSize, kind == QEL_KIND_UINT, &first);
  } else if ((kind == QEL_KIND_REAL || kind == QEL_KIND_COMPLEX) && elemSize == 8) {
    double* re = nullptr;
    double* im = nullptr;
    rc = PushNdDoubleArray(ctx, ndims, dims, &re, kind == QEL_KIND_COMPLEX ? &im : nullptr);
    first = re;
  } else if ((kind == QEL_KIND_REAL || kind == QEL_KIND_COMPLEX) && elemSize == 4) {
    float* re = nullptr;
    float* im = nullptr;
    rc = PushNdSingleArray(ctx, ndims, dims, &re, kind == QEL_KIND_COMPLEX ? &im : nullptr);
    first = re;
  } else if (kind == QEL_KIND_CHAR && elemSize == 2) {
    uint16_t* units = nullptr;
    rc = PushCharArray(ctx, ndims, dims, &units);
    first = units;
  } else if (kind == QEL_KIND_LOGICAL && elemSize == 1) {
    uint8_t* bytes = nullptr;
    rc = PushLogicalArray(ctx, ndims, dims, &bytes);
    first = bytes;
  }
  if (rc == 0 && data != nullptr) *data = first;
  return rc;
}

int CbPushNewArray(QelExtensionServices* s, int32_t ndims, int32_t* dims, int32_t elemSize,
                   int32_t kind, void** data) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  if (ndims < 0 || ndims > kMaxDims || (ndims > 0 && dims == nullptr)) return Fail(s, kBadSize);
  int32_t trial[kMaxDims];
  int32_t negative = -1;
  int64_t others = 1;
  for (int32_t k = 0; k < ndims; ++k) {
    trial[k] = dims[k];
    if (dims[k] < 0) {
      if (negative >= 0) return Fail(s, kBadSize);
      negative = k;
      trial[k] = 1;
    } else {
      others = std::min<int64_t>(others * std::max<int64_t>(dims[k], 1), INT64_MAX / 64);
    }
  }
  EngineContext* ctx = Engine(s);
  if (int rc = PushArrayOfKind(ctx, ndims, trial, elemSize, kind, data); rc != 0) {
    return Fail(s, rc);
  }
  if (negative < 0) return TakePushed(s);
  // Only the size is asked: how many elements fit along that dimension.
  const int64_t elementBytes = (kind == QEL_KIND_COMPLEX ? 2 : 1) * int64_t{elemSize};
  const int64_t slice = std::max<int64_t>(elementBytes * others, 1);
  char* start = reinterpret_cast<char*>(DataAt(ctx, 0));
  char* end = start + CellsOfTopValues(ctx, 1) * 8;
  int64_t fit = 0;
  if (s->scratch != nullptr && start >= s->scratch && end <= s->scratch + s->scratchSize) {
    // The answer leaves the area as it was: a push of that size follows.
    fit = s->scratchSize / slice;
  } else {
    int32_t freeBytes = 0;
    Cell* freeStart = nullptr;
    GetFreeDataSpace(ctx, &freeBytes, &freeStart);
    fit = int64_t{freeBytes} / slice + 1;
  }
  dims[negative] = static_cast<int32_t>(std::min<int64_t>(fit, INT32_MAX));
  DropValues(ctx, 0, 1);
  return 1;
}

// The value at `depth` is one structure (not a structure array).
bool IsSingleStruct(EngineContext* ctx, int32_t depth) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  return IsListKind(d->flags) && d->extra == kListStruct;
}

// True when the structure at `depth` has a field keyed `key`.
bool HasFieldKey(EngineContext* ctx, int32_t depth, int32_t key) {
  int32_t fields = 0;
  ListElementHeader* record = nullptr;
  if (GetListKindDimsArg(ctx, depth, kListModeStruct, nullptr, nullptr, nullptr, &fields,
                         &record) != 0) {
    return false;
  }
  for (int32_t k = 0; k < fields; ++k, record = NextListRecord(record)) {
    if (record->key == key) return true;
  }
  return false;
}

// The key of the field of T (at tDepth) that the char array at nameDepth
// names: 45 when it is no char array, 108 when T has no such field (a name
// longer than a field name can be, or with units above 255, included). The
// name is read as it stands, not narrowed: the caller's text stays intact.
int AllowedFieldKey(EngineContext* ctx, int32_t nameDepth, int32_t tDepth, int32_t* key) {
  if (!IsCharArg(ctx, nameDepth)) return kWrongType;
  char name[kMaxNameLength];
  int32_t length = 0;
  if (GetNameStringArgToBuffer(ctx, nameDepth, name, kMaxNameLength, &length) != 0) {
    return kUnknownOpt;
  }
  *key = length > 0 ? FindSymbol(ctx, name, length) : 0;
  if (*key == 0 || !HasFieldKey(ctx, tDepth, *key)) return kUnknownOpt;
  return 0;
}

// Builds S above T from the n values beneath T (see CbAssignFields); on
// success the stack holds T then S on top, on failure it is as it was.
int BuildAssignedStruct(EngineContext* ctx, int32_t n) {
  const int32_t pairs = n / 2;
  const bool update = n % 2 != 0;
  if (update && !IsSingleStruct(ctx, n)) return kWrongType;
  // S starts as a copy of the structure to update, or of T.
  if (int rc = CopyValuesToTop(ctx, update ? n : 0, 1); rc != 0) return rc;
  for (int32_t j = 0; j < pairs; ++j) {
    // With S on top, the name of pair j lies at depth 2 (pairs - j) + 1,
    // its value just above it, and T at depth 1.
    const int32_t nameDepth = 2 * (pairs - j) + 1;
    int32_t key = 0;
    int rc = AllowedFieldKey(ctx, nameDepth, 1, &key);
    // The name and its value, copied above S, go into S's field.
    if (rc == 0) rc = CopyValuesToTop(ctx, nameDepth - 1, 2);
    if (rc == 0) {
      rc = StoreStructField(ctx);
      if (rc != 0) DropValues(ctx, 0, 2);
    }
    if (rc != 0) {
      DropValues(ctx, 0, 1);  // S
      return rc;
    }
  }
  return 0;
}

// assignFields(n): T, the top value and the call's own, is a structure
// whose field names are the names allowed. Beneath it lie n values: with n
// odd a structure S to update (the deepest), then name/value pairs; with n
// even only pairs, and S starts as a copy of T. Each pair, deepest first,
// sets S's field of that name (appended when S has none). T is replaced by
// S; the pairs and every input stay where they are. The structure to update
// is copied, not moved out of the inputs, so that input numbers and the
// removal of the inputs after the call stay right. A failure leaves T on
// top and everything as it was. While S is built, the data may not reach
// the extension's scratch allocations: beyond them the push fails with 3.
int CbAssignFields(QelExtensionServices* s, int32_t n) {
  if (s->openString >= 0 || s->npushed < 1 || n < 0) return Fail(s, kIllegal);
  if (int64_t{n} > int64_t{s->nargin} + s->npushed - 1) return Fail(s, kTooFewArgin);
  EngineContext* ctx = Engine(s);
  if (!IsSingleStruct(ctx, 0)) return Fail(s, kWrongType);
  const int32_t capacity = ctx->dataCapacity;
  if (s->scratch != nullptr) {
    // Data already past the area's end leave no room at all.
    const int64_t areaEnd = std::max<int64_t>(
        (s->scratch + s->scratchSize - reinterpret_cast<char*>(ctx->dataBase)) / 8,
        ctx->dataUsed);
    if (areaEnd < capacity) ctx->dataCapacity = static_cast<int32_t>(areaEnd);
  }
  const int rc = BuildAssignedStruct(ctx, n);
  ctx->dataCapacity = capacity;
  if (rc != 0) return Fail(s, rc);
  DropValues(ctx, 1, 1);  // T
  s->lastError = 0;
  return CheckScratch(s);
}

int CbWriteText(QelExtensionServices* s, int32_t fd, const char* text, int32_t length,
                int32_t lines) {
  EngineContext* ctx = Engine(s);
  if (text == nullptr) return kIllegal;
  size_t n = length >= 0 ? static_cast<size_t>(length) : std::strlen(text);
  if (n > INT32_MAX) return kIllegal;
  if (lines == 0) return FdWrite(ctx, fd, text, static_cast<int32_t>(n));
  const char* piece = text;
  const char* end = text + n;
  for (;;) {
    const char* lf = static_cast<const char*>(std::memchr(piece, '\n', end - piece));
    const char* stop = lf != nullptr ? lf : end;
    if (stop > piece) {
      if (int rc = FdWrite(ctx, fd, piece, static_cast<int32_t>(stop - piece)); rc != 0) {
        return rc;
      }
    }
    if (lf == nullptr) return 0;
    if (int rc = FdWriteNewline(ctx, fd); rc != 0) return rc;
    piece = lf + 1;
  }
}

int CbThrowError(QelExtensionServices* s, const char* identifier, const char* message) {
  const int code = RaiseErrorById(Engine(s), identifier, identifier != nullptr ? -1 : 0,
                                  message, message != nullptr ? -1 : 0);
  return Fail(s, code);
}

int CbGetInputDouble(QelExtensionServices* s, int32_t i, double* re, double* im) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  EngineContext* ctx = Engine(s);
  if (IsCharArg(ctx, depth) || IsLogicalArg(ctx, depth)) return Fail(s, kWrongTypeNumeric);
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  int32_t count = 0;
  double r = 0;
  double m = 0;
  double* dre = nullptr;
  double* dim = nullptr;
  float* fre = nullptr;
  float* fim = nullptr;
  int32_t size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetDoubleArray(ctx, depth, &ndims, dims, &count, &dre, &dim) == 0) {
    if (count != 1) return Fail(s, kNonScalarArg);
    r = dre[0];
    m = dim != nullptr ? dim[0] : 0;
  } else if (GetSingleArray(ctx, depth, &ndims, dims, &count, &fre, &fim) == 0) {
    if (count != 1) return Fail(s, kNonScalarArg);
    r = fre[0];
    m = fim != nullptr ? fim[0] : 0;
  } else if (GetIntBlock(ctx, depth, &ndims, dims, &count, &size, &isUnsigned, &data) == 0) {
    if (count != 1) return Fail(s, kNonScalarArg);
    switch (size) {
      case 1: {
        uint8_t v;
        std::memcpy(&v, data, 1);
        r = isUnsigned ? double(v) : double(static_cast<int8_t>(v));
        break;
      }
      case 2: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        r = isUnsigned ? double(v) : double(static_cast<int16_t>(v));
        break;
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, data, 4);
        r = isUnsigned ? double(v) : double(static_cast<int32_t>(v));
        break;
      }
      default: {
        uint64_t v;
        std::memcpy(&v, data, 8);
        r = isUnsigned ? double(v) : double(static_cast<int64_t>(v));
        break;
      }
    }
  } else {
    return Fail(s, kWrongTypeNumeric);
  }
  if (re != nullptr) *re = r;
  if (im != nullptr) *im = m;
  return 1;
}

// References: the value's descriptor (or a list element's header, which
// opens with the same three words) and its data.
void MakeRef(const ValueDescriptor* desc, Cell* data, QelValueRef* ref) {
  ArrayPlanes planes;
  int32_t kind = QEL_REF_UNSUPPORTED;
  if (ReadArrayPlanes(desc, data, &planes)) {
    kind = QEL_REF_ARRAY;
  } else if (IsListKind(desc->flags)) {
    kind = desc->extra == 0 || desc->extra == 2 ? QEL_REF_LIST
           : desc->extra == 1                   ? QEL_REF_STRUCT
           : desc->extra == 3                   ? QEL_REF_STRUCT_ARRAY
                                                : QEL_REF_UNSUPPORTED;
  }
  ref->kind = kind;
  if (kind == QEL_REF_UNSUPPORTED) return;
  ref->descriptor = const_cast<ValueDescriptor*>(desc);
  ref->data = data;
}

const ValueDescriptor* RefDescriptor(const QelValueRef* ref) {
  return static_cast<const ValueDescriptor*>(ref->descriptor);
}

// Shape of a list-kind reference: element count, fields per element, first record.
int RefElements(const QelValueRef* ref, int32_t* count, int32_t* fields,
                ListElementHeader** first) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims];
  return GetListKindDims(RefDescriptor(ref), static_cast<Cell*>(ref->data), kListModeAny, &ndims,
                         dims, count, fields, first);
}

void RecordRef(ListElementHeader* record, QelValueRef* item) {
  MakeRef(reinterpret_cast<const ValueDescriptor*>(record), ListRecordData(record), item);
}

// The record among `fields` records from `record` whose key's text is `name`.
ListElementHeader* FindField(EngineContext* ctx, ListElementHeader* record, int32_t fields,
                             const char* name) {
  const size_t length = std::strlen(name);
  for (int32_t k = 0; k < fields; ++k, record = NextListRecord(record)) {
    const char* text = nullptr;
    int32_t n = 0;
    if (record->key != 0 && GetSymbolText(ctx, record->key, &text, &n) == 0 &&
        static_cast<size_t>(n) == length && std::memcmp(text, name, length) == 0) {
      return record;
    }
  }
  return nullptr;
}

int CbGetInputRef(QelExtensionServices* s, int32_t i, QelValueRef* ref) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  EngineContext* ctx = Engine(s);
  *ref = QelValueRef{};
  MakeRef(DescriptorAt(ctx, depth), DataAt(ctx, depth), ref);
  return 1;
}

int CbGetRefMatrix(QelExtensionServices* s, const QelValueRef* ref, int32_t* ndims,
                   int32_t* dims, int32_t* elemSize, int32_t* kind, void** data) {
  ArrayPlanes a;
  if (ref == nullptr || ref->kind != QEL_REF_ARRAY ||
      !ReadArrayPlanes(RefDescriptor(ref), static_cast<Cell*>(ref->data), &a)) {
    return Fail(s, kWrongType);
  }
  int32_t k = QEL_KIND_REAL;
  if (a.blockClass == kClassChar) {
    k = QEL_KIND_CHAR;
  } else if (a.blockClass == kClassLogical) {
    k = QEL_KIND_LOGICAL;
  } else if (IsFloatType(a.type)) {
    k = IsComplexType(a.type) ? QEL_KIND_COMPLEX : QEL_KIND_REAL;
  } else {
    k = (a.type & 128) != 0 ? QEL_KIND_UINT : QEL_KIND_INT;
  }
  if (ndims != nullptr) *ndims = a.ndims;
  if (dims != nullptr) std::copy(a.dims, a.dims + a.ndims, dims);
  if (elemSize != nullptr) *elemSize = a.elementSize;
  if (kind != nullptr) *kind = k;
  if (data != nullptr) *data = a.re;
  return 1;
}

int CbGetRefCount(QelExtensionServices* s, const QelValueRef* ref, int32_t* count) {
  if (ref == nullptr || ref->kind < QEL_REF_LIST) return Fail(s, kWrongType);
  int32_t n = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = RefElements(ref, &n, &fields, &first); rc != 0) return Fail(s, rc);
  if (count != nullptr) *count = ref->kind == QEL_REF_STRUCT ? fields : n;
  return 1;
}

int CbGetRefListItem(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                     QelValueRef* item) {
  if (ref == nullptr || ref->kind != QEL_REF_LIST) return Fail(s, kWrongType);
  int32_t n = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = RefElements(ref, &n, &fields, &first); rc != 0) return Fail(s, rc);
  if (j < 1 || j > n) return Fail(s, kIndexOutOfRange);
  *item = QelValueRef{};
  RecordRef(SkipListRecords(first, j - 1), item);
  return 1;
}

int CbGetRefFieldName(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                      char* name) {
  if (ref == nullptr || ref->kind != QEL_REF_STRUCT) return Fail(s, kWrongType);
  int32_t n = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = RefElements(ref, &n, &fields, &first); rc != 0) return Fail(s, rc);
  if (j < 1 || j > fields) return Fail(s, kIndexOutOfRange);
  const ListElementHeader* record = SkipListRecords(first, j - 1);
  const char* text = nullptr;
  int32_t length = 0;
  if (record->key == 0 || GetSymbolText(Engine(s), record->key, &text, &length) != 0) length = 0;
  length = std::min(length, 31);
  if (length > 0) std::memcpy(name, text, static_cast<size_t>(length));
  name[length] = 0;
  return 1;
}

int CbGetRefField(QelExtensionServices* s, const QelValueRef* ref, const char* name,
                  QelValueRef* item) {
  if (ref == nullptr || ref->kind != QEL_REF_STRUCT || name == nullptr) {
    return Fail(s, kWrongType);
  }
  int32_t n = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = RefElements(ref, &n, &fields, &first); rc != 0) return Fail(s, rc);
  ListElementHeader* record = FindField(Engine(s), first, fields, name);
  if (record == nullptr) return Fail(s, kUndefField);
  *item = QelValueRef{};
  RecordRef(record, item);
  return 1;
}

int CbGetRefElementField(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                         const char* name, QelValueRef* item) {
  if (ref == nullptr || ref->kind != QEL_REF_STRUCT_ARRAY || name == nullptr) {
    return Fail(s, kWrongType);
  }
  int32_t n = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  if (int rc = RefElements(ref, &n, &fields, &first); rc != 0) return Fail(s, rc);
  if (j < 1 || j > n) return Fail(s, kIndexOutOfRange);
  ListElementHeader* element = SkipListRecords(first, int64_t{j - 1} * fields);
  ListElementHeader* record = FindField(Engine(s), element, fields, name);
  if (record == nullptr) return Fail(s, kUndefField);
  *item = QelValueRef{};
  RecordRef(record, item);
  return 1;
}

// Lists and structures are built from values the call pushed itself: the
// inputs are never changed through these.
int CbPushEmptyList(QelExtensionServices* s) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  return Pushed(s, PushEmptyList(Engine(s)));
}

int CbPushEmptyStruct(QelExtensionServices* s) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  return Pushed(s, PushEmptyStruct(Engine(s)));
}

// The top value goes into the list or structure beneath it.
int AppendTop(QelExtensionServices* s, const char* name) {
  if (s->openString >= 0 || s->npushed < 2) return Fail(s, kIllegal);
  const int rc = PackValuesIntoList(Engine(s), 1, true, name, name != nullptr ? -1 : 0);
  if (rc == 0 || rc == kBadArg) --s->npushed;  // 107 drops the value
  if (rc != 0) return Fail(s, rc);
  return CheckScratch(s);
}

int CbAppendToList(QelExtensionServices* s) { return AppendTop(s, nullptr); }

int CbSetStructField(QelExtensionServices* s, const char* name) {
  if (name == nullptr || name[0] == 0) return Fail(s, kIllegal);
  return AppendTop(s, name);
}

int CbMakeStructArray(QelExtensionServices* s, int32_t ndims, const int32_t* dims) {
  if (s->openString >= 0 || s->npushed < 1) return Fail(s, kIllegal);
  if (ndims > 16) return Fail(s, kOutOfRangeArg);
  EngineContext* ctx = Engine(s);
  if (int rc = ListOfStructsToStructArray(ctx); rc != 0) return Fail(s, rc);
  if (ndims > 0 && dims != nullptr) {
    if (int rc = SetListDims(ctx, ndims, dims); rc != 0) return Fail(s, rc);
  }
  return CheckScratch(s);
}

// A value of the calling library's own class: a size word, then the bytes.
int CbPushRawBlock(QelExtensionServices* s, uint32_t size, void** data) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  if (size > static_cast<uint32_t>(INT32_MAX - 8)) return Fail(s, kDataOverflow);
  uint8_t* address = nullptr;
  if (int rc = PushLibraryObject(Engine(s), static_cast<int32_t>(size) + 4, &address); rc != 0) {
    return Fail(s, rc);
  }
  std::memcpy(address, &size, 4);
  if (data != nullptr) *data = address + 4;
  return TakePushed(s);
}

int CbGetInputRawBlock(QelExtensionServices* s, int32_t i, uint32_t* size, void** data) {
  const int32_t depth = InputDepth(s, i);
  if (depth < 0) return Fail(s, kTooFewArgin);
  int32_t bytes = 0;
  uint8_t* address = nullptr;
  if (int rc = GetLibraryObjectArg(Engine(s), depth, &bytes, &address); rc != 0) {
    return Fail(s, rc);
  }
  uint32_t word = 0;
  if (bytes < 4) return Fail(s, kWrongType);
  std::memcpy(&word, address, 4);
  if (word > static_cast<uint32_t>(bytes - 4)) return Fail(s, kWrongType);
  if (size != nullptr) *size = word;
  if (data != nullptr) *data = address + 4;
  return 1;
}

int CbPushComplex(QelExtensionServices* s, double re, double im) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  EngineContext* ctx = Engine(s);
  return Pushed(s, im != 0 ? PushComplexScalar(ctx, re, im) : PushRealScalar(ctx, re));
}

int CbPushLogical(QelExtensionServices* s, int32_t value) {
  if (s->openString >= 0) return Fail(s, kIllegal);
  return Pushed(s, PushLogicalScalar(Engine(s), value != 0 ? 1 : 0));
}

int CbCheckAbort(QelExtensionServices* s) {
  if (PollAbort(Engine(s))) return Fail(s, kHalted);
  return 1;
}

int CbReverseOutputs(QelExtensionServices* s) {
  if (s->npushed > 1) ReverseTopValues(Engine(s), s->npushed);
  return 1;
}

// A saved call for the host to run later: input f is the function value,
// the arguments are the nargin - k values on top of the stack. The caller's
// record is the call record followed by the saved values.
int ExportedArgs(QelExtensionServices* s, int32_t f, int32_t k, int32_t* depth, int32_t* n) {
  *depth = InputDepth(s, f);
  if (*depth < 0 || k <= 0) return Fail(s, kTooFewArgin);
  *n = std::max(s->nargin - k, 0);
  return 1;
}

static_assert(sizeof(ExtensionCallRecord) == QEL_EXPORT_HEADER_BYTES);

int CbGetArgSize(QelExtensionServices* s, int32_t f, int32_t k, int64_t* size) {
  int32_t depth = 0;
  int32_t n = 0;
  if (!ExportedArgs(s, f, k, &depth, &n)) return 0;
  int32_t bytes = 0;
  if (int rc = GetExportedArgsSize(Engine(s), depth, n, &bytes); rc != 0) return Fail(s, rc);
  if (size != nullptr) *size = int64_t{bytes} + static_cast<int64_t>(sizeof(ExtensionCallRecord));
  return 1;
}

int CbExportArgs(QelExtensionServices* s, int32_t f, int32_t k, void* record) {
  int32_t depth = 0;
  int32_t n = 0;
  if (!ExportedArgs(s, f, k, &depth, &n)) return 0;
  if (record == nullptr || reinterpret_cast<uintptr_t>(record) % alignof(Cell) != 0) {
    return Fail(s, kIllegal);
  }
  auto* call = static_cast<ExtensionCallRecord*>(record);
  auto* buffer = reinterpret_cast<Cell*>(static_cast<char*>(record) + sizeof(ExtensionCallRecord));
  if (int rc = ExportArgsForExtension(Engine(s), depth, n, call, buffer); rc != 0) {
    return Fail(s, rc);
  }
  return 1;
}

constexpr QelExtensionCallbacks kCallbacks = {
    &CbGetInputMatrix,  &CbGetInputString,   &CbPushNewMatrix,  &CbBeginString,
    &CbEndString,       &CbAllocScratch,     &CbPrintLine,      &CbGetInputInfo,
    &CbPushNewArray,    &CbGetInputRef,      &CbGetRefMatrix,   &CbGetRefCount,
    &CbGetRefListItem,  &CbGetRefFieldName,  &CbGetRefField,    &CbGetRefElementField,
    &CbPushEmptyList,   &CbAppendToList,     &CbPushEmptyStruct, &CbSetStructField,
    &CbMakeStructArray, &CbWriteText,        &CbThrowError,     &CbGetInputDouble,
    &CbPushRawBlock,    &CbGetInputRawBlock, &CbAssignFields,   &CbPushComplex,
    &CbPushLogical,     &CbCheckAbort,       &CbGetArgSize,     &CbExportArgs,
    &CbReverseOutputs,
};
static_assert(sizeof(QelExtensionCallbacks) == QEL_EXTENSION_CALLBACKS * sizeof(void (*)()));

}  // namespace

void FillExtensionServices(QelExtensionServices* s, EngineContext* ctx) {
  std::memset(s, 0, sizeof(*s));
  s->version = QEL_EXTENSION_SERVICES_VERSION;
  s->version2 = QEL_EXTENSION_SERVICES_VERSION;
  s->callbacks = kCallbacks;
  s->engine = ctx;
  s->openString = -1;
}

int CallLegacyExtensionItem(EngineContext* ctx, int32_t nargin, int32_t nargout,
                            uintptr_t selector) {
  return CallExtensionFunction(ctx, reinterpret_cast<QelExtensionFunction>(selector), nargin,
                               nargout);
}

int CallExtensionFunction(EngineContext* ctx, QelExtensionFunction fn, int32_t nargin,
                          int32_t nargout) {
  if (fn == nullptr || nargin < 0) return kIllegal;
  nargout = std::max(nargout, 0);
  QelExtensionServices s;
  auto start = [&](int32_t inputs) {
    FillExtensionServices(&s, ctx);
    s.nargin = inputs;
    s.nargout = nargout;
    int32_t bytes = 0;
    Cell* address = nullptr;
    GetFreeDataSpace(ctx, &bytes, &address);
    s.scratch = reinterpret_cast<char*>(address);
    s.scratchSize = bytes;
  };
  // A failed call leaves the inputs as they were.
  auto failed = [&](int code) {
    DropValues(ctx, 0, s.npushed);
    return code;
  };
  start(nargin);
  int status = fn(&s, nargin, nargout);
  if (status == QEL_EXT_READ_LINE) {
    // One line of input joins the inputs: what the first call pushed goes,
    // and the function is called again with the line as its last input.
    DropValues(ctx, 0, s.npushed);
    int32_t capacity = kTextBufferHalfFree;
    char* buffer = nullptr;
    if (int rc = PushByteTextBuffer(ctx, &capacity, &buffer); rc != 0) return rc;
    int32_t count = 0;
    if (int rc = FdRead(ctx, 0, reinterpret_cast<uint8_t*>(buffer), capacity, true, &count);
        rc != 0) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    FinishByteTextBuffer(ctx, count);
    ++nargin;
    start(nargin);
    status = fn(&s, nargin, nargout);
    if (status == QEL_EXT_READ_LINE) {
      const int code = failed(kIllegal);
      DropValues(ctx, 0, 1);  // the line
      return code;
    }
    if (status == QEL_EXT_FAIL) {
      const int code = failed(s.lastError != 0 ? s.lastError : kUnknown);
      DropValues(ctx, 0, 1);
      return code;
    }
  }
  if (status == QEL_EXT_FAIL) return failed(s.lastError != 0 ? s.lastError : kUnknown);
  // A string still open is no value: the call fails.
  if (s.openString >= 0) return failed(kIllegal);
  if (s.npushed < nargout) return failed(kTooManyArgout);
  // Outputs beyond those requested go (the last pushed), then the inputs.
  DropValues(ctx, 0, s.npushed - nargout);
  DropValues(ctx, nargout, nargin);
  return 0;
}

}  // namespace qel

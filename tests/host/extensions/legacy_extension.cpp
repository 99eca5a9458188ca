// A test extension of the legacy protocol: its functions are called
// through the services record.
#include <cstdio>
#include <cstring>

#include "host/qel_extension.h"

namespace {

int Three(QelExtensionServices* s, int32_t, int32_t) {
  for (int k = 1; k <= 3; ++k) {
    double* re = nullptr;
    if (!s->callbacks.pushNewMatrix(s, 1, 1, &re, nullptr)) return 0;
    re[0] = k;
  }
  return 1;
}

int None(QelExtensionServices*, int32_t, int32_t) { return 1; }

// The rows of three doubles that fit, asked with dimension -1: nothing may
// stay pushed by the question.
int FitRows(QelExtensionServices* s, int32_t, int32_t) {
  int32_t dims[2] = {-1, 3};
  void* data = nullptr;
  if (!s->callbacks.pushNewArray(s, 2, dims, 8, QEL_KIND_REAL, &data)) return 0;
  if (s->npushed != 0) return 0;
  int32_t twice[2] = {-1, -1};
  if (s->callbacks.pushNewArray(s, 2, twice, 8, QEL_KIND_REAL, &data)) return 0;
  if (s->lastError != 21) return 0;
  // The first output ends on top.
  return s->callbacks.pushLogical(s, dims[0] > 1) &&
         s->callbacks.pushComplex(s, static_cast<double>(dims[0]), 0) &&
         s->callbacks.reverseOutputs(s);
}

// A matrix pushed while a string is open fails with 12.
int StringOpen(QelExtensionServices* s, int32_t, int32_t) {
  char* buffer = nullptr;
  if (!s->callbacks.beginString(s, 16, &buffer)) return 0;
  double* re = nullptr;
  return s->callbacks.pushNewMatrix(s, 1, 1, &re, nullptr);
}

// Input + 1, as a complex number when the input is.
int AddOne(QelExtensionServices* s, int32_t, int32_t) {
  double re = 0;
  double im = 0;
  if (!s->callbacks.getInputDouble(s, 1, &re, &im)) return 0;
  return s->callbacks.pushComplex(s, re + 1, im);
}

// The input text upper-cased, through a string buffer; and an int16 row.
int Shout(QelExtensionServices* s, int32_t, int32_t nargout) {
  char* text = nullptr;
  int32_t length = 0;
  if (!s->callbacks.getInputString(s, 1, &text, &length)) return 0;
  char* buffer = nullptr;
  if (!s->callbacks.beginString(s, length, &buffer)) return 0;
  for (int32_t k = 0; k < length; ++k) {
    buffer[k] = text[k] >= 'a' && text[k] <= 'z' ? static_cast<char>(text[k] - 32) : text[k];
  }
  s->openString = length;
  if (!s->callbacks.endString(s)) return 0;
  if (nargout > 1) {
    int32_t dims[2] = {1, 3};
    void* data = nullptr;
    if (!s->callbacks.pushNewArray(s, 2, dims, 2, QEL_KIND_INT, &data)) return 0;
    int16_t values[3] = {-1, 2, 300};
    std::memcpy(data, values, sizeof(values));
  }
  return s->callbacks.reverseOutputs(s);
}

// Input 0 is out of range.
int BadInput(QelExtensionServices* s, int32_t, int32_t) {
  char* text = nullptr;
  return s->callbacks.getInputString(s, 0, &text, nullptr);
}

int Say(QelExtensionServices* s, int32_t, int32_t) {
  return s->callbacks.printLine(s, "said") == 0 &&
         s->callbacks.writeText(s, 1, "a\nb\n", -1, 1) == 0;
}

int Raise(QelExtensionServices* s, int32_t, int32_t) {
  return s->callbacks.throwError(s, "ext:mine", "raised by the extension");
}

// A structure {a = 1, b = {2, 'x'}}.
int Record(QelExtensionServices* s, int32_t, int32_t) {
  const auto& c = s->callbacks;
  double* re = nullptr;
  char* text = nullptr;
  if (!c.pushEmptyStruct(s) || !c.pushNewMatrix(s, 1, 1, &re, nullptr)) return 0;
  re[0] = 1;
  if (!c.setStructField(s, "a") || !c.pushEmptyList(s) ||
      !c.pushNewMatrix(s, 1, 1, &re, nullptr)) {
    return 0;
  }
  re[0] = 2;
  if (!c.appendToList(s) || !c.beginString(s, 1, &text)) return 0;
  text[0] = 'x';
  return c.endString(s) && c.appendToList(s) && c.setStructField(s, "b");
}

// A value of the extension's own class holding a number, and back.
int Box(QelExtensionServices* s, int32_t, int32_t) {
  double v = 0;
  void* data = nullptr;
  if (!s->callbacks.getInputDouble(s, 1, &v, nullptr) ||
      !s->callbacks.pushRawBlock(s, sizeof(double), &data)) {
    return 0;
  }
  std::memcpy(data, &v, sizeof(v));
  return 1;
}

int Unbox(QelExtensionServices* s, int32_t, int32_t) {
  uint32_t size = 0;
  void* data = nullptr;
  if (!s->callbacks.getInputRawBlock(s, 1, &size, &data) || size != sizeof(double)) return 0;
  double v;
  std::memcpy(&v, data, sizeof(v));
  return s->callbacks.pushComplex(s, v, 0);
}

// Describes input 1 through references, one line per element:
// "kind count", then per field "name kind", per item "kind", or for a
// structure array the field "a" of element 2; arrays "dims kind size".
int Describe(QelExtensionServices* s, int32_t, int32_t) {
  const auto& c = s->callbacks;
  char line[128];
  QelValueRef ref;
  if (!c.getInputRef(s, 1, &ref)) return 0;
  int32_t count = -1;
  if (ref.kind >= QEL_REF_LIST && !c.getRefCount(s, &ref, &count)) return 0;
  std::snprintf(line, sizeof(line), "%d %d", ref.kind, count);
  c.printLine(s, line);
  auto describeArray = [&](const QelValueRef& r) {
    int32_t ndims = 0;
    int32_t dims[16];
    int32_t size = 0;
    int32_t kind = 0;
    void* data = nullptr;
    if (!c.getRefMatrix(s, &r, &ndims, dims, &size, &kind, &data)) return false;
    double first = kind == QEL_KIND_REAL && size == 8 ? *static_cast<double*>(data) : 0;
    std::snprintf(line, sizeof(line), "%dx%d %d %d %g", dims[0], dims[1], kind, size, first);
    c.printLine(s, line);
    return true;
  };
  if (ref.kind == QEL_REF_ARRAY) return describeArray(ref);
  for (int32_t j = 1; ref.kind == QEL_REF_STRUCT && j <= count; ++j) {
    char name[32];
    QelValueRef item;
    if (!c.getRefFieldName(s, &ref, j, name) || !c.getRefField(s, &ref, name, &item)) return 0;
    std::snprintf(line, sizeof(line), "%s %d", name, item.kind);
    c.printLine(s, line);
  }
  for (int32_t j = 1; ref.kind == QEL_REF_LIST && j <= count; ++j) {
    QelValueRef item;
    if (!c.getRefListItem(s, &ref, j, &item)) return 0;
    std::snprintf(line, sizeof(line), "%d", item.kind);
    c.printLine(s, line);
  }
  if (ref.kind == QEL_REF_STRUCT_ARRAY) {
    QelValueRef item;
    if (!c.getRefElementField(s, &ref, 2, "a", &item) || !describeArray(item)) return 0;
    if (c.getRefElementField(s, &ref, 2, "zz", &item) || s->lastError != 39) return 0;
    if (c.getRefElementField(s, &ref, count + 1, "a", &item) || s->lastError != 29) return 0;
  }
  return 1;
}

// Saves a call of input 1 with the inputs after it; gives the argument
// count the saved call records.
int Export(QelExtensionServices* s, int32_t, int32_t) {
  int64_t size = 0;
  if (!s->callbacks.getArgSize(s, 1, 1, &size) || size <= 0) return 0;
  auto* record = static_cast<uint64_t*>(s->callbacks.allocScratch(s, (size + 7) / 8 * 8));
  if (record == nullptr || !s->callbacks.exportArgs(s, 1, 1, record)) return 0;
  double n = 0;
  std::memcpy(&n, reinterpret_cast<char*>(record) + QEL_EXPORT_HEADER_BYTES, sizeof(n));
  return s->callbacks.pushComplex(s, n, 0);
}

// The names allowed and their defaults: {alpha = 1, beta = 2}.
bool PushAllowed(QelExtensionServices* s) {
  const auto& c = s->callbacks;
  return c.pushEmptyStruct(s) && c.pushComplex(s, 1, 0) && c.setStructField(s, "alpha") &&
         c.pushComplex(s, 2, 0) && c.setStructField(s, "beta");
}

// Options from the inputs (a structure to update, or none, then name/value
// pairs), checked against the allowed names. Outputs: the structure (the
// allowed names unchanged when the assignment failed), the assignment's
// error code, and the number of fields of input 1 read after the
// assignment (-1 when it is no structure).
int SetOpts(QelExtensionServices* s, int32_t nargin, int32_t nargout) {
  const auto& c = s->callbacks;
  if (!PushAllowed(s)) return 0;
  const int32_t code = c.assignFields(s, nargin) ? 0 : s->lastError;
  if (nargout > 1 && !c.pushComplex(s, code, 0)) return 0;
  int32_t fields = -1;
  QelValueRef ref;
  if (nargin > 0 && c.getInputRef(s, 1, &ref) && ref.kind == QEL_REF_STRUCT &&
      !c.getRefCount(s, &ref, &fields)) {
    return 0;
  }
  if (nargout > 2 && !c.pushComplex(s, fields, 0)) return 0;
  return c.reverseOutputs(s);
}

// assignFields with the count of input 1 over the values beneath: the
// structure on top and the code.
int AssignCount(QelExtensionServices* s, int32_t, int32_t nargout) {
  double n = 0;
  if (!s->callbacks.getInputDouble(s, 1, &n, nullptr) || !PushAllowed(s)) return 0;
  const int32_t code =
      s->callbacks.assignFields(s, static_cast<int32_t>(n)) ? 0 : s->lastError;
  if (nargout > 1 && !s->callbacks.pushComplex(s, code, 0)) return 0;
  return s->callbacks.reverseOutputs(s);
}

// assignFields on an input instead of a structure of its own: the code.
int AssignBare(QelExtensionServices* s, int32_t, int32_t) {
  const int32_t code = s->callbacks.assignFields(s, 0) ? 0 : s->lastError;
  return s->callbacks.pushComplex(s, code, 0);
}

// Takes all of the scratch area but 1024 bytes, filled with a pattern, then
// assigns the pairs of the inputs: the structure, the code, and whether the
// pattern survived.
int TightSet(QelExtensionServices* s, int32_t nargin, int32_t nargout) {
  const auto& c = s->callbacks;
  if (!PushAllowed(s) || s->scratchSize < 1024) return 0;
  const int64_t size = s->scratchSize - 1024;
  auto* bytes = static_cast<unsigned char*>(c.allocScratch(s, size));
  if (bytes == nullptr) return 0;
  std::memset(bytes, 0xAB, static_cast<size_t>(size));
  const int32_t code = c.assignFields(s, nargin) ? 0 : s->lastError;
  bool intact = true;
  for (int64_t k = 0; k < size; ++k) intact = intact && bytes[k] == 0xAB;
  if (nargout > 1 && !c.pushComplex(s, code, 0)) return 0;
  if (nargout > 2 && !c.pushLogical(s, intact)) return 0;
  return c.reverseOutputs(s);
}

QelExtensionItem kItems[] = {
    {"ext_setopts", &SetOpts, 0, 20, 0, 3},
    {"ext_assigncount", &AssignCount, 1, 1, 0, 2},
    {"ext_tightset", &TightSet, 0, 20, 0, 3},
    {"ext_assignbare", &AssignBare, 0, 1, 0, 1},
    {"ext_export", &Export, 1, 5, 0, 1},
    {"ext_describe", &Describe, 1, 1, 0, 0},
    {"ext_record", &Record, 0, 0, 0, 1},     {"ext_box", &Box, 1, 1, 0, 1},
    {"ext_unbox", &Unbox, 1, 1, 0, 1},       {"<ext_method", &None, 0, 300, 0, 1},
    {"ext_three", &Three, 0, 0, 0, 1},       {"ext_none", &None, 0, 0, 0, 1},
    {"ext_fitrows", &FitRows, 0, 0, 0, 2},   {"ext_stringopen", &StringOpen, 0, 0, 0, 1},
    {"ext_addone", &AddOne, 1, 1, 0, 1},     {"ext_shout", &Shout, 1, 1, 0, 2},
    {"ext_badinput", &BadInput, 0, 1, 0, 1}, {"ext_say", &Say, 0, 0, 0, 0},
    {"ext_raise", &Raise, 0, 0, 0, 0},
};

}  // namespace

extern "C" {
// Says "legacy" so that a current loader passes it on to the legacy protocol.
int GetQELExtensionsVersion(void) { return 59999; }
int32_t InstallFn(QelExtensionServices* s, QelExtensionItem** items) {
  if (s->version != QEL_EXTENSION_SERVICES_VERSION) return 0;
  *items = kItems;
  return static_cast<int32_t>(sizeof(kItems) / sizeof(kItems[0]));
}
void ShutdownFn(QelExtensionServices*) {}
}

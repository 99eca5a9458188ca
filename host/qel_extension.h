/* The interface between the runtime and extension libraries (shared
   objects in ZVRuntimeExt beside the program). Plain C so that extensions
   may be written in C or C++.

   A current extension exports GetQELExtensionsVersion (returning
   QEL_EXTENSIONS_VERSION), InstallQELExtensions and ShutdownQELExtensions;
   it works on the engine context directly through the engine's API table.
   A legacy extension exports InstallFn and ShutdownFn and describes its
   functions as QelExtensionItem records; each call goes through a
   QelExtensionServices record whose callbacks read the inputs and push
   the outputs. Records hold pointers and have their natural 64-bit layout. */
#ifndef QEL_EXTENSION_H
#define QEL_EXTENSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_EXTENSIONS_VERSION 60000
#define QEL_EXTENSION_SERVICES_VERSION 61
#define QEL_EXTENSION_CALLBACKS 33
/* exportArgs writes a call record of this many bytes (four pointer-sized
   words), then the argument count as a double and the saved values. */
#define QEL_EXPORT_HEADER_BYTES 32

/* Kind codes of arrays. */
enum {
  QEL_KIND_INT = 0,
  QEL_KIND_UINT = 1,
  QEL_KIND_REAL = 2,
  QEL_KIND_COMPLEX = 3,
  QEL_KIND_CHAR = 4,
  QEL_KIND_LOGICAL = 5
};

/* Function status: 0 failure, 1 success, 2 one line of input wanted. */
enum { QEL_EXT_FAIL = 0, QEL_EXT_OK = 1, QEL_EXT_READ_LINE = 2 };

/* Kind codes of value references. */
enum {
  QEL_REF_UNSUPPORTED = 0,
  QEL_REF_ARRAY = 1,
  QEL_REF_LIST = 2,
  QEL_REF_STRUCT = 3,
  QEL_REF_STRUCT_ARRAY = 4
};

/* A reference to a value; kind is a QEL_REF_ code. */
typedef struct QelValueRef {
  int32_t kind;
  void* descriptor;
  void* data;
} QelValueRef;

typedef struct QelExtensionServices QelExtensionServices;

typedef struct QelExtensionCallbacks {
  int (*getInputMatrix)(QelExtensionServices* s, int32_t i, int32_t* rows, int32_t* cols,
                        double** re, double** im);
  int (*getInputString)(QelExtensionServices* s, int32_t i, char** text, int32_t* length);
  int (*pushNewMatrix)(QelExtensionServices* s, int32_t rows, int32_t cols, double** re,
                       double** im);
  int (*beginString)(QelExtensionServices* s, int32_t n, char** buffer);
  int (*endString)(QelExtensionServices* s);
  void* (*allocScratch)(QelExtensionServices* s, int64_t n);
  int (*printLine)(QelExtensionServices* s, const char* text);
  int (*getInputInfo)(QelExtensionServices* s, int32_t i, int32_t* ndims, int32_t* dims,
                      int32_t* elemSize, int32_t* kind, void** data);
  int (*pushNewArray)(QelExtensionServices* s, int32_t ndims, int32_t* dims, int32_t elemSize,
                      int32_t kind, void** data);
  int (*getInputRef)(QelExtensionServices* s, int32_t i, QelValueRef* ref);
  int (*getRefMatrix)(QelExtensionServices* s, const QelValueRef* ref, int32_t* ndims,
                      int32_t* dims, int32_t* elemSize, int32_t* kind, void** data);
  int (*getRefCount)(QelExtensionServices* s, const QelValueRef* ref, int32_t* count);
  int (*getRefListItem)(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                        QelValueRef* item);
  int (*getRefFieldName)(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                         char name[32]);
  int (*getRefField)(QelExtensionServices* s, const QelValueRef* ref, const char* name,
                     QelValueRef* item);
  int (*getRefElementField)(QelExtensionServices* s, const QelValueRef* ref, int32_t j,
                            const char* name, QelValueRef* item);
  int (*pushEmptyList)(QelExtensionServices* s);
  int (*appendToList)(QelExtensionServices* s);
  int (*pushEmptyStruct)(QelExtensionServices* s);
  int (*setStructField)(QelExtensionServices* s, const char* name);
  int (*makeStructArray)(QelExtensionServices* s, int32_t ndims, const int32_t* dims);
  int (*writeText)(QelExtensionServices* s, int32_t fd, const char* text, int32_t length,
                   int32_t lines);
  int (*throwError)(QelExtensionServices* s, const char* identifier, const char* message);
  int (*getInputDouble)(QelExtensionServices* s, int32_t i, double* re, double* im);
  int (*pushRawBlock)(QelExtensionServices* s, uint32_t size, void** data);
  int (*getInputRawBlock)(QelExtensionServices* s, int32_t i, uint32_t* size, void** data);
  /* The top value T, pushed by the call, is a structure whose field names
     are the names allowed. Beneath it lie n values: with n odd a structure
     S to update (the deepest), then name/value pairs; with n even only
     pairs, and S starts as a copy of T. Each pair, deepest first, sets S's
     field of that name (appended when S has none). T is replaced by S; the
     pairs stay, and S itself is copied, so every input keeps its number.
     Fails with 108 for a name T does not have, 45 for a name that is no
     character array or an S that is no structure, 125 when n exceeds the
     call's values, 12 for a negative n, an open string or a T the call did
     not push, 3 when S would reach the scratch allocations; everything
     then stays as it was. */
  int (*assignFields)(QelExtensionServices* s, int32_t n);
  int (*pushComplex)(QelExtensionServices* s, double re, double im);
  int (*pushLogical)(QelExtensionServices* s, int32_t value);
  int (*checkAbort)(QelExtensionServices* s);
  int (*getArgSize)(QelExtensionServices* s, int32_t f, int32_t k, int64_t* size);
  int (*exportArgs)(QelExtensionServices* s, int32_t f, int32_t k, void* record);
  int (*reverseOutputs)(QelExtensionServices* s);
} QelExtensionCallbacks;

struct QelExtensionServices {
  int32_t version;  /* QEL_EXTENSION_SERVICES_VERSION */
  int32_t version2; /* the same */
  QelExtensionCallbacks callbacks;
  void* engine;       /* the engine context of the call */
  int32_t nargin;     /* inputs of the call */
  int32_t nargout;    /* outputs requested */
  int32_t npushed;    /* values pushed so far by the callbacks */
  int32_t lastError;  /* engine error code of the last failing callback */
  int32_t openString; /* capacity of the open string buffer, -1 when none */
  char* scratch;      /* free data-stack space */
  int64_t scratchSize;
};

typedef int (*QelExtensionFunction)(QelExtensionServices* s, int32_t nargin, int32_t nargout);

/* One function of a legacy extension. A leading '<' in the name marks a
   function of the extension's own class. */
typedef struct QelExtensionItem {
  char name[32];
  QelExtensionFunction function;
  int32_t narginMin;
  int32_t narginMax;
  int32_t nargoutMin;
  int32_t nargoutMax;
} QelExtensionItem;

/* Exports. The library table of a current extension holds the engine's
   LibraryFunctionRecord records and ends with one whose name is empty. */
typedef int (*QelGetExtensionsVersionFn)(void);
typedef void (*QelInstallExtensionsFn)(void* engine, int32_t mode, const void** table);
typedef void (*QelShutdownExtensionsFn)(void* engine);
typedef int32_t (*QelInstallFn)(QelExtensionServices* s, QelExtensionItem** items);
typedef void (*QelShutdownFn)(QelExtensionServices* s);

#ifdef __cplusplus
}
#endif

#endif /* QEL_EXTENSION_H */

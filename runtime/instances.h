// Application instances: their records at the top of the pool region,
// creation, deletion and lookup, the standard text variables and the
// subplot parameters kept in "_ppl".
#pragma once

#include <cstdint>

#include "runtime/instance_record.h"

namespace qel {

struct RuntimeHeader;
struct ValueStore;

ValueStore* RuntimeStore(RuntimeHeader* rt);
struct NameTable* RuntimeNames(RuntimeHeader* rt);

// Record i (0 is instance 0's) ends 24,160 x i bytes below the pool
// region's end.
InstanceRecord* InstanceRecordAt(RuntimeHeader* rt, int32_t index);
// Null when no record has the id.
InstanceRecord* FindInstance(RuntimeHeader* rt, int32_t instance);

// Every field to its creation value; no value-store owner, no layout.
void InitInstanceRecord(RuntimeHeader* rt, InstanceRecord* record, int32_t id);
// A new instance (id out) or, with id null, a reset of instance 0.
// kErrExhaustedRsrc when the pool cannot make room, kErrTooManyVarInUndoBuf
// when the store has no room for the owner.
[[nodiscard]] int CreateInstance(RuntimeHeader* rt, int32_t* id);
// 1 x 1 grid, subplot 0 without plot, optionally the extent (0, 1, 0, 1).
[[nodiscard]] int ResetSubplotLayout(RuntimeHeader* rt, int32_t instance, bool resetExtent);
// Removes the owner and the display list; for an instance other than 0 also
// the record. kErrNonexistentInstance when it does not exist.
[[nodiscard]] int DeleteInstance(RuntimeHeader* rt, int32_t instance);
// Runs the terminate handlers, removes the instance's records from the
// record stream, then DeleteInstance. The terminate handlers' result, or
// kErrNonexistentInstance. May move the block: re-read pointers.
[[nodiscard]] int CloseInstance(RuntimeHeader** handle, int32_t instance);
int32_t GetInstanceCount(const RuntimeHeader* rt);
// Ids in record order into `ids` (room for GetInstanceCount); the count.
int32_t ListInstances(RuntimeHeader* rt, int32_t* ids);
uint32_t* GetInstanceFlagWord(RuntimeHeader* rt, int32_t instance);
void ClearAllInstanceFlags(RuntimeHeader* rt);
uint32_t OrAllInstanceFlags(RuntimeHeader* rt);
// The next instance after `instance` (-1: from the first) whose flag word
// asks for a repaint; -1 none.
int32_t NextDrawnInstance(RuntimeHeader* rt, int32_t instance);
[[nodiscard]] int SetInstanceKeepSize(RuntimeHeader* rt, int32_t instance, bool keep);

// Standard text variables: letters 't' "_title", 'v' "_version", 'h' "_help".
// Pushes the variable's text, or its declaration's; kIllegal for another
// letter,
// kErrUndefElement without either (with `required`, without a value).
[[nodiscard]] int PushStandardTextVariable(RuntimeHeader* rt, int32_t instance, char letter,
                                           bool required);
// Stores the text (null: the empty matrix) into the oldest kept level.
[[nodiscard]] int SetStandardTextVariable(RuntimeHeader* rt, int32_t instance, const char* text,
                                          int32_t length, char letter);
[[nodiscard]] int SetInstanceTitle(RuntimeHeader* rt, int32_t instance, const char* text,
                                   int32_t length);
[[nodiscard]] int SetInstanceVersion(RuntimeHeader* rt, int32_t instance, const char* text,
                                     int32_t length);
[[nodiscard]] int SetInstanceHelp(RuntimeHeader* rt, int32_t instance, const char* text,
                                  int32_t length);
// The variable's text as bytes in the free data-stack space, valid until the
// next engine operation. Format 'n': the text as it stands; any other runs
// the markup converter at the font size (0 or less: the format's default)
// with the runtime's line ends: 'r' RTF, 'h' HTML, others plain text (the
// compact form except for the help). A text that cannot be converted comes
// back unconverted.
[[nodiscard]] int GetInstanceTextAs(RuntimeHeader* rt, int32_t instance, char format,
                                    int32_t fontSize, const char** text, int32_t* length,
                                    char letter);
[[nodiscard]] int GetInstanceTitleText(RuntimeHeader* rt, int32_t instance, const char** text,
                                       int32_t* length);
[[nodiscard]] int GetInstanceVersionText(RuntimeHeader* rt, int32_t instance, char format,
                                         int32_t fontSize, const char** text, int32_t* length);
[[nodiscard]] int GetInstanceHelpText(RuntimeHeader* rt, int32_t instance, char format,
                                      int32_t fontSize, const char** text, int32_t* length);

// Subplot parameters. Pushes element n + 1 of "_ppl" (one level back with
// readPrevious), or the empty matrix.
[[nodiscard]] int PushSubplotParam(RuntimeHeader* rt, int32_t instance, int32_t subplot,
                                   bool readPrevious);
// Pops the top value into element n + 1 of "_ppl" at the current level.
[[nodiscard]] int StoreSubplotParam(RuntimeHeader* rt, int32_t instance, int32_t subplot);

// Values of the store to and from the engine's value stack. Pushes the
// variable's value at levelsBack (undefined-value errors: kErrUndefElement
// when it has none).
[[nodiscard]] int PushStoredVariable(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                                     int32_t variable);
// Stores the top value (which stays) into the variable.
[[nodiscard]] int StoreTopValue(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                                int32_t variable);

}  // namespace qel

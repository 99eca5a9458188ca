// The application record stream: every declaration of every loaded
// application as [kind, length, data...] words, grouped per instance behind
// a header record, and the searches over it with language counting.
#pragma once

#include <cstdint>

#include "runtime/app_record_format.h"

namespace qel {

struct RuntimeHeader;

// The stream's words (recordWordsUsed of them in use).
uint32_t* AppRecords(RuntimeHeader* rt);

// The record at word p of the stream, read by the stepping rule.
bool ReadAppRecordAt(RuntimeHeader* rt, int64_t p, AppRecord* r);
// The record at `position` counted from the instance's header (h out, may
// be null); false without header or without a whole record there.
bool ReadInstanceRecord(RuntimeHeader* rt, int32_t instance, int32_t position, AppRecord* r,
                        int32_t* h = nullptr);

// Searches. Positions are word indices in the stream. Position -1 starts
// after the instance's header (kind 1: at the header); kErrUndefElement when
// nothing (more) is found, kErrNonexistentInstance without header.
[[nodiscard]] int NextRecordOfKind(RuntimeHeader* rt, int32_t instance, int32_t* position,
                                   int32_t kind);
// The text of a record of kind 2, 3 or 5: the first one in the current
// language's block, wherever the block stands (language blocks often come
// after the figures and menus); else the first counting one before any
// counting "menu" or "figure" record. kErrUndefElement none.
[[nodiscard]] int FindTextDeclaration(RuntimeHeader* rt, int32_t instance, int32_t kind,
                                      const char** text, int32_t* length);
// The first instance whose header name is `name` (or `name` followed by
// "." and an extension); -1 none.
int32_t FindInstanceByName(RuntimeHeader* rt, const char* name);

[[nodiscard]] int FindInstanceHeaderRecord(RuntimeHeader* rt, int32_t instance, int32_t* position);
// The position of the next record of the kind after the record at
// `position` in the same instance's block, every record counting (no
// language choice); -1 at the block's end or at a malformed record.
int64_t NextRecordInBlock(RuntimeHeader* rt, int64_t position, int32_t kind);
// The records of a kind in the instance's block, in stream order: calls
// f(index among them, position relative to the header) for each; false from
// f stops the walk.
template <typename F>
void ForEachRecordOfKind(RuntimeHeader* rt, int32_t instance, int32_t kind, F f) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  int32_t index = 0;
  for (int64_t p = NextRecordInBlock(rt, h, kind); p >= 0; p = NextRecordInBlock(rt, p, kind)) {
    if (!f(index++, static_cast<int32_t>(p - h))) return;
  }
}
void RemoveInstanceRecords(RuntimeHeader* rt, int32_t instance);
uint32_t GetInstanceCodeHandle(RuntimeHeader* rt, int32_t instance);
void GetInstanceName(RuntimeHeader* rt, int32_t instance, const char** text, int32_t* length);
void SetInstanceName(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length);
bool IsPlainCodeInstance(RuntimeHeader* rt, int32_t instance);
bool HasDeclarationRecords(RuntimeHeader* rt, int32_t instance);
// 0, kErrNonexistentInstance, or kErrZVSrcNotAvailable without a stored-text
// or plain-code record.
[[nodiscard]] int GetApplicationSource(RuntimeHeader* rt, int32_t instance, const char** text,
                                       int32_t* length);
[[nodiscard]] int GetExtensionName(RuntimeHeader* rt, int32_t instance, int32_t index,
                                   const char** text, int32_t* length);
// The next "docopen" (or with docsave "docsave") record after the position
// (relative to the header; -1 to start) and its two strings.
[[nodiscard]] int NextDocDeclaration(RuntimeHeader* rt, int32_t instance, bool docsave,
                                     int32_t* position, const char** second,
                                     int32_t* secondLength, const char** first,
                                     int32_t* firstLength);

// Appends a record of `words` words (kind and length included) and gives its
// data words; kErrNotEnoughMemForZVFile when the region is full.
[[nodiscard]] int AppendAppRecord(RuntimeHeader* rt, int32_t kind, int32_t words,
                                  uint32_t** record);

}  // namespace qel

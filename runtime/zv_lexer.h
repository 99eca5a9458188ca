// The scanning operations of application (ZV) files: blanks, line ends and
// comments with line counting, keywords, identifiers, integers, names of
// earlier definitions, strings, {@ ... @} blocks, the extent of a handler's
// QEL text, and the character-set line. None allocates; the two Store
// operations append what they read to the application record stream.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// Every operation works on (text, length, &pos); `line`, when given, is the
// caller's line counter, incremented once per line end passed (LF, or a CR
// not followed by LF).

// Skips blanks, line ends, comments and "..." continuations. True when a
// line end was passed or the end of the text was reached.
bool SkipFileSpace(const char* text, int32_t length, int32_t* pos, int32_t* line);
// True when the NUL-terminated word stands at pos, not followed by an ASCII
// letter or digit; pos then moves past it.
bool MatchFileKeyword(const char* text, int32_t length, int32_t* pos, const char* word);
// An identifier on the same line (after an optional comma when allowed).
bool ReadFileIdentifier(const char* text, int32_t length, int32_t* pos, int32_t* line,
                        bool commaAllowed, int32_t* start, int32_t* count);
// A decimal integer (an optional '-' directly before the digits) on the
// same line. False, as for a missing integer, when it lies outside 32 bits.
bool ReadFileInteger(const char* text, int32_t length, int32_t* pos, int32_t* line,
                     bool commaAllowed, int32_t* value);
// The value of the name of an earlier "define" record among `words` words
// of records from the instance's header on; the search stops at a record
// whose length word is 0 (the record under construction). pos moves past
// the name only when it was found.
bool ReadDefinedValue(const uint32_t* records, int32_t words, const char* text, int32_t length,
                      int32_t* pos, int32_t* line, bool commaAllowed, int32_t* value);
// A double-quoted string without escapes: 0, kErrStringExpected,
// kErrUnterminatedString.
[[nodiscard]] int ReadFileString(const char* text, int32_t length, int32_t* pos, int32_t* line,
                                 int32_t* start, int32_t* count);
// A {@ ... @} block; the body ends at the first "@}" that begins it or is
// preceded on its line by blanks only. 0, kErrBlockExpected,
// kErrUnterminatedBlock. *startLine (may be null) gets the
// line of the body's start.
[[nodiscard]] int ReadFileBlock(const char* text, int32_t length, int32_t* pos, int32_t* line,
                                int32_t* start, int32_t* count, int32_t* startLine);
// The extent of a piece of QEL text: plain, up to a ';' or line end at
// bracket depth 0; parenthesized, from a '(' at pos to its matching ')'.
// 0, or kErrSyntaxError with *line left at the line the text began on (an
// unclosed bracket reads on to the end of the file, where no line helps).
[[nodiscard]] int ScanHandlerText(const char* text, int32_t length, int32_t* pos, int32_t* line,
                                  bool parenthesized, int32_t* start, int32_t* count);
// ReadFileBlock, then the body without its leading blanks and line ends is
// appended to the record stream as a RecordString. kErrNotEnoughMemForZVFile
// without room.
[[nodiscard]] int StoreFileBlock(RuntimeHeader* rt, const char* text, int32_t length,
                                 int32_t* pos, int32_t* line);
// ReadFileString, then the contents are appended as a RecordString; they are
// also given as a pointer into the text. kErrNotEnoughMemForZVFile without
// room.
[[nodiscard]] int StoreFileString(RuntimeHeader* rt, const char* text, int32_t length,
                                  int32_t* pos, int32_t* line, const char** contents,
                                  int32_t* count);
// Drops a "// charset=..." or "% charset=..." line from the first two lines,
// in place.
void RemoveCharsetLine(char* text, int32_t* length);

// Appends a RecordString of the bytes to the record stream.
// kErrNotEnoughMemForZVFile without room.
[[nodiscard]] int AppendRecordString(RuntimeHeader* rt, const char* bytes, int32_t count);
// Words free at the end of the record stream.
int64_t FreeRecordWords(const RuntimeHeader* rt);

}  // namespace qel

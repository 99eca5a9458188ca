// The stream built-ins: reading lines and binary data from descriptors
// (fgetl, fgets, fread) and from byte strings (sread), writing binary data
// (fwrite, swrite, bwrite), closing, flushing, seeking and querying
// descriptors, clearing the console and redirecting the standard streams.
// They are core built-ins called by opcode, plus fionread of the "@QEL"
// section. Opening descriptors belongs to the providers of files, URLs and
// embedded files.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// One precision name of fread, sread, fwrite, swrite and bwrite.
struct PrecisionSpec {
  char name[12];      // up to 11 characters
  int32_t size;       // bytes per element
  bool isUnsigned;
  bool swap;          // multi-byte elements are stored most significant byte first
  bool isChar;
  bool isFloat;
};

// Looks a precision name up (exactly, case-sensitive); null when unknown.
const PrecisionSpec* FindPrecision(const char* name, int32_t length);

// A precision as the binary built-ins read it.
struct Precision {
  int32_t size;
  bool isUnsigned;
  bool swap;
  bool isChar;
  bool isFloat;
  bool keepType;  // '*' in front: the result keeps the precision's type
};

// Reads the precision argument at `depth`, which stays: a char array of at
// most 11 characters, with a leading '*' when `allowKeepType` (reading).
// kWrongType for another kind, kObjTooLarge for a longer text, kUnknownOpt
// for an unknown name.
[[nodiscard]] int ReadPrecisionArg(EngineContext* ctx, int32_t depth, bool allowKeepType,
                                   Precision* precision);

// Reads one line of fd into `buffer` (room for `bufferUnits` units) as
// 16-bit code units. `maximum` is the line's limit in bytes and units.
// Without a text decoder the bytes are read into the start of the buffer and
// widened in place; with one, at most maximum / 2 bytes are read into the
// buffer past its first max(maximum, 4) bytes and decoded to the start, and
// the limit never cuts a character: a character it would cut is left in the
// descriptor for the next read (read whole where the descriptor cannot go
// back), and a read takes one character even where it is longer than the
// limit. `bytesBefore` bytes of the line were read by an earlier call that
// yielded; they lie where that call left them. With `stripNewline` one final
// LF is removed. The end of the file ends the line (possibly empty). 0 with
// *count the units of the line; kYield or kReexecute with *count the bytes
// of the line read so far, to be passed back as `bytesBefore`;
// kOutOfRangeArg, the character left in the descriptor, when the maximum or
// the buffer cannot hold one character; a read error of the descriptor.
// `cut` (may be null) receives whether the bytes filled the limit with
// neither a line end nor the end of the file after them, and `bytes` (may be
// null) how many bytes of the descriptor the line took.
[[nodiscard]] int ReadLineFromFd(EngineContext* ctx, int32_t fd, bool stripNewline,
                                 uint16_t* buffer, int32_t bufferUnits, int32_t bytesBefore,
                                 int32_t maximum, int32_t* count, bool* cut = nullptr,
                                 int32_t* bytes = nullptr);

// The line read of fgetl, fgets and fscanf, which may yield: a run after a
// yield finds its token above its line buffer, and the arguments below.
struct LineReadResume {
  bool resumed;         // the buffer of the run that yielded is on top
  int32_t bytesBefore;  // bytes of the line that run read
  int32_t argBase;      // depth of the last argument: 1 above such a buffer, else 0
};

// Reads and drops the token of a resumed run, if there is one.
LineReadResume TakeLineReadToken(EngineContext* ctx);

// Drops the buffer of a resumed run when its arguments fail before the
// read; returns rc.
[[nodiscard]] int AbandonLineRead(EngineContext* ctx, const LineReadResume& resume, int rc);

// Reads one line of fd (ReadLineFromFd), at most `maximum` bytes, into the
// buffer of a resumed run, else into a new buffer pushed. 0 with the line
// on top as a char row; kYield or kReexecute with a token holding the bytes
// read so far pushed above the buffer; kIllegal when a resumed run finds no
// buffer on top; other codes with the buffer dropped. A line longer than
// the buffer, where `maximum` asked for more, is never cut: the descriptor
// goes back to the line's start and the read fails with kDataOverflow (the
// growth it needs noted) so that it runs again in a larger block, or with
// kObjTooLarge where the descriptor cannot go back.
[[nodiscard]] int ReadResumableLine(EngineContext* ctx, int32_t fd, bool stripNewline,
                                    const LineReadResume& resume, int32_t maximum);

// The descriptor a number names: truncated toward zero; a number no
// descriptor can have (beyond the int range, NaN) becomes -1, which no
// provider owns, rather than going through an undefined conversion.
[[nodiscard]] int32_t FdFromNumber(double value);

// Reads a descriptor argument as FdFromNumber reads a real scalar.
// kWrongTypeRetry for a value that is not a real double (so that an integer
// descriptor is retried as a double), kNonScalarArg.
[[nodiscard]] int GetFdArg(EngineContext* ctx, int32_t depth, int32_t* fd);

// fgetl (selector 1) and fgets (selector 0): fgetl(fd [, max]). A read that
// yields leaves a token with the bytes read so far above its text buffer and
// returns kYield; the next run continues the same line. A maximum below 1,
// or one too small for the next character, is kOutOfRangeArg.
[[nodiscard]] int LineReadBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// fread (selector 0) and sread (selector 1): [data, count] = fread(fd [, size
// [, precision]]).
[[nodiscard]] int BinaryReadBuiltin(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);
// fwrite (selector 'f'), swrite ('s') and bwrite ('b'): fwrite(fd, data [,
// precision]) gives the number of elements written, or the write's error.
[[nodiscard]] int BinaryWriteBuiltin(EngineContext* ctx, int32_t selector, int32_t nin,
                                     int32_t nout);
// fclose(fd) or fclose('all').
[[nodiscard]] int FcloseBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// fflush(fd).
[[nodiscard]] int FflushBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// status = fseek(fd, offset [, origin]); origin 'bof' (default), 'cof', 'eof'
// by its first character.
[[nodiscard]] int FseekBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// ftell(fd); -1 after an i/o error.
[[nodiscard]] int FtellBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// feof(fd) as a logical scalar.
[[nodiscard]] int FeofBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// clc or clc(fd): asks the descriptor's provider to clear its output.
[[nodiscard]] int ClcBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// redirect, redirect(fd), redirect(fd, target [, copy]), row = redirect(...).
[[nodiscard]] int RedirectBuiltin(EngineContext* ctx, int32_t selector, int32_t nin,
                                  int32_t nout);

// fionread(fd): bytes that can be read without waiting (library function).
[[nodiscard]] int FionreadFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   uintptr_t selector);

// Opcodes are stored in compiled code; a test pins each to its name.
inline constexpr CoreHandlerRow kStreamHandlerRows[] = {
    {kOpFgetl, LineReadBuiltin, 1},       // fgetl(fd [, max])
    {kOpFgets, LineReadBuiltin, 0},       // fgets(fd [, max])
    {kOpFread, BinaryReadBuiltin, 0},     // fread(fd [, size [, precision]])
    {kOpSread, BinaryReadBuiltin, 1},     // sread(bytes [, size [, precision]])
    {kOpFwrite, BinaryWriteBuiltin, 'f'},  // fwrite(fd, data [, precision])
    {kOpSwrite, BinaryWriteBuiltin, 's'},  // swrite(data [, precision])
    {kOpBwrite, BinaryWriteBuiltin, 'b'},  // bwrite(data [, precision])
    {kOpFclose, FcloseBuiltin, 0},         // fclose(fd), fclose('all')
    {kOpRedirect, RedirectBuiltin, 0},       // redirect(fd, target, copy)
    {kOpFflush, FflushBuiltin, 0},         // fflush(fd)
    {kOpFseek, FseekBuiltin, 0},          // fseek(fd, offset, origin)
    {kOpFtell, FtellBuiltin, 0},          // ftell(fd)
    {kOpFeof, FeofBuiltin, 0},           // feof(fd)
    {kOpClc, ClcBuiltin, 0},            // clc, clc(fd)
};
static_assert(sizeof(kStreamHandlerRows) / sizeof(kStreamHandlerRows[0]) == 14);

// Library functions of the "@QEL" section (not callable from sandboxed code).
inline constexpr LibraryFunctionRecord kStreamLibraryRecords[] = {
    FunctionRecordOf("fionread", FionreadFunction, 1, 1, 0, 1),
};

}  // namespace qel

// The descriptor layer: numbered descriptors served by the stream hooks
// "+write", "+read", "+fclose", "+iocontrol" and "+iocbuffering", the
// redirection of standard output and standard error, and the memory output
// buffer behind descriptor 6. Every byte the engine and QEL code read or
// write passes through here.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// Descriptor numbers with a fixed meaning; providers own the others.
inline constexpr int32_t kStdinFd = 0;
inline constexpr int32_t kStdoutFd = 1;
inline constexpr int32_t kStderrFd = 2;
inline constexpr int32_t kPromptFd = 3;          // the command-line prompt
inline constexpr int32_t kMemoryOutputFd = 6;    // never handed to a hook for writing
inline constexpr int32_t kFirstAllocatedFd = 1024;
// Descriptors below this are writable without asking a hook.
inline constexpr int32_t kFirstProbedFd = 7;

// The hook names, compared exactly.
inline constexpr char kWriteHookName[] = "+write";
inline constexpr char kReadHookName[] = "+read";
inline constexpr char kCloseHookName[] = "+fclose";
inline constexpr char kIoControlHookName[] = "+iocontrol";
inline constexpr char kBufferingHookName[] = "+iocbuffering";

// The callbacks a provider stores in its hook records (through HookFunction).
// `userData` is the record's selector, or the default library data when the
// selector is 0. Results are StreamHookResult codes: 0 done, kBadFileID
// "not my descriptor" (the next record is asked), kIoErr, kEof, kIllegal,
// kNotSupported, kYield, kReexecute, kBadContext, or any other error code,
// which ends the chain.
//
// "+write": writes `length` bytes (0 is a probe that writes nothing).
using WriteHook = int (*)(EngineContext* ctx, int32_t fd, const uint8_t* bytes, int32_t length,
                          uintptr_t userData);
// "+read": stores up to `capacity` bytes and sets *count.
using ReadHook = int (*)(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                         int32_t* count, uintptr_t userData);
// "+fclose": closes fd; fd -1 asks to close every descriptor the provider owns.
using CloseHook = int (*)(EngineContext* ctx, int32_t fd, uintptr_t userData);
// "+iocontrol": performs an IoControlRequest on the value word (in and out).
using IoControlHook = int (*)(EngineContext* ctx, int32_t fd, int32_t request, int32_t* value,
                              uintptr_t userData);
// "+iocbuffering": mode 1 holds the descriptor's output, 0 releases it.
using BufferingHook = int (*)(EngineContext* ctx, int32_t fd, int32_t mode, uintptr_t userData);

// The first count byte of a "+write" record names the newline sequence that
// FdWriteNewline sends through it; any other value means CR.
inline constexpr uint8_t kNewlineKindLf = 1;
inline constexpr uint8_t kNewlineKindCrLf = 2;
// The first count byte of a "+read" record: 0 for a byte stream (line reads
// take one byte at a time); 2 for a byte stream that reads ahead and reads
// a line itself: a line read passes it the room as a negative capacity, and
// it delivers the bytes up to and including a line end (CR or LF, stored as
// LF), or until the room is full, or to the end of the file; anything else
// for a hook that delivers at most a line per call by itself.
inline constexpr uint8_t kReadKindBytes = 0;
inline constexpr uint8_t kReadKindBuffered = 2;

// Requests of "+iocontrol" (the value word in parentheses).
enum IoControlRequest : int32_t {
  kIoEndOfFile = 0,      // out: non-zero at the end
  kIoSeekStart = 1,      // in: offset
  kIoSeekCurrent = 2,    // in: offset
  kIoSeekEnd = 3,        // in: offset
  kIoTell = 4,           // out: position
  kIoFlush = 5,
  kIoClear = 6,          // clear the output (clc)
  kIoAnnounceRaw = 7,    // a raw read of the descriptor's bytes follows; result ignored
  kIoBytesAvailable = 8, // out: count; 1000 from providers that cannot tell
};

// Modes of FdSetBuffering.
inline constexpr uint8_t kBufferingRelease = 0;
inline constexpr uint8_t kBufferingHold = 1;

// Writes `length` bytes (negative: up to the NUL) to fd. Descriptor 6 appends
// to the memory output buffer (kDataOverflow, nothing stored, when the bytes
// do not fit; dropped when no buffer is installed); descriptors 1 and 2
// follow their redirection; the others go along the "+write" chain. With no
// "+write" record at all, descriptors 1-3 succeed silently. 0, kDataOverflow,
// kBadFileID when no hook takes the descriptor, or a hook's error.
[[nodiscard]] int FdWrite(EngineContext* ctx, int32_t fd, const void* bytes, int32_t length);
// Writes a number in style 'g' at the display precision (whole numbers
// without point or exponent). As FdWrite.
[[nodiscard]] int FdWriteNumber(EngineContext* ctx, int32_t fd, double value);
// Writes one line end: each "+write" hook gets the newline its record names,
// the memory buffer an LF. As FdWrite.
[[nodiscard]] int FdWriteNewline(EngineContext* ctx, int32_t fd);
// Reads up to `capacity` bytes. In line mode over a byte-stream hook the
// bytes are fetched one at a time up to and including a line end (CR or LF,
// stored as LF), or until the buffer is full, or until the end of the file
// after at least one byte. 0, kEof, kBadFileID, kYield (no data yet),
// kReexecute (the host must collect a line), or a hook's error; *count is
// always set.
[[nodiscard]] int FdRead(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity,
                         bool lineMode, int32_t* count);
// Closes fd through the "+fclose" chain; fd -1 asks every provider in turn
// until one fails. 0, kBadFileID or a hook's error.
[[nodiscard]] int FdClose(EngineContext* ctx, int32_t fd);
// Sends an IoControlRequest along the "+iocontrol" chain. For requests 4
// and 8 the answered value goes to *outValue, for request 0 whether it is
// non-zero to *outFlag (either may be null); nothing is stored when no hook
// answers. 0, kBadFileID, kIllegal, kNotSupported, kIoErr or a hook's error.
[[nodiscard]] int FdIoControl(EngineContext* ctx, int32_t fd, int32_t request, int32_t value,
                              int32_t* outValue, bool* outFlag);
// Holds (1) or releases (0) a descriptor's output so that a multi-part
// display reaches a console as one piece; descriptor 6 needs no bracketing.
// 0, kBadFileID (also when no "+iocbuffering" record exists) or a hook's
// error. Callers bracket every multi-part output and ignore the result.
[[nodiscard]] int FdSetBuffering(EngineContext* ctx, int32_t fd, uint8_t mode);
// Sends descriptor 1 or 2 to `target`, alone or (with copy) after writing to
// the descriptor itself. kBadFileID for any other fd. Loops are not checked
// here.
[[nodiscard]] int SetFdRedirection(EngineContext* ctx, int32_t fd, int32_t target, bool copy);
// Installs the caller's buffer behind descriptor 6 (null removes it); the
// layer appends at *used and advances it.
void SetMemoryOutputBuffer(EngineContext* ctx, uint8_t* data, int32_t capacity, int32_t* used);
// The first of `count` new consecutive descriptor numbers; numbers are never
// given back. A count below 0 counts as 0, and the numbering stops at
// INT32_MAX rather than wrapping into descriptors that already exist.
int32_t AllocateFd(EngineContext* ctx, int32_t count);

// Whether fd can be written: descriptors 1 and 2 are first mapped through
// their redirection; descriptors below 7 always can; the others are probed
// with an empty write along the "+write" chain. 0 or the first answer other
// than kBadFileID, else kBadFileID.
[[nodiscard]] int ProbeFdWritable(EngineContext* ctx, int32_t fd);

// The line end of the console: the newline of the first "+write" hook that
// accepts an empty write to descriptor 1 (LF, CR LF or CR), LF when none
// does. Writes 1 or 2 bytes to `bytes` and returns their number.
int32_t GetConsoleNewline(EngineContext* ctx, char bytes[2]);

}  // namespace qel

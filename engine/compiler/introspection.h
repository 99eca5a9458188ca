// Introspection: info, inmem and memory (the listings of variables,
// functions, libraries, built-ins, operators, tasks and memory use, and the
// version text), which, isglobal, iskeyword, and the platform queries ispc,
// isunix and ismac.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/library_registry.h"
#include "engine/value/library_table_builder.h"

namespace qel {

// Byte counts from this size on are written in MB, from the next in KB.
inline constexpr int64_t kMegabyteThreshold = int64_t{64} << 20;
inline constexpr int64_t kKilobyteThreshold = 65536;
// Longest qualified function name which reports.
inline constexpr int32_t kWhichNameBytes = 100;

// Writes a byte count to `fd` as "n MB", "n KB" or "n bytes". The first
// failing write's code, 0 when all went out.
[[nodiscard]] int FormatMemSize(EngineContext* ctx, int32_t fd, int64_t bytes);

// info, inmem and memory: selector 'i', 'm' or 'M'. An optional listing
// selector and the named argument fd (the descriptor written to, 1 unless
// given); with one output the listing is returned as values.
int InfoFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// which(name): what the name denotes, as text.
int WhichFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// isglobal(name): a variable of the running function bound to a global or
// persistent.
int IsGlobalFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// iskeyword(word) | iskeyword: the keywords, case-sensitive.
int IsKeywordFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// ispc, isunix, ismac: selector 't' answers true, 'f' false.
int PlatformFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

// The core built-in info (no input): the version text.
int InfoHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kIntrospectionHandlerRows[] = {
    {kOpInfo, InfoHandler, 0},  // info
};

// The records of the engine's "@QEL" section (a maximum input count of 65
// lets calls give named arguments). This engine runs on 64-bit Linux:
// isunix is true, ispc and ismac false.
inline constexpr LibraryFunctionRecord kIntrospectionLibraryRecords[] = {
    FunctionRecordOf("info", InfoFunction, 0, 65, 0, 1, 'i'),
    FunctionRecordOf("inmem", InfoFunction, 0, 65, 0, 1, 'm'),
    FunctionRecordOf("memory", InfoFunction, 0, 65, 0, 1, 'M'),
    FunctionRecordOf("ispc", PlatformFunction, 0, 0, 0, 1, 'f'),
    FunctionRecordOf("isunix", PlatformFunction, 0, 0, 0, 1, 't'),
    FunctionRecordOf("ismac", PlatformFunction, 0, 0, 0, 1, 'f'),
    FunctionRecordOf("which", WhichFunction, 1, 1, 0, 1),
    FunctionRecordOf("isglobal", IsGlobalFunction, 1, 1, 0, 1),
};

// The record of the engine's "!QEL" section (sandboxed code may call it).
inline constexpr LibraryFunctionRecord kKeywordLibraryRecords[] = {
    FunctionRecordOf("iskeyword", IsKeywordFunction, 0, 1, 0, 1),
};

}  // namespace qel

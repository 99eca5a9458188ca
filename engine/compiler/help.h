// Help on functions: the comment block after a user function's header, and
// entries of the help files of library sections (SECTION.hlp, read through
// the library-reading hooks); lookfor searches the short descriptions.
#pragma once

#include <cstdint>
#include <span>

#include "engine/value/engine_context.h"

namespace qel {

// help: no argument writes two lines of guidance; help(name) writes the help
// of a user function, a built-in, a library function or an operator, or
// "Sorry, no help about " and the name. A comment beginning with "=" (markup)
// goes to descriptor 4 as one piece, any other to descriptor 1 or the named
// `fd`. One output gives true when help was found. kWrongType for a name that
// is not text; errors of reading other than "not found".
[[nodiscard]] int HelpFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t selector);

// lookfor(text): every function definition of the loaded libraries' sources
// and every entry of the help files whose name or first comment line holds
// the text (ASCII case ignored), each once, as "##[[help:NAME|NAME]]## " and
// the first comment line, on descriptor 4 or the named `fd`. kBadArg without
// exactly one text input; kHalted when aborted between libraries.
[[nodiscard]] int LookforFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t selector);

// The first line of the comment block that starts at the line at `position`
// of `text`, without its comment marks and leading blanks, in *line/*lineLength; false when no
// comment is there.
bool FirstHelpCommentLine(const char* text, int32_t length, int32_t position,
                          const char** line, int32_t* lineLength);

// The "help" and "lookfor" records, for a host's own section.
extern const LibraryFunctionRecord kHelpLibraryRecords[2];

}  // namespace qel

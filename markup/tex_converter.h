// The TeX-to-MathML converter: a small TeX engine (fixed category codes, a
// tokenizer with "^^" notation, macros with parameter texts, groups, modes,
// a few primitives and the symbol macros) whose typeset output goes through
// five callbacks, which the MathML writer fills. All memory comes from one
// caller block through the arena allocator.
#pragma once

#include <cstdint>

namespace qel {

// Result codes; TexErrorMessage gives their texts.
enum TexErrorCode : int32_t {
  kTexOk = 0,
  kTexEndOfFile = 1,
  kTexOutOfMemory = 2,
  kTexInitError = 3,
  kTexNestingOverflow = 4,
  kTexUnexpectedEndGroup = 5,
  kTexUnexpectedMath = 6,
  kTexUnexpectedDisplay = 7,
  kTexUnexpectedParameter = 8,
  kTexInvalidOutsideMath = 9,
  kTexMissingEndGroup = 10,
  kTexInvalidVertical = 11,
  kTexUndefined = 12,
  kTexImproperAlphabetic = 13,
  kTexInvalidParameterText = 14,
  kTexMacroMismatch = 15,
  kTexInvalidPrefix = 16,
  kTexInvalidNumber = 17,
  kTexOtherError = 18,
  kTexNotImplemented = 19,
  kTexInternalError = 20,
  kTexApplicationError = 21,
  kTexInvalidCharacter = 22,  // a character of category 15 (DEL), "^^7f" included
};

// Category codes, fixed; 16 and 17 mark control sequences and the second
// token of a primitive's definition.
enum TexCategoryCode : int32_t {
  kTexEscape = 0,
  kTexBeginGroup = 1,
  kTexEndGroup = 2,
  kTexMathShift = 3,
  kTexAlignmentTab = 4,
  kTexEndOfLine = 5,
  kTexParameter = 6,
  kTexSuperscript = 7,
  kTexSubscript = 8,
  kTexIgnored = 9,
  kTexSpace = 10,
  kTexLetter = 11,
  kTexOther = 12,
  kTexActive = 13,
  kTexComment = 14,
  kTexInvalid = 15,
  kTexControlSequence = 16,
  kTexPrimitiveMark = 17,
};

// Modes and group kinds.
enum TexMode : int32_t { kTexVertical = 0, kTexHorizontal = 2, kTexMath = 4, kTexDisplay = 5 };
enum TexGroupKind : int32_t {
  kTexSimpleGroup = 0,
  kTexModeGroup = 1,     // the outer vertical group and a paragraph
  kTexMathGroup = 2,
  kTexDisplayGroup = 3,
  kTexSuperscriptGroup = 4,
  kTexSubscriptGroup = 5,
};

// A character token's value is kTexCharBase + code, as is a one-character
// control sequence's; a longer control sequence's value is the offset of
// its name in the name pool.
inline constexpr int32_t kTexCharBase = 0x10000000;
struct TexToken {
  int32_t value;
  int32_t category;
};
static_assert(sizeof(TexToken) == 8);

// TeX's semantic nest holds at most this many groups (kTexNestingOverflow
// beyond it).
inline constexpr int32_t kTexMaxGroups = 40;
// A formula expands a few hundred macros at most; a definition that calls
// itself without end stops here with kTexOtherError.
inline constexpr int32_t kTexMaxExpansions = 100000;
// Tokens acted on between two polls of the abort callback.
inline constexpr int32_t kTexAbortPollInterval = 1024;
// First size of the input buffer, in units.
inline constexpr int32_t kTexInputUnits = 128;

struct TexConverter;

// realloc-like: *block (null for a new one) becomes a block of newSize
// bytes holding the old contents; a size of 0 or less frees it. 0 or
// kTexOutOfMemory.
using TexAllocateCallback = int (*)(void** block, int32_t newSize, void* data);
// A message in 8-bit text (UTF-8), its length or -1 for NUL-terminated.
using TexErrorCallback = void (*)(const char* message, int32_t length, void* data);
// Fills at most `room` units; the number read, negative at the end of input.
using TexInputCallback = int32_t (*)(uint16_t* destination, int32_t room, void* data);
// True when the user asked to stop; polled while the conversion runs.
using TexAbortCallback = bool (*)(void* data);

// Output callbacks; each returns 0 or a code that ends the conversion. A
// character is a whole one, up to U+10FFFF (a surrogate pair in the input
// is one character).
using TexTextCharCallback = int (*)(TexConverter* converter, uint32_t character, void* data);
using TexMathCharCallback = int (*)(TexConverter* converter, uint32_t character,
                                    int32_t mathClass, void* data);
using TexParagraphCallback = int (*)(TexConverter* converter, void* data);
// `code`: 'v', 'h', 'm', 'd' for modes, '^' and '_' for a script's argument,
// '{' for a simple group in math.
using TexModeCallback = int (*)(TexConverter* converter, int32_t mode, char code, bool begin,
                                void* data);
using TexParameterCallback = int (*)(TexConverter* converter, int32_t digit, void* data);

// A primitive: its control sequence's value, the action in the primitive
// table of the converter, and a word for the action.
struct TexPrimitive {
  int32_t identifier;
  int32_t action;
  int32_t data;
};

struct TexGroup {
  int32_t mode;
  int32_t kind;
  // Script groups: 0 braced argument, 1 waiting for its argument, 2 closes
  // after the token being processed.
  int32_t autoClose;
};

struct TexNameLink {
  int32_t offset;
  int32_t next;  // index + 1 of the next name in the chain, 0 at its end
};

// A growable array of tokens.
struct TexTokenList {
  TexToken* tokens;
  int32_t capacity;
  int32_t used;
};

struct TexMathMLWriter;

struct TexConverter {
  // Input, in UTF-16 units, and the tokenizer state (0 new line, 1 middle
  // of line, 2 skipping blanks).
  uint16_t* input;
  int32_t inputCapacity;
  int32_t inputLength;
  int32_t inputPosition;
  int32_t tokenizerState;
  // Names, each ended by a 0 unit; an identifier is an offset.
  uint16_t* names;
  int32_t nameCapacity;
  int32_t nameUsed;
  // Name index: per name its offset and the next name of its hash chain;
  // the chains start in tables[0].
  TexNameLink* nameLinks;
  int32_t nameLinkCapacity;
  int32_t nameCount;
  int32_t idEmpty, idPar, idDef, idEnd, idGdef, idGlobal, idLong;
  // Tokens read ahead and expansions waiting, the first one last.
  TexTokenList pending;
  // Definitions, each a run ended by an entry whose category is the one's
  // complement of the run's length (its value links the run's hash chain).
  TexTokenList local;
  TexTokenList global;
  uint8_t stop;  // set by \end
  TexPrimitive* primitives;
  int32_t primitiveCapacity;
  int32_t primitiveCount;
  TexGroup* groups;
  int32_t groupCount;
  // Zeroed; the heads of the hash chains of names (0), local (1) and
  // global (2) definitions.
  int32_t* tables[3];
  int32_t steps;       // tokens acted on, for the abort polls
  // Work space of macro calls: arguments and the expansion being built.
  TexTokenList scratch;
  int32_t expansions;  // macro calls so far (kTexMaxExpansions at most)
  uint8_t aborted;  // the abort callback stopped the conversion (kTexOtherError)
  // Where the input stands, in units from its start: units dropped from
  // the buffer's front so far, and the start of the last token read.
  int32_t inputDropped;
  int32_t tokenStart;
  // What the conversion failed on: the token acted on (hasFailedToken) and
  // the start of the last token read then, -1 at the end of the input.
  TexToken failedToken;
  uint8_t hasFailedToken;
  int32_t failedAt;

  TexAllocateCallback allocate;
  void* allocateData;
  TexErrorCallback error;
  void* errorData;
  TexInputCallback read;
  void* readData;
  TexAbortCallback abort;
  void* abortData;
  TexTextCharCallback textChar;
  TexMathCharCallback mathChar;
  TexParagraphCallback paragraphEnd;
  TexModeCallback modeChange;
  TexParameterCallback parameter;
  void* outputData;
  TexMathMLWriter* writer;
};

// The arena allocator over an array of 32-bit words: word 0 holds the
// arena's length in words, then runs follow, each a header word (-n a free
// run of n words, n a used run) and its words. Blocks start on 8-byte
// boundaries when the arena does (every run holds an odd number of words).
// kTexOutOfMemory when no free run is large enough; kTexInternalError when the
// runs no longer add up.
[[nodiscard]] int TexArenaAllocate(void** block, int32_t newSize, void* arena);

void ClearTexConverter(TexConverter* converter);
// Makes the block (size in bytes) the converter's only memory; a block of 3
// bytes or less installs no allocator.
void SetTexMemoryBlock(TexConverter* converter, void* block, int32_t size);
// Primitives, the MathML writer and the symbol macros. kTexOutOfMemory without
// memory, kTexInitError when input is waiting.
[[nodiscard]] int InitTexConverter(TexConverter* converter);
// Also empties the input buffer and restarts the tokenizer at a new line.
void SetTexInputCallback(TexConverter* converter, TexInputCallback callback, void* data);
void SetTexErrorCallback(TexConverter* converter, TexErrorCallback callback, void* data);
void SetTexAbortCallback(TexConverter* converter, TexAbortCallback callback, void* data);
// Reads the whole input. 0 or the first error's code.
[[nodiscard]] int ConvertTexToMathML(TexConverter* converter);
// The MathML, valid while the block lives; kTexOtherError when the writer has
// not finished one whole formula.
[[nodiscard]] int GetTexMathMLUtf16(TexConverter* converter, const uint16_t** text,
                                    int32_t* length);
// The same as UTF-8 in a new block (with a NUL after it) from the allocator;
// length in bytes. kTexOtherError, kTexOutOfMemory.
[[nodiscard]] int GetTexMathMLUtf8(TexConverter* converter, char** text, int32_t* length);
const char* TexErrorMessage(int32_t code);
// Room for a failure's description: the message, a command name of up to
// kTexShownNameUnits units (3 bytes each) and the place.
inline constexpr int32_t kTexShownNameUnits = 32;
inline constexpr int32_t kTexFailureTextBytes = 96 + 3 * kTexShownNameUnits;
// Says why a conversion ended with `code` and where, naming an undefined
// command ("Undefined TeX command \frac at character 2"; characters count
// from 1 in the TeX text; "at the end of the text" when the input ran out).
// NUL-terminated UTF-8 in `out` (kTexFailureTextBytes); returns its length.
int32_t DescribeTexFailure(const TexConverter* converter, int32_t code, char* out);
// The same in few words, the command first, for a figure's small room
// ("\frac undefined at char 2", "Missing closing $ at the end"); the same
// room in `out`.
int32_t BriefTexFailure(const TexConverter* converter, int32_t code, char* out);

// Gives every block back (callers that discard the whole block need not).
void FreeTexConverter(TexConverter* converter);

// Grows a token list to hold `more` tokens beyond its count. kTexOutOfMemory.
[[nodiscard]] int ReserveTexTokens(TexConverter* converter, TexTokenList* list, int32_t more);
// Grows an array of `elementSize`-byte elements to at least `needed`
// elements: twice the capacity plus 1024, or more when needed.
// kTexOutOfMemory.
[[nodiscard]] int GrowTexArray(TexConverter* converter, void** array, int32_t* capacity,
                               int32_t elementSize, int32_t needed);

}  // namespace qel

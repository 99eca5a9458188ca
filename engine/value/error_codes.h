// Engine result codes: 0 is success, every other value names a failure or an
// interpreter control result. The texts and identifiers live in the engine's
// error table; this enum gives the codes their names in C++.
#pragma once

#include <cstdint>

namespace qel {

enum EngineErrorCode : int32_t {
  kOk = 0,
  // Memory and general. kStackOverflow to kCodeOverflow ask the host to grow a
  // region and retry.
  kStackOverflow = 1,        // descriptor stack full
  kStackOverflowVar = 2,     // descriptor stack full, naming a variable
  kDataOverflow = 3,         // data stack full
  kDataOverflowVar = 4,      // data stack full, naming a variable
  kVarOverflow = 5,          // variable memory full
  kCodeOverflow = 6,         // code memory full
  kSymbTableTooLarge = 7,    // the symbol pool would pass 32766 bytes
  kOutOfMem = 8,
  kNoConvergence = 9,
  kUser = 10,
  kUnknown = 11,
  kIllegal = 12,
  // Sizes, indices and types.
  kIncompSize = 20,
  kBadSize = 21,
  kNonVector = 22,
  kNonColumnVector = 23,
  kNonRowVector = 24,
  kNonMatrix = 25,
  kNonSquareSize = 26,
  kBadIndexType = 27,
  kNonIntegerIndex = 28,
  kIndexOutOfRange = 29,
  kDelMultipleDim = 30,
  kBadListIndex = 31,
  kWrongNumInd = 32,
  kIncompSelectionSize = 33,
  kBadDim = 34,
  kWrongVarType = 35,
  kVarargoutNotList = 36,
  kWrongVarTypeField = 37,
  kWrongVarTypeElement = 38,
  kUndefField = 39,
  kInvalidKey = 40,
  kInvalidFieldAccess = 41,
  kIncompAsgnSize = 42,
  kValueSeqAsgn = 43,
  kWrongBoolType = 44,
  kWrongType = 45,
  kWrongTypeRetry = 46,  // operand class not handled: the caller may convert or dispatch
  // Arguments.
  kInvalidID = 100,
  kSemAlrdyUnlocked = 101,
  kNonIntArg = 102,
  kOutOfRangeArg = 103,
  kNonScalarArg = 104,
  kNonObjectArg = 105,
  kNonPermutation = 106,
  kBadArg = 107,
  kUnknownOpt = 108,
  kObjTooLarge = 109,
  // Names and calls.
  kUndefVar = 120,
  kUndefFun = 121,
  kUndefFunOrVar = 122,
  kUndefArgin = 123,
  kTooManyArgin = 124,
  kTooFewArgin = 125,
  kTooManyArgout = 126,
  kTooFewArgout = 127,
  kNotEnoughVarargoutEl = 128,
  kFreeListAssignment = 129,
  kUnknownNamedArg = 130,
  kNamedArgReassign = 131,
  kIllegalNamedArg = 132,
  kBadIsDefArg = 133,
  kNotInMethod = 134,
  kRecursionLimit = 135,  // calls nested past kMaxCallDepth (call_frames.h)
  // Compiler and sources.
  kSyntaxErr = 150,
  kInlineErr = 151,
  kMissingFunName = 152,
  kBadFunHeader = 153,
  kBadDefinition = 154,
  kMisplacedVarargin = 155,
  kMisplacedVarargout = 156,
  kMisplacedNamedargin = 157,
  kUnexpectedPersistent = 158,
  kBadLibName = 159,
  kIncludeNotPermitted = 160,
  kBadInlineDataType = 161,
  kBadBase64Data = 162,
  kMissingExpr = 163,
  kUnexpectedExpr = 164,
  kIncompleteExpr = 165,
  kBadForAssignment = 166,
  kBadParforAssignment = 167,
  kBadVarName = 168,
  kUnterminatedString = 169,
  kUnknownEscape = 170,
  kUnexpectedComma = 171,
  kUnexpectedSemicolon = 172,
  kUnexpectedRightPar = 173,
  kUnexpectedRightBracket = 174,
  kUnexpectedRightBrace = 175,
  kUnexpectedColon = 176,
  kMisplacedListFlattening = 177,
  kUnsupportedIntSize = 178,
  kUnrecognizedToken = 179,
  kMisplacedEnd = 180,
  kMisplacedBeginning = 181,
  kMisplacedMatrixrow = 182,
  kMisplacedMatrixcol = 183,
  kWrongIndex = 184,
  kCompOutOfMemory = 185,
  kTooManyNestedSubexpr = 186,
  kVarTableOverflow = 187,
  kExprTooLarge = 188,
  kTooManyNestedPar = 189,
  kTooManyNestedBlocks = 190,
  kIncorrectNargin = 191,
  kIncorrectNargout = 192,
  kNamedArg = 193,
  kTooManyIndices = 194,
  kVarNotFound = 195,
  kUnboundedConstruct = 196,
  kUnexpectedEnd = 197,
  kUnexpectedElse = 198,
  kUnexpectedCase = 199,
  kUnexpectedCatch = 200,
  kUnexpectedBreak = 201,
  kUnexpectedUntil = 202,
  kIllegalParBreak = 203,
  kReusedVarName = 204,
  kTooManyUserFun = 205,
  kFunAlreadyDefined = 206,
  kFunNotFound = 207,
  kUnknownFun = 208,
  kUnexpectedExprEnd = 209,
  kUnexpectedStatement = 210,
  kNullName = 211,
  kNameTooLong = 212,
  kBadFunRef = 213,
  kBadAnonFun = 214,
  kUnexpectedFunHeader = 215,
  kUnexpectedEndFunction = 216,
  kUnexpectedConstDef = 217,
  kExpectedFunHeader = 218,
  kBadAsgnVar = 219,
  kBadForVar = 220,
  kBadCatchVar = 221,
  kSrcNotFound = 222,
  kLibNotFound = 223,
  kIncludeSyntax = 224,
  kIncludeDepth = 225,
  // Streams; kFileNotFound and kBadFileID also pass a request along a hook
  // chain.
  kFileNotFound = 300,
  kBadFileID = 301,
  kIoErr = 302,
  kSeekErr = 303,
  kTooManyOpenFiles = 304,
  kEof = 305,
  kTimeout = 306,
  kCharset = 307,
  kOS = 308,
  // Context and security.
  kBadContext = 400,
  kAssert = 401,
  // The cancel built-in, and a top-level handler call refused while another
  // runs: callers take it as "nothing ran". It has no record and prints no
  // traceback.
  kCancel = 402,
  kSecViolation = 403,
  kSecViolationGlobal = 404,
  // Interpreter control results: not errors.
  kSuspended = 500,
  kHalted = 501,
  kYield = 502,       // the instruction runs again later; the host sees kSuspended
  kReexecute = 503,   // the next run executes the instruction again
  kEndSlice = 504,    // the instruction completed and the task gives up its turn
  kDebugging = 505,
  // Engine.
  kInit = 600,
  kNotSupported = 1000,  // also: a hook passes the request on
};

// True for the codes on which the host enlarges its block and retries.
constexpr bool IsGrowthCode(int code) { return code >= kStackOverflow && code <= kCodeOverflow; }

// True for a step's code that leaves an instruction's operands standing:
// an error, or a request to run the instruction again. A step that
// succeeded, suspended in a built-in or stopped in the debugger inside the
// call it entered has used them.
constexpr bool IsStepFailure(int code) {
  return code != kOk && code != kSuspended && code != kEndSlice && code != kDebugging;
}

// Keeps the first failing code of a run of steps that goes on after a
// failure (the lines of a listing): the caller returns *first at the end.
constexpr void KeepFirstFailure(int* first, int code) {
  if (*first == kOk) *first = code;
}

}  // namespace qel

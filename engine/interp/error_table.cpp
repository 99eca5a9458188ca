// The engine's error table: codes, identifiers, plain messages and templates.
#include "engine/interp/error_table.h"

#include "engine/value/error_codes.h"

namespace qel {
namespace {

// Plain records come first, one per code, in code order (except code 40,
// which stands after 1000); the templates follow. Identifiers are what users
// write after "QEL:" in error() and read back from lasterror.
constexpr ErrorRecord kEngineErrors[] = {
    // Memory and general.
    {kStackOverflow, "stackOverflow", "Stack overflow"},
    {kStackOverflowVar, "stackOverflow", "Stack overflow"},
    {kDataOverflow, "dataOverflow", "Data stack overflow"},
    {kDataOverflowVar, "dataOverflow", "Data stack overflow"},
    {kVarOverflow, "varOverflow", "Variable overflow"},
    {kCodeOverflow, "codeOverflow", "Code overflow"},
    {kSymbTableTooLarge, "symbTableTooLarge", "Symbol table too large"},
    {kOutOfMem, "outOfMem", "Not enough memory"},
    {kNoConvergence, "noConvergence", "Algorithm does not converge"},
    {kUser, "user", "User error"},
    {kUnknown, "unknown", "Unknown error"},
    {kIllegal, "illegal", "Illegal error"},
    // Sizes, indices and types.
    {kIncompSize, "incompSize", "Incompatible size"},
    {kBadSize, "badSize", "Bad size"},
    {kNonVector, "nonVector", "Non-vector array"},
    {kNonColumnVector, "nonColumnVector", "Not a column vector"},
    {kNonRowVector, "nonRowVector", "Not a row vector"},
    {kNonMatrix, "nonMatrix", "Non-matrix array"},
    {kNonSquareSize, "nonSquareSize", "Non-square matrix"},
    {kBadIndexType, "badIndexType", "Bad index type"},
    {kNonIntegerIndex, "nonIntegerIndex", "Non-integer index"},
    {kIndexOutOfRange, "indexOutOfRange", "Index out of range"},
    {kDelMultipleDim, "delMultipleDim", "Deleting elements along multiple dimensions"},
    {kBadListIndex, "badListIndex", "Bad list index"},
    {kWrongNumInd, "wrongNumInd", "Wrong number of indices"},
    {kIncompSelectionSize, "incompSize", "Incompatible size of selection array"},
    {kBadDim, "badDim", "Bad dimension"},
    {kWrongVarType, "wrongVarType", "Wrong variable type"},
    {kVarargoutNotList, "varargoutNotList", "Bad type for varargout"},
    {kWrongVarTypeField, "wrongVarType", "Wrong variable type"},
    {kWrongVarTypeElement, "wrongVarType", "Wrong variable type"},
    {kUndefField, "undefField", "Undefined structure field"},
    {kInvalidFieldAccess, "invalidFieldAccess", "Invalid access to private field of object"},
    {kIncompAsgnSize, "incompAsgnSize",
     "Incompatible size of right-hand side expression in assignment"},
    {kValueSeqAsgn, "valueSeqAsgn", "Assignment to a value sequence"},
    {kWrongBoolType, "wrongBoolType", "Wrong type for boolean value"},
    {kWrongType, "wrongType", "Wrong type"},
    {kWrongTypeRetry, "wrongType", "Wrong type"},
    // Arguments.
    {kInvalidID, "invalidID", "Invalid ID"},
    {kSemAlrdyUnlocked, "semAlrdyUnlocked", "Semaphore already unlocked"},
    {kNonIntArg, "nonIntArg", "Non-integer argument"},
    {kOutOfRangeArg, "outOfRangeArg", "Argument out of range"},
    {kNonScalarArg, "nonScalarArg", "Non-scalar argument"},
    {kNonObjectArg, "nonObjectArg", "Non-object argument"},
    {kNonPermutation, "nonPermutation", "Not a permutation of consecutive integers"},
    {kBadArg, "badArg", "Bad argument"},
    {kUnknownOpt, "unknownOpt", "Unknown option"},
    {kObjTooLarge, "objTooLarge", "Object too large"},
    // Names and calls.
    {kUndefVar, "undefVar", "Undefined variable"},
    {kUndefFun, "undefFun", "Undefined function"},
    {kUndefFunOrVar, "undefFunOrVar", "Undefined function or variable"},
    {kUndefArgin, "undefArgin", "Undefined input argument"},
    {kTooManyArgin, "tooManyArgin", "Too many input arguments"},
    {kTooFewArgin, "tooFewArgin", "Too few input arguments"},
    {kTooManyArgout, "tooManyArgout", "Too many output arguments"},
    {kTooFewArgout, "tooFewArgout", "Too few output arguments"},
    {kNotEnoughVarargoutEl, "notEnoughVarargoutEl", "Not enough elements in varargout"},
    {kFreeListAssignment, "freeListAssignment", "Invalid assignment of multiple values"},
    {kUnknownNamedArg, "unknownNamedArg", "Unknown named argument"},
    {kNamedArgReassign, "namedArgReassign", "Named argument reassignment"},
    {kIllegalNamedArg, "illegalNamedArg", "Illegal named argument"},
    {kBadIsDefArg, "badIsDefArg", "Bad isdefined argument"},
    {kNotInMethod, "notInMethod", "Invalid outside a method"},
    {kRecursionLimit, "recursionLimit", "Recursion too deep"},
    // Compiler and sources.
    {kSyntaxErr, "syntaxErr", "Syntax error"},
    {kInlineErr, "inline", "Inline function error"},
    {kMissingFunName, "missingFunName", "\"function\" keyword without function name"},
    {kBadFunHeader, "badFunHeader", "Bad function header"},
    {kBadDefinition, "badDefinition", "Bad definition"},
    {kMisplacedVarargin, "misplacedVarargin", "\"varargin\" not as the last input argument"},
    {kMisplacedVarargout, "misplacedVarargout", "\"varargout\" not as the last input argument"},
    {kMisplacedNamedargin, "misplacedNamedargin", "\"namedargin\" not as the last input argument"},
    {kUnexpectedPersistent, "unexpectedPersistent",
     "Persistent variable declaration not in a function"},
    {kBadLibName, "badLibName", "Bad library name in \"use\" statement"},
    {kIncludeNotPermitted, "includeNotPermitted", "\"include\" statement not permitted here"},
    {kBadInlineDataType, "badInlineDataType", "bad inline data type"},
    {kBadBase64Data, "badBase64Data", "bad base64 data"},
    {kMissingExpr, "missingExpr", "Missing expression"},
    {kUnexpectedExpr, "unexpectedExpr", "Unexpected expression"},
    {kIncompleteExpr, "incompleteExpr", "Incomplete expression"},
    {kBadForAssignment, "badForAssignment", "\"for\" not followed by a single assignment"},
    {kBadParforAssignment, "badParforAssignment", "\"parfor\" not followed by a single assignment"},
    {kBadVarName, "badVarName", "Bad variable name"},
    {kUnterminatedString, "unterminatedString", "String without right quote"},
    {kUnknownEscape, "unknownEscape", "Unknown escape character sequence"},
    {kUnexpectedComma, "unexpectedComma", "Unexpected comma"},
    {kUnexpectedSemicolon, "unexpectedSemicolon", "Unexpected semicolon"},
    {kUnexpectedRightPar, "unexpectedRightPar", "Unexpected right parenthesis"},
    {kUnexpectedRightBracket, "unexpectedRightBracket", "Unexpected right bracket"},
    {kUnexpectedRightBrace, "unexpectedRightBrace", "Unexpected right brace"},
    {kUnexpectedColon, "unexpectedColon", "Unexpected colon"},
    {kMisplacedListFlattening, "misplacedListFlattening", "Misplaced list flattening"},
    {kUnsupportedIntSize, "unsupportedIntSize", "Unsupported literal integer size"},
    {kUnrecognizedToken, "unrecognizedToken", "Unrecognized token"},
    {kMisplacedEnd, "misplacedEnd", "\"end\" not in an index expression"},
    {kMisplacedBeginning, "misplacedBeginning", "\"beginning\" not in an index expression"},
    {kMisplacedMatrixrow, "misplacedMatrixrow", "\"matrixrow\" not in an index expression"},
    {kMisplacedMatrixcol, "misplacedMatrixcol", "\"matrixcol\" not in an index expression"},
    {kWrongIndex, "wrongIndex", "\"matrixrow\" or \"matrixcol\" used in the wrong index"},
    {kCompOutOfMemory, "compOutOfMemory", "Compilation overflow"},
    {kTooManyNestedSubexpr, "tooManyNestedSubexpr", "Too many nested subexpressions"},
    {kVarTableOverflow, "varTableOverflow", "Variable table overflow"},
    {kExprTooLarge, "exprTooLarge", "Expression too large"},
    {kTooManyNestedPar, "tooManyNestedPar", "Too many nested (), [] and {}"},
    {kTooManyNestedBlocks, "tooManyNestedBlocks", "Too many nested programming structures"},
    {kIncorrectNargin, "incorrectNargin", "Wrong number of input arguments"},
    {kIncorrectNargout, "incorrectNargout", "Wrong number of output arguments"},
    {kNamedArg, "namedArg", "Named argument not accepted"},
    {kTooManyIndices, "tooManyIndices", "Too many indices"},
    {kVarNotFound, "varNotFound", "Variable not found"},
    {kUnboundedConstruct, "unboundedConstruct", "Unbounded language construct"},
    {kUnexpectedEnd, "unexpectedEnd", "Unexpected \"end\""},
    {kUnexpectedElse, "unexpectedElse", "Unexpected \"else\""},
    {kUnexpectedCase, "unexpectedCase", "\"case\" or \"otherwise\" without matching \"switch\""},
    {kUnexpectedCatch, "unexpectedCatch", "\"catch\" without matching \"try\""},
    {kUnexpectedBreak, "unexpectedBreak", "\"break\" or \"continue\" not in a loop"},
    {kUnexpectedUntil, "unexpectedUntil", "\"until\" without matching \"repeat\""},
    {kIllegalParBreak, "illegalParBreak",
     "illegal \"break\" or \"continue\" in \"parfor\" or \"spmd\""},
    {kReusedVarName, "reusedVarName", "Variable name reused"},
    {kTooManyUserFun, "tooManyUserFun", "Too many user functions"},
    {kFunAlreadyDefined, "funAlreadyDefined", "Attempt to redefine a function"},
    {kFunNotFound, "funNotFound", "Can't find function definition"},
    {kUnknownFun, "unknownFun", "Unknown variable or function"},
    {kUnexpectedExprEnd, "unexpectedExprEnd", "Unexpected end of expression"},
    {kUnexpectedStatement, "unexpectedStatement", "Unexpected statement"},
    {kNullName, "nullName", "Null name"},
    {kNameTooLong, "nameTooLong", "Name too long"},
    {kBadFunRef, "badFunRef", "Bad function reference"},
    {kBadAnonFun, "badAnonFun", "Bad anonymous function"},
    {kUnexpectedFunHeader, "unexpectedFunHeader", "Unexpected function header"},
    {kUnexpectedEndFunction, "unexpectedEndFunction", "Unexpected \"endfunction\""},
    {kUnexpectedConstDef, "unexpectedConstDef", "Unexpected constant definition"},
    {kExpectedFunHeader, "expectedFunHeader", "Function header expected"},
    {kBadAsgnVar, "badAsgnVar", "Bad variable in the left part of an assignment"},
    {kBadForVar, "badForVar", "Bad variable in a for loop"},
    {kBadCatchVar, "badCatchVar", "Bad variable in a catch statement"},
    {kSrcNotFound, "srcNotFound", "Source code not found"},
    {kLibNotFound, "libNotFound", "Library not found"},
    {kIncludeSyntax, "includeSyntax", "\"include\" not followed by a file name"},
    {kIncludeDepth, "includeDepth", "Too many nested \"include\" statements"},
    // Streams.
    {kFileNotFound, "fileNotFound", "File not found"},
    {kBadFileID, "badFileID", "Bad file ID"},
    {kIoErr, "ioErr", "Read/write error"},
    {kSeekErr, "seekErr", "Bad seek"},
    {kTooManyOpenFiles, "tooManyOpenFiles", "Too many open files"},
    {kEof, "eof", "End of file"},
    {kTimeout, "timeout", "Timeout"},
    {kCharset, "charset", "Unknown charset"},
    {kOS, "OS", "OS error"},
    // Context and security.
    {kBadContext, "badContext", "Bad context"},
    {kAssert, "assert", "Assertion is false"},
    {kSecViolation, "secViolation", "Security violation"},
    {kSecViolationGlobal, "secViolationGlobal", "Security violation (global or persistent var)"},
    // Interpreter control results.
    {kSuspended, "suspended", "Execution halted"},
    {kHalted, "halted", "Execution halted"},
    {kDebugging, "debugging", "Execution suspended for debugging"},
    // Engine.
    {kInit, "init", "Initialization error"},
    {kNotSupported, "notSupported", "Not supported"},
    {kInvalidKey, "invalidKey", "Invalid key ID"},
    // Templates: %v variable, %f function symbol, %i number, %c character
    // code, %n name, %s text, %S counted text, %e the code, %t a phrase
    // that names the cause, as it stands, %z the memory a request needed
    // (" (needs 34.3 MB)", from a number of 8-byte cells).
    {kStackOverflowVar, "stackOverflow", "Stack overflow for variable %v"},
    {kDataOverflowVar, "dataOverflow", "Data stack overflow for variable %v%z"},
    {kVarOverflow, "varOverflow", "Not enough memory for variable %v%z"},
    {kBadIndexType, "badIndexType", "Bad index type for variable %v"},
    {kNonIntegerIndex, "nonIntegerIndex", "Non-integer index for variable %v"},
    {kIndexOutOfRange, "indexOutOfRange", "Index out of range (%i) for variable %v"},
    {kBadListIndex, "badListIndex", "Bad list index for variable %v"},
    {kWrongNumInd, "wrongNumInd", "Wrong number of indices (%i) for variable %v"},
    {kIncompSelectionSize, "incompSize", "Incompatible size of selection array for variable %v"},
    {kBadDim, "badDim", "Bad dimension (%i)"},
    {kWrongVarType, "wrongVarType", "Wrong type for variable %v"},
    {kWrongVarTypeField, "wrongVarType", "Attempt to access field %f of non-struct variable %v"},
    {kWrongVarTypeElement, "wrongVarType",
     "Attempt to access to element %i of non-list variable %v"},
    {kUndefField, "undefField", "Undefined structure field %f"},
    {kIncompAsgnSize, "incompAsgnSize",
     "Incompatible size of right-hand side expression in assignment to variable %v"},
    {kUndefVar, "undefVar", "Undefined variable %v"},
    // A second template of 120 that lookups never reach (the first one wins).
    {kUndefVar, "undefVar", "Undefined variable %n %v"},
    {kUndefFun, "undefFun", "Undefined function %n"},
    {kUndefFunOrVar, "undefFunOrVar", "Undefined function or variable %n"},
    {kUndefArgin, "undefArgin", "Undefined input argument %v"},
    {kIncorrectNargin, "incorrectNargin", "Wrong number of input arguments (%i) for function %n"},
    {kIncorrectNargout, "incorrectNargout",
     "Wrong number of output arguments (%i) for function %n"},
    {kNamedArg, "namedArg", "Named argument not accepted by function %n"},
    {kUnrecognizedToken, "unrecognizedToken", "Unrecognized token %c"},
    {kVarNotFound, "varNotFound", "Variable not found %S"},
    {kUnboundedConstruct, "unboundedConstruct", "Unbounded language construct %s"},
    {kFunAlreadyDefined, "funAlreadyDefined", "Attempt to redefine function %f"},
    {kFunNotFound, "funNotFound", "Can't find function definition %f"},
    {kUnknownFun, "unknownFun", "Unknown variable or function %S"},
    {kNameTooLong, "nameTooLong", "Name too long %S"},
    {kBadFunRef, "badFunRef", "Bad function reference %c"},
    {kSrcNotFound, "srcNotFound", "Source code not found %S"},
    {kLibNotFound, "libNotFound", "Library not found %S"},
    {kIncludeSyntax, "includeSyntax", "\"include\" not followed by a file name in %S"},
    {kIncludeDepth, "includeDepth", "Too many nested \"include\" statements in %S"},
    {kWrongType, "wrongType", "Wrong type: %t"},
    {kUnknownOpt, "unknownOpt", "Unknown option: %t"},
    {0, nullptr, nullptr},
};

// The rows before the terminator: the array length less one. The cast to int keeps the loops below
// free of comparisons between signed and unsigned values.
constexpr int kRecordCount = static_cast<int>(sizeof kEngineErrors / sizeof kEngineErrors[0]) - 1;
// Ties the array to the constant that code outside can use without seeing the rows. Adding or
// removing any row, plain or template, stops the build until kEngineErrorRecordCount is changed
// with it.
static_assert(kRecordCount == kEngineErrorRecordCount);
// The "- 1" above holds as long as the last row is the terminator. A record appended after it
// would be left out of the count while the terminator was counted in; its non-null message fails
// here instead.
static_assert(kEngineErrors[kRecordCount].message == nullptr, "the table ends with its terminator");

// Tells templates from plain messages at compile time. Any '%' with a character after it counts,
// whether or not the letter is one the templates use: "Undefined variable %v" gives true, "100%"
// would give false, and "%%" would give true, so a plain message cannot spell a percent sign that
// way.
constexpr bool HasPlaceholder(const char* text) {
  for (; *text != '\0'; ++text) {
    // Reading text[1] stays inside the string: text[0] is not the NUL here, so the next byte is at
    // worst the NUL itself.
    if (text[0] == '%' && text[1] != '\0') return true;
  }
  // An empty text ends here too: it has no placeholder.
  return false;
}

// Identifiers are ASCII letters and digits, so that "QEL:" + identifier
// passes the identifier test of error().
constexpr bool IsIdentifierText(const char* text) {
  // Without this test an empty identifier would skip the loop and be accepted, leaving "QEL:" with
  // nothing after it.
  if (*text == '\0') return false;
  // Length is not tested. ReadIdentifierArg takes at most 66 characters, prefix included, so an
  // identifier longer than 62 would pass here and still not be read as one by error().
  for (; *text != '\0'; ++text) {
    char c = *text;
    // Narrower than IsIdentifierUnit, which also takes '_' and ':'. With ':' refused, the colon of
    // the prefix is the single one in "QEL:" + identifier. The ranges are spelled out because the
    // check runs in a constant expression and must not depend on a locale, which rules out
    // isalnum.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  // Reached when each character passed and there was at least one.
  return true;
}

// Finds the earliest row of a code by scanning from the top. As plain records precede their
// templates, that row is the plain one: for kUndefVar, which has three rows, it is "Undefined
// variable" and not either text with %v. The checks below use this to tell a code's first row from
// its repeats.
constexpr int FirstIndexOf(int32_t code) {
  for (int i = 0; i < kRecordCount; ++i) {
    if (kEngineErrors[i].code == code) return i;
  }
  // No row has the code. CheckTable cannot get this, as it asks for codes it has just read from
  // the table; PlainRecordsAscend asks for two named codes and fails if kInvalidKey is absent,
  // since -1 cannot equal an index plus one.
  return -1;
}

// Every code has its plain record first: no placeholders there, and a
// template only after it. 159 codes have a plain record.
constexpr bool CheckTable() {
  // Counts first rows, which is the same as counting distinct codes.
  int plain = 0;
  // Each row triggers a scan from the top, so the work grows with the square of the table. It is
  // spent by the compiler, not at run time.
  for (int i = 0; i < kRecordCount; ++i) {
    const ErrorRecord& r = kEngineErrors[i];
    // Codes must be positive because the other values are taken: IdentifierCode reads 0 as "not a
    // table identifier", and StoreIdentifierOnlyMessage treats a negative code as a user's own
    // identifier. The null tests come before the calls below, which read through both pointers; a
    // null message is also the terminator's mark.
    if (r.code <= 0 || r.identifier == nullptr || r.message == nullptr) return false;
    // Looks at the spelling alone. Several codes may share an identifier, as kIncompSize and
    // kIncompSelectionSize share "incompSize", so a repeated identifier is no error here.
    if (!IsIdentifierText(r.identifier)) return false;
    // True for the first row of a code. For kUndefVar the plain row finds its own index and takes
    // this branch; its two templates find that earlier index, smaller than i, and go to the else
    // branch.
    if (FirstIndexOf(r.code) == i) {
      // The first row must read as a finished sentence with no arguments to fill in. This also
      // catches a template put before its plain record, since it would then be the first row of
      // its code.
      if (HasPlaceholder(r.message)) return false;
      ++plain;
    } else if (!HasPlaceholder(r.message)) {
      // A repeated code without a placeholder is a second plain record, for example one more
      // "Undefined variable" row for kUndefVar.
      return false;
    }
  }
  // A new code therefore needs its plain row, this number raised by one and
  // kEngineErrorRecordCount raised too. A new template for an existing code changes
  // kEngineErrorRecordCount but not this number.
  return plain == 159;
}
// The check yields a single bool, so a failed build does not name the offending row; look first at
// the rows last edited.
static_assert(CheckTable(), "plain records first, one per code, then templates");

// The plain records stand in code order; only code 40 sits after 1000.
constexpr bool PlainRecordsAscend() {
  // Starting from 0 makes the first code pass as long as it is positive.
  int32_t previous = 0;
  // The condition is tested after a row's code went into previous, so the kNotSupported row is
  // still checked and the loop ends before the next one. That next row is kInvalidKey, whose 40
  // would fail against 1000.
  for (int i = 0; i < kRecordCount && previous != kNotSupported; ++i) {
    // Equal codes fail as well as falling ones. A template repeats an earlier code, so none can
    // stand in this stretch, however well it would pass CheckTable.
    if (kEngineErrors[i].code <= previous) return false;
    previous = kEngineErrors[i].code;
  }
  // Pins the one exception to its place, directly after kNotSupported. Moving kInvalidKey into
  // numeric order, or putting a row between the two, fails here.
  return FirstIndexOf(kInvalidKey) == FirstIndexOf(kNotSupported) + 1;
}
// A new code smaller than kNotSupported must be inserted at its sorted place in the first block,
// not added at the end of its group by topic.
static_assert(PlainRecordsAscend());

}  // namespace

// The counted view, terminator excluded, so a range loop over it meets real records alone. Plain
// rows and templates both appear, and a code can come up more than once. The span refers to the
// static table: nothing is copied and it stays valid for the life of the program.
std::span<const ErrorRecord> EngineErrorRecords() {
  return std::span<const ErrorRecord>(kEngineErrors, kRecordCount);
}

// The same rows without a count. A caller walks them until the terminator, the row with code 0 and
// null pointers, and must not step past it.
const ErrorRecord* EngineErrorTable() { return kEngineErrors; }

// Packs the table's address in the form of a library function record, so that it can be found by
// name like the "+warning" hooks. The braces clear the record first, and the name copy below
// relies on that.
LibraryFunctionRecord ErrorTableHookRecord() {
  LibraryFunctionRecord record{};
  // The field holds the address of data here, not of code. WriteWarning casts this field to a
  // function and calls it for its own hook name; whoever looks up this name must read it as an
  // ErrorRecord array instead. No count travels with the address, so the terminator marks the end.
  record.function = HookData(kEngineErrors);
  // Copies the name without its NUL; the cleared bytes after it end the string. The loop does not
  // test the size of record.name, so the hook name must be short enough to leave a byte for the
  // NUL.
  for (int i = 0; kErrorTableHookName[i] != '\0'; ++i) record.name[i] = kErrorTableHookName[i];
  // Returned by value. The copy stays usable because the address in it is that of the static
  // table, not of anything local to this function.
  return record;
}

}  // namespace qel

// The static instruction tables: one OpcodeDescriptor per fixed opcode (how
// many operand words follow, the stack effect, the side-effect flag) and the
// core built-in records that give opcodes their names and argument counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/value/engine_services.h"

namespace qel {

// Opcodes that compiled code and saved images hold; a test pins every
// number. Everything else about an opcode is in its row of kOpcodes below.
enum Opcode : int16_t {
  kOpNop = 0,
  kOpPushZero = 1,
  kOpPushOne = 2,
  kOpImagUnit = 3,  // core "i" and "j"
  kOpPi = 4,
  kOpGoldenRatio = 5,
  kOpInf = 6,
  kOpNan = 7,
  kOpRealmin = 8,
  kOpRealmax = 9,
  kOpEps = 10,
  kOpTrue = 11,
  kOpFalse = 12,
  kOpPushSmallInt = 13,
  kOpPushImagSmallInt = 14,
  kOpPushDouble = 15,
  kOpPushImagDouble = 16,
  kOpPushSingle = 17,
  kOpPushImagSingle = 18,
  kOpPushInt8 = 19,
  kOpPushInt16 = 20,
  kOpPushInt32 = 21,
  kOpPushUint8 = 22,
  kOpPushUint16 = 23,
  kOpPushUint32 = 24,
  kOpPushInt32Wide = 25,
  kOpPushUint32Wide = 26,
  kOpPushInt64 = 27,
  kOpPushUint64 = 28,
  kOpPushInt64Wide = 29,
  kOpPushUint64Wide = 30,
  kOpPushRange = 31,
  kOpPushText8 = 32,
  kOpPushCharRow = 33,
  kOpPushByteColumn = 34,
  kOpPushUndefined = 35,
  kOpPushNamedArgKey = 36,
  kOpPrintText8 = 37,
  kOpPrintText16 = 38,
  kOpPop = 39,
  kOpCopyValues = 40,
  kOpRollValues = 41,
  kOpDisp = 42,
  kOpRat = 43,
  kOpFormat = 44,
  kOpSprintf = 45,
  kOpFprintf = 46,
  kOpSscanf = 47,
  kOpFscanf = 48,
  kOpFgetl = 49,
  kOpFgets = 50,
  kOpFread = 51,
  kOpSread = 52,
  kOpFwrite = 53,
  kOpSwrite = 54,
  kOpBwrite = 55,
  kOpFclose = 56,
  kOpRedirect = 57,
  kOpFflush = 58,
  kOpFseek = 59,
  kOpFtell = 60,
  kOpFeof = 61,
  kOpClc = 62,
  kOpPushEmpty = 63,
  kOpHorzcat = 64,
  kOpVertcat = 65,
  kOpCat = 66,
  kOpConcatExpanded = 67,
  kOpAppendToList = 68,
  kOpBuildList = 69,
  kOpJoin = 70,
  kOpCell = 71,
  kOpNdims = 72,
  kOpSize = 73,
  kOpLength = 74,
  kOpNumel = 75,
  kOpReshape = 76,
  kOpSqueeze = 77,
  kOpPermute = 78,
  kOpIpermute = 79,
  kOpZeros = 80,
  kOpOnes = 81,
  kOpEye = 82,
  kOpRand = 83,
  kOpRandn = 84,
  kOpRandi = 85,
  kOpMagic = 86,
  kOpColon = 87,
  kOpSub2ind = 88,
  kOpInd2sub = 89,
  kOpDeclareGlobal = 90,
  kOpClear = 91,
  kOpLoadVar = 92,
  kOpSubsref = 93,
  kOpStoreVar = 94,
  kOpSubsasgn = 95,
  kOpDisplayVar = 96,
  kOpDisplayStoreVar = 97,
  kOpDisplayTop = 98,
  kOpIncrementVar = 99,
  kOpDecrementVar = 100,
  kOpClearVar = 101,
  kOpGetField = 102,
  kOpGetFieldDynamic = 103,
  kOpIndexOrCall = 104,
  kOpIndexBrace = 105,
  kOpIndexField = 106,
  kOpIndexDynamicField = 107,
  kOpIndexBeginning = 108,
  kOpIndexEnd = 109,
  kOpIndexMatrixRow = 110,
  kOpIndexMatrixCol = 111,
  kOpVarReference = 112,
  kOpVarReferenceCreate = 113,
  kOpDereference = 114,
  kOpIndexOrCallReference = 115,
  kOpIndexAssign = 116,
  kOpIndexAssignSubscripts = 117,
  kOpNargin = 118,
  kOpNargout = 119,
  kOpDeal = 120,
  kOpVariables = 121,
  kOpUplus = 122,
  kOpUminus = 123,
  kOpConj = 124,
  kOpComplex = 125,
  kOpReal = 126,
  kOpImag = 127,
  kOpAbs = 128,
  kOpAngle = 129,
  kOpSign = 130,
  kOpCtranspose = 131,
  kOpTranspose = 132,
  kOpFliplr = 133,
  kOpFlipud = 134,
  kOpFlipdim = 135,
  kOpRot90 = 136,
  kOpSort = 137,
  kOpUnique = 138,
  kOpUnion = 139,
  kOpIntersect = 140,
  kOpSetdiff = 141,
  kOpSetxor = 142,
  kOpIsmember = 143,
  kOpFix = 144,
  kOpFloor = 145,
  kOpCeil = 146,
  kOpRound = 147,
  kOpExp = 148,
  kOpExpm1 = 149,
  kOpLog = 150,
  kOpLog10 = 151,
  kOpLog1p = 152,
  kOpLog2 = 153,
  kOpReallog = 154,
  kOpSin = 155,
  kOpCos = 156,
  kOpTan = 157,
  kOpSec = 158,
  kOpCsc = 159,
  kOpCot = 160,
  kOpSinh = 161,
  kOpCosh = 162,
  kOpTanh = 163,
  kOpSech = 164,
  kOpCsch = 165,
  kOpCoth = 166,
  kOpAsin = 167,
  kOpAcos = 168,
  kOpAtan = 169,
  kOpAsec = 170,
  kOpAcsc = 171,
  kOpAcot = 172,
  kOpAtan2 = 173,
  kOpAsinh = 174,
  kOpAcosh = 175,
  kOpAtanh = 176,
  kOpAsech = 177,
  kOpAcsch = 178,
  kOpAcoth = 179,
  kOpSinc = 180,
  kOpSqrt = 181,
  kOpRealsqrt = 182,
  kOpDet = 183,
  kOpSum = 184,
  kOpProd = 185,
  kOpMean = 186,
  kOpMedian = 187,
  kOpVar = 188,
  kOpStd = 189,
  kOpMoment = 190,
  kOpSkewness = 191,
  kOpKurtosis = 192,
  kOpCov = 193,
  kOpCumsum = 194,
  kOpCumprod = 195,
  kOpDiag = 196,
  kOpTril = 197,
  kOpTriu = 198,
  kOpRepmat = 199,
  kOpNdgrid = 200,
  kOpMeshgrid = 201,
  kOpTrace = 202,
  kOpDiff = 203,
  kOpKron = 204,
  kOpIschar = 205,
  kOpSetstr = 206,
  kOpChar = 207,
  kOpDouble = 208,
  kOpSingle = 209,
  kOpInt8 = 210,
  kOpInt16 = 211,
  kOpInt32 = 212,
  kOpUint8 = 213,
  kOpUint16 = 214,
  kOpUint32 = 215,
  kOpInt64 = 216,
  kOpUint64 = 217,
  kOpIsnumeric = 218,
  kOpIsfloat = 219,
  kOpIsinteger = 220,
  kOpIsscalar = 221,
  kOpIsvector = 222,
  kOpIscolumn = 223,
  kOpIsrow = 224,
  kOpIsmatrix = 225,
  kOpSwapbytes = 226,
  kOpCast = 227,
  kOpTypecast = 228,
  kOpIsletter = 229,
  kOpIsdefined = 230,
  kOpIsdigit = 231,
  kOpIsspace = 232,
  kOpUpper = 233,
  kOpLower = 234,
  kOpStrcmp = 235,
  kOpStrcmpi = 236,
  kOpStrfind = 237,
  kOpStrmatch = 238,
  kOpStrrep = 239,
  kOpDeblank = 240,
  kOpStrtrim = 241,
  kOpStrtok = 242,
  kOpPlus = 243,
  kOpMinus = 244,
  kOpMtimes = 245,
  kOpMrdivide = 246,
  kOpMldivide = 247,
  kOpTimes = 248,
  kOpRdivide = 249,
  kOpLdivide = 250,
  kOpRem = 251,
  kOpMod = 252,
  kOpConv = 253,
  kOpConv2 = 254,
  kOpDeconv = 255,
  kOpFilter = 256,
  kOpAddpol = 257,
  kOpMpower = 258,
  kOpPower = 259,
  kOpRealpow = 260,
  kOpInv = 261,
  kOpEq = 262,
  kOpNe = 263,
  kOpSame = 264,
  kOpUnsame = 265,
  kOpIsequal = 266,
  kOpLt = 267,
  kOpGt = 268,
  kOpLe = 269,
  kOpGe = 270,
  kOpAnd = 271,
  kOpOr = 272,
  kOpXor = 273,
  kOpNot = 274,
  kOpAny = 275,
  kOpAll = 276,
  kOpMin = 277,
  kOpMax = 278,
  kOpCross = 279,
  kOpDot = 280,
  kOpFind = 281,
  kOpNnz = 282,
  kOpIsempty = 283,
  kOpIslogical = 284,
  kOpLogical = 285,
  kOpIsfinite = 286,
  kOpIsinf = 287,
  kOpIsnan = 288,
  kOpExist = 289,
  kOpNum2list = 290,
  kOpNum2cell = 291,
  kOpList2num = 292,
  kOpIslist = 293,
  kOpIscell = 294,
  kOpReplist = 295,
  kOpStruct = 296,
  kOpStructarray = 297,
  kOpStruct2cell = 298,
  kOpCell2struct = 299,
  kOpIsstruct = 300,
  kOpIsfield = 301,
  kOpGetfield = 302,  // core getfield; kOpGetField is the field-access instruction
  kOpSetfield = 303,
  kOpRmfield = 304,
  kOpFieldnames = 305,
  kOpOrderfields = 306,
  kOpClass = 307,
  kOpIsobject = 308,
  kOpIsa = 309,
  kOpMethods = 310,
  kOpInferiorto = 311,
  kOpSuperiorto = 312,
  kOpEval = 313,
  kOpFeval = 314,
  kOpBuiltin = 315,
  kOpInline = 316,
  kOpStr2fun = 317,
  kOpMakeFunctionRef = 318,
  kOpFun2str = 319,
  kOpJump = 320,
  kOpJumpIfTrue = 321,
  kOpJumpIfFalse = 322,
  kOpJumpNever = 323,
  kOpCaseTest = 324,
  kOpLoopStep = 325,
  kOpLoopStepRange = 326,
  kOpPrepareRange = 327,
  kOpFinishRange = 328,
  kOpJumpKeepIfTrue = 329,
  kOpJumpKeepIfFalse = 330,
  kOpCallByFunctionId = 331,
  kOpCallByIdExpanded = 332,  // the number once reserved (it failed with notSupported)
  kOpCallExpanded = 333,
  kOpReturnFromCall = 334,
  kOpLeaveFrame = 335,
  kOpError = 336,
  kOpWarning = 337,
  kOpRethrow = 338,
  kOpLasterr = 339,
  kOpLasterror = 340,
  kOpPushCaughtError = 341,
  kOpTryBlock = 342,
  kOpLineMarker = 343,
  kOpInfo = 344,
  kOpAssert = 345,
  kOpEndTask = 346,
};

// How the operand words of an instruction are laid out (length in words
// for operand count c in parentheses).
enum OperandKind : int32_t {
  kOperandNone = 0,        // (1)
  kOperandWords = 1,       // c signed 16-bit words (c + 1)
  kOperandInt32Pairs = 2,  // as kOperandInt32; not used by any opcode (2c + 1)
  kOperandInt32 = 3,       // c 32-bit values, low word first (2c + 1)
  kOperandInt64 = 4,       // c 64-bit values, least significant word first (4c + 1)
  kOperandDouble = 5,      // c doubles, their bits least significant word first (4c + 1)
  kOperandText8 = 6,       // length word n, n bytes two per word ((n + 1) / 2 + 2)
  kOperandText16 = 7,      // length word n, n 16-bit units (n + 2)
  kOperandBytes = 8,       // 32-bit length n, n bytes two per word ((n + 1) / 2 + 3)
};

// Stack effect: inputs in bits 4-7, outputs in bits 0-3; a nibble of
// kCountFromOperand means the instruction carries that count as an operand
// word (inputs first).
inline constexpr int32_t kCountFromOperand = 15;
// Control flow, variables, indexing and literals have no plain effect.
inline constexpr int32_t kNotPlainEffect = -2;
constexpr int32_t StackEffect(int32_t inputs, int32_t outputs) { return inputs << 4 | outputs; }
constexpr int32_t EffectInputs(int32_t effect) { return (effect >> 4) & 15; }
constexpr int32_t EffectOutputs(int32_t effect) { return effect & 15; }

// Flag bit 0: the instruction has no side effect, so an expression statement
// made only of such instructions may be dropped when its value is unused.
inline constexpr int32_t kSideEffectFree = 1;

struct OpcodeDescriptor {
  int32_t opcode;  // equals the entry's index
  int32_t operandKind;
  int32_t operandCount;
  int32_t stackEffect;
  int32_t flags;
};
static_assert(sizeof(OpcodeDescriptor) == 20);

// Who carries an opcode out: the interpreter itself, or the handler that the
// host's dispatch table (merged from the subsystems' row lists) gives it.
enum class OpcodeRunner : int8_t { kInterpreter, kHandler };

// Whether the opcode may run in a safe expression, nested inside a run in
// progress: such opcodes build values and compute, and never call user code,
// write output or change variables.
enum class NestedRun : int8_t { kRefused, kAllowed };

// One row of the opcode table.
struct OpcodeInfo {
  Opcode opcode;       // equals the row's index
  const char* name;    // the first core name, or the instruction's own name
  int32_t operandKind;
  int32_t operandCount;
  int32_t stackEffect;
  int32_t flags;
  OpcodeRunner runner;
  NestedRun nestedRun;
};

namespace opcode_rows {
// Short names for the rows: kN a count carried as an operand word, kControl
// no plain stack effect (control flow, variables, indexing, literals), kPure
// the side-effect-free flag, kHandler and kSafe the two columns' second values.
inline constexpr int32_t kN = kCountFromOperand;
inline constexpr int32_t kControl = kNotPlainEffect;
inline constexpr int32_t kPure = kSideEffectFree;
inline constexpr int32_t kImpure = 0;
inline constexpr OpcodeRunner kInterp = OpcodeRunner::kInterpreter;
inline constexpr OpcodeRunner kHandler = OpcodeRunner::kHandler;
inline constexpr NestedRun kSafe = NestedRun::kAllowed;
inline constexpr NestedRun kUnsafe = NestedRun::kRefused;

// The opcode table, indexed by opcode: {opcode, name, operand kind, operand
// count, stack effect, flags, runner, nested run}. Core built-ins list their
// input/output counts in the comment; a range count travels as an operand
// word (inputs first). Every other opcode list derives from this one.
inline constexpr OpcodeInfo kTable[] = {
    {kOpNop, "nop", kOperandNone, 0, StackEffect(0, 0), kPure, kInterp, kSafe},  // nop: nothing
    // pushZero: the real double 0
    {kOpPushZero, "pushZero", kOperandNone, 0, StackEffect(0, 1), kPure, kInterp, kSafe},
    // pushOne: the real double 1
    {kOpPushOne, "pushOne", kOperandNone, 0, StackEffect(0, 1), kPure, kInterp, kSafe},
    {kOpImagUnit, "i", kOperandNone, 0, StackEffect(0, 1), kPure, kHandler, kSafe},  // i/j 0/1
    {kOpPi, "pi", kOperandNone, 0, StackEffect(0, 1), kPure, kHandler, kSafe},  // pi 0/1
    // goldenratio 0/1
    {kOpGoldenRatio, "goldenratio", kOperandNone, 0, StackEffect(0, 1), kPure, kHandler, kSafe},
    // inf/Inf 0..17/1
    {kOpInf, "inf", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // nan/NaN 0..17/1
    {kOpNan, "nan", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // realmin 0..17/1
    {kOpRealmin, "realmin", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // realmax 0..17/1
    {kOpRealmax, "realmax", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpEps, "eps", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // eps 0..1/1
    {kOpTrue, "true", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // true 0..16/1
    // false 0..16/1
    {kOpFalse, "false", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // pushSmallInt w: w as a real double
    {kOpPushSmallInt, "pushSmallInt", kOperandWords, 1, kControl, kPure, kInterp, kSafe},
    // pushImagSmallInt w: 0 + w i
    {kOpPushImagSmallInt, "pushImagSmallInt", kOperandWords, 1, kControl, kPure, kInterp, kSafe},
    // pushDouble x
    {kOpPushDouble, "pushDouble", kOperandDouble, 1, kControl, kPure, kInterp, kSafe},
    // pushImagDouble x: 0 + x i
    {kOpPushImagDouble, "pushImagDouble", kOperandDouble, 1, kControl, kPure, kInterp, kSafe},
    // pushSingle x: x rounded to single
    {kOpPushSingle, "pushSingle", kOperandDouble, 1, kControl, kPure, kInterp, kSafe},
    // pushImagSingle x: 0 + x i as single
    {kOpPushImagSingle, "pushImagSingle", kOperandDouble, 1, kControl, kPure, kInterp, kSafe},
    // pushInt8 w: int8 from the low byte
    {kOpPushInt8, "pushInt8", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    {kOpPushInt16, "pushInt16", kOperandWords, 1, kControl, kPure, kHandler, kSafe},  // pushInt16 w
    // pushInt32 w: sign-extended
    {kOpPushInt32, "pushInt32", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushUint8 w: the low byte
    {kOpPushUint8, "pushUint8", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushUint16 w
    {kOpPushUint16, "pushUint16", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushUint32 w: sign-extended to 32 bits first
    {kOpPushUint32, "pushUint32", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushInt32Wide v
    {kOpPushInt32Wide, "pushInt32Wide", kOperandInt32, 1, kControl, kPure, kInterp, kSafe},
    // pushUint32Wide v
    {kOpPushUint32Wide, "pushUint32Wide", kOperandInt32, 1, kControl, kPure, kInterp, kSafe},
    // pushInt64 w: sign-extended
    {kOpPushInt64, "pushInt64", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushUint64 w: sign-extended
    {kOpPushUint64, "pushUint64", kOperandWords, 1, kControl, kPure, kHandler, kSafe},
    // pushInt64Wide v
    {kOpPushInt64Wide, "pushInt64Wide", kOperandInt64, 1, kControl, kPure, kInterp, kSafe},
    // pushUint64Wide v
    {kOpPushUint64Wide, "pushUint64Wide", kOperandInt64, 1, kControl, kPure, kInterp, kSafe},
    // pushRange start, end, step
    {kOpPushRange, "pushRange", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // pushText8: char row from 8-bit text
    {kOpPushText8, "pushText8", kOperandText8, 1, kControl, kPure, kInterp, kSafe},
    // pushCharRow: char row from 16-bit units
    {kOpPushCharRow, "pushCharRow", kOperandText16, 1, kControl, kPure, kInterp, kSafe},
    // pushByteColumn: n x 1 uint8 from inline bytes
    {kOpPushByteColumn, "pushByteColumn", kOperandBytes, 1, kControl, kPure, kInterp, kSafe},
    // pushUndefined
    {kOpPushUndefined, "pushUndefined", kOperandNone, 0, kControl, kPure, kInterp, kUnsafe},
    // pushNamedArgKey symbol
    {kOpPushNamedArgKey, "pushNamedArgKey", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},
    // printText8: 8-bit text to descriptor 1
    {kOpPrintText8, "printText8", kOperandText8, 1, kControl, kImpure, kInterp, kUnsafe},
    // printText16: 16-bit units to descriptor 1
    {kOpPrintText16, "printText16", kOperandText16, 1, kControl, kImpure, kInterp, kUnsafe},
    // pop: drops the top value
    {kOpPop, "pop", kOperandNone, 0, StackEffect(1, 0), kPure, kInterp, kUnsafe},
    // copyValues d, n takes nothing and pushes n copies; the output count reads the first operand,
    // which is exact when it duplicates the top n.
    {kOpCopyValues, "copyValues", kOperandWords, 2, StackEffect(0, kN), kPure, kInterp, kUnsafe},
    // rollValues n, k
    {kOpRollValues, "rollValues", kOperandWords, 2, kControl, kPure, kInterp, kUnsafe},
    // disp 0..inf/0
    {kOpDisp, "disp", kOperandWords, 1, StackEffect(kN, 0), kImpure, kHandler, kUnsafe},
    // rat 1..2/0..inf
    {kOpRat, "rat", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // format 0..2/0
    {kOpFormat, "format", kOperandWords, 1, StackEffect(kN, 0), kImpure, kHandler, kUnsafe},
    // sprintf 0..inf/1
    {kOpSprintf, "sprintf", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // fprintf 0..inf/0..1
    {kOpFprintf, "fprintf", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // sscanf 2/1..3
    {kOpSscanf, "sscanf", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // fscanf 1..2/1..2
    {kOpFscanf, "fscanf", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // fgetl 1..2/1
    {kOpFgetl, "fgetl", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // fgets 1..2/1
    {kOpFgets, "fgets", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // fread 1..3/0..2
    {kOpFread, "fread", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // sread 1..3/0..2
    {kOpSread, "sread", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // fwrite 2..3/1
    {kOpFwrite, "fwrite", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // swrite 1..2/1
    {kOpSwrite, "swrite", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // bwrite 1..2/1
    {kOpBwrite, "bwrite", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // fclose 1/0
    {kOpFclose, "fclose", kOperandNone, 0, StackEffect(1, 0), kImpure, kHandler, kUnsafe},
    // redirect 0..3/0..1
    {kOpRedirect, "redirect", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // fflush 1/0
    {kOpFflush, "fflush", kOperandNone, 0, StackEffect(1, 0), kImpure, kHandler, kUnsafe},
    // fseek 2..3/0..1
    {kOpFseek, "fseek", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // ftell 1/1
    {kOpFtell, "ftell", kOperandNone, 0, StackEffect(1, 1), kImpure, kHandler, kUnsafe},
    {kOpFeof, "feof", kOperandNone, 0, StackEffect(1, 1), kImpure, kHandler, kUnsafe},  // feof 1/1
    {kOpClc, "clc", kOperandWords, 1, StackEffect(kN, 0), kImpure, kHandler, kUnsafe},  // clc 0..1/0
    // pushEmpty: the empty real matrix
    {kOpPushEmpty, "pushEmpty", kOperandNone, 0, StackEffect(0, 1), kPure, kInterp, kSafe},
    // horzcat 0..inf/1
    {kOpHorzcat, "horzcat", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // vertcat 0..inf/1
    {kOpVertcat, "vertcat", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    {kOpCat, "cat", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // cat 1..inf/1
    // concatExpanded n: brace literal
    {kOpConcatExpanded, "concatExpanded", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // appendToList: top value onto the list
    {kOpAppendToList, "appendToList", kOperandNone, 0, StackEffect(2, 1), kPure, kInterp, kUnsafe},
    // buildList n: n - 1 values and a list
    {kOpBuildList, "buildList", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // join 0..inf/1
    {kOpJoin, "join", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // cell 1..16/1
    {kOpCell, "cell", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpNdims, "ndims", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // ndims 1/1
    // size 1..2/1..16
    {kOpSize, "size", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // length 1/1
    {kOpLength, "length", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpNumel, "numel", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // numel 1/1
    // reshape 1..17/1
    {kOpReshape, "reshape", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // squeeze 1/1
    {kOpSqueeze, "squeeze", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // permute 2/1
    {kOpPermute, "permute", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // ipermute 2/1
    {kOpIpermute, "ipermute", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // zeros 1..16/1
    {kOpZeros, "zeros", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    {kOpOnes, "ones", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // ones 1..16/1
    {kOpEye, "eye", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // eye 1..3/1
    // rand 0..16/1
    {kOpRand, "rand", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // randn 0..16/1
    {kOpRandn, "randn", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    // randi 1..16/1
    {kOpRandi, "randi", kOperandWords, 1, StackEffect(kN, 1), kImpure, kHandler, kUnsafe},
    {kOpMagic, "magic", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // magic 1/1
    // colon 2..3/1
    {kOpColon, "colon", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // sub2ind 0..inf/1
    {kOpSub2ind, "sub2ind", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // ind2sub 2/1..16
    {kOpInd2sub, "ind2sub", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // declareGlobal slot, persistent
    {kOpDeclareGlobal, "declareGlobal", kOperandWords, 2, kControl, kImpure, kInterp, kUnsafe},
    {kOpClear, "clear", kOperandWords, 1, kControl, kImpure, kHandler, kUnsafe},  // clear 0..inf/0
    {kOpLoadVar, "loadVar", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},  // loadVar slot
    // subsref 2/1
    {kOpSubsref, "subsref", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // storeVar slot
    {kOpStoreVar, "storeVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // subsasgn 3/1
    {kOpSubsasgn, "subsasgn", kOperandNone, 0, StackEffect(3, 1), kPure, kHandler, kUnsafe},
    // displayVar slot: push and display
    {kOpDisplayVar, "displayVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // displayStoreVar slot: store, show
    {kOpDisplayStoreVar, "displayStoreVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // displayTop slot: show the top value
    {kOpDisplayTop, "displayTop", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // incrementVar slot: + 1 in place
    {kOpIncrementVar, "incrementVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // decrementVar slot: - 1 in place
    {kOpDecrementVar, "decrementVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // clearVar slot
    {kOpClearVar, "clearVar", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // getField symbol: constant field name
    {kOpGetField, "getField", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},
    // getFieldDynamic: field name on the stack
    {kOpGetFieldDynamic, "getFieldDynamic", kOperandNone, 0, StackEffect(2, 1), kPure, kInterp, kUnsafe},
    // indexOrCall n, colon mask, nout
    {kOpIndexOrCall, "indexOrCall", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexBrace n, colon mask: x{...}
    {kOpIndexBrace, "indexBrace", kOperandWords, 2, kControl, kPure, kInterp, kUnsafe},
    // indexField n, colon mask, symbol: s(i).name
    {kOpIndexField, "indexField", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexDynamicField n, colon mask: s(i).(expr)
    {kOpIndexDynamicField, "indexDynamicField", kOperandWords, 2, kControl, kPure, kInterp, kUnsafe},
    // indexBeginning depth, position, count
    {kOpIndexBeginning, "indexBeginning", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexEnd depth, position, count
    {kOpIndexEnd, "indexEnd", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexMatrixRow depth, position, count
    {kOpIndexMatrixRow, "indexMatrixRow", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexMatrixCol depth, position, count
    {kOpIndexMatrixCol, "indexMatrixCol", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // varReference slot
    {kOpVarReference, "varReference", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},
    // varReferenceCreate slot: creates an unset variable
    {kOpVarReferenceCreate, "varReferenceCreate", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},
    // dereference
    {kOpDereference, "dereference", kOperandNone, 0, kControl, kPure, kInterp, kUnsafe},
    // indexOrCallReference n, colon mask, nout
    {kOpIndexOrCallReference, "indexOrCallReference", kOperandWords, 3, kControl, kPure, kInterp, kUnsafe},
    // indexAssign: through the reference just produced
    {kOpIndexAssign, "indexAssign", kOperandNone, 0, kControl, kImpure, kInterp, kUnsafe},
    // indexAssignSubscripts n, colon mask
    {kOpIndexAssignSubscripts, "indexAssignSubscripts", kOperandWords, 2, kControl, kImpure, kInterp, kUnsafe},
    // nargin 0..1/1
    {kOpNargin, "nargin", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // nargout 0..1/1
    {kOpNargout, "nargout", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // deal 0..inf/0..inf
    {kOpDeal, "deal", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // variables 0/1
    {kOpVariables, "variables", kOperandNone, 0, StackEffect(0, 1), kPure, kHandler, kUnsafe},
    {kOpUplus, "uplus", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // uplus 1/1
    {kOpUminus, "uminus", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // uminus 1/1
    {kOpConj, "conj", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // conj 1/1
    // complex 2/1
    {kOpComplex, "complex", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kSafe},
    {kOpReal, "real", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // real 1/1
    {kOpImag, "imag", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // imag 1/1
    {kOpAbs, "abs", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // abs 1/1
    {kOpAngle, "angle", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // angle 1/1
    {kOpSign, "sign", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sign 1/1
    // ctranspose 1/1
    {kOpCtranspose, "ctranspose", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},
    // transpose 1/1
    {kOpTranspose, "transpose", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},
    // fliplr 1/1
    {kOpFliplr, "fliplr", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // flipud 1/1
    {kOpFlipud, "flipud", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // flipdim 2/1
    {kOpFlipdim, "flipdim", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // rot90 1..2/1
    {kOpRot90, "rot90", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // sort 1..3/0..2
    {kOpSort, "sort", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // unique 1/1..3
    {kOpUnique, "unique", kOperandWords, 1, StackEffect(1, kN), kPure, kHandler, kUnsafe},
    // union 2/1..3
    {kOpUnion, "union", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // intersect 2/1..3
    {kOpIntersect, "intersect", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // setdiff 2/1..3
    {kOpSetdiff, "setdiff", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // setxor 2/1..3
    {kOpSetxor, "setxor", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // ismember 2/1
    {kOpIsmember, "ismember", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    {kOpFix, "fix", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // fix 1/1
    {kOpFloor, "floor", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // floor 1/1
    {kOpCeil, "ceil", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // ceil 1/1
    {kOpRound, "round", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // round 1/1
    {kOpExp, "exp", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // exp 1/1
    {kOpExpm1, "expm1", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // expm1 1/1
    {kOpLog, "log", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // log 1/1
    {kOpLog10, "log10", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // log10 1/1
    {kOpLog1p, "log1p", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // log1p 1/1
    {kOpLog2, "log2", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // log2 1/1
    // reallog 1/1
    {kOpReallog, "reallog", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpSin, "sin", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sin 1/1
    {kOpCos, "cos", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // cos 1/1
    {kOpTan, "tan", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // tan 1/1
    {kOpSec, "sec", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sec 1/1
    {kOpCsc, "csc", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // csc 1/1
    {kOpCot, "cot", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // cot 1/1
    {kOpSinh, "sinh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sinh 1/1
    {kOpCosh, "cosh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // cosh 1/1
    {kOpTanh, "tanh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // tanh 1/1
    {kOpSech, "sech", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sech 1/1
    {kOpCsch, "csch", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // csch 1/1
    {kOpCoth, "coth", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // coth 1/1
    {kOpAsin, "asin", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // asin 1/1
    {kOpAcos, "acos", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acos 1/1
    {kOpAtan, "atan", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // atan 1/1
    {kOpAsec, "asec", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // asec 1/1
    {kOpAcsc, "acsc", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acsc 1/1
    {kOpAcot, "acot", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acot 1/1
    {kOpAtan2, "atan2", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // atan2 2/1
    {kOpAsinh, "asinh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // asinh 1/1
    {kOpAcosh, "acosh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acosh 1/1
    {kOpAtanh, "atanh", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // atanh 1/1
    {kOpAsech, "asech", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // asech 1/1
    {kOpAcsch, "acsch", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acsch 1/1
    {kOpAcoth, "acoth", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // acoth 1/1
    {kOpSinc, "sinc", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sinc 1/1
    {kOpSqrt, "sqrt", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // sqrt 1/1
    // realsqrt 1/1
    {kOpRealsqrt, "realsqrt", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpDet, "det", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // det 1/1
    {kOpSum, "sum", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // sum 1..2/1
    // prod 1..2/1
    {kOpProd, "prod", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // mean 1..2/1
    {kOpMean, "mean", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // median 1..2/1
    {kOpMedian, "median", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpVar, "var", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // var 1..3/1
    {kOpStd, "std", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // std 1..3/1
    // moment 2..3/1
    {kOpMoment, "moment", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // skewness 1..2/1
    {kOpSkewness, "skewness", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // kurtosis 1..2/1
    {kOpKurtosis, "kurtosis", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpCov, "cov", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // cov 1..2/1
    // cumsum 1..2/1
    {kOpCumsum, "cumsum", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // cumprod 1..2/1
    {kOpCumprod, "cumprod", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpDiag, "diag", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},  // diag 1..2/1
    // tril 1..2/1
    {kOpTril, "tril", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // triu 1..2/1
    {kOpTriu, "triu", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // repmat 2..3/1
    {kOpRepmat, "repmat", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // ndgrid 1..16/1..16
    {kOpNdgrid, "ndgrid", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // meshgrid 1..2/1..2
    {kOpMeshgrid, "meshgrid", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    {kOpTrace, "trace", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // trace 1/1
    // diff 1..3/1
    {kOpDiff, "diff", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpKron, "kron", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // kron 2/1
    // ischar 1/1
    {kOpIschar, "ischar", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // setstr 1/1
    {kOpSetstr, "setstr", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // char 0..inf/1
    {kOpChar, "char", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // double 1/1
    {kOpDouble, "double", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpSingle, "single", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // single 1/1
    {kOpInt8, "int8", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // int8 1/1
    {kOpInt16, "int16", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // int16 1/1
    {kOpInt32, "int32", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // int32 1/1
    {kOpUint8, "uint8", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // uint8 1/1
    {kOpUint16, "uint16", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // uint16 1/1
    {kOpUint32, "uint32", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // uint32 1/1
    {kOpInt64, "int64", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // int64 1/1
    {kOpUint64, "uint64", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},  // uint64 1/1
    // isnumeric 1/1
    {kOpIsnumeric, "isnumeric", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isfloat 1/1
    {kOpIsfloat, "isfloat", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isinteger 1/1
    {kOpIsinteger, "isinteger", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isscalar 1/1
    {kOpIsscalar, "isscalar", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isvector 1/1
    {kOpIsvector, "isvector", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // iscolumn 1/1
    {kOpIscolumn, "iscolumn", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpIsrow, "isrow", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // isrow 1/1
    // ismatrix 1/1
    {kOpIsmatrix, "ismatrix", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // swapbytes 1/1
    {kOpSwapbytes, "swapbytes", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpCast, "cast", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // cast 2/1
    // typecast 2/1
    {kOpTypecast, "typecast", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // isletter 1/1
    {kOpIsletter, "isletter", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isdefined 1/1 reads a slot operand; its input is not taken from the stack.
    {kOpIsdefined, "isdefined", kOperandWords, 1, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isdigit 1/1
    {kOpIsdigit, "isdigit", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isspace 1/1
    {kOpIsspace, "isspace", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpUpper, "upper", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // upper 1/1
    {kOpLower, "lower", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // lower 1/1
    // strcmp 2..3/1
    {kOpStrcmp, "strcmp", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // strcmpi 2..3/1
    {kOpStrcmpi, "strcmpi", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // strfind 2/1
    {kOpStrfind, "strfind", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // strmatch 2..3/1
    {kOpStrmatch, "strmatch", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // strrep 3/1
    {kOpStrrep, "strrep", kOperandNone, 0, StackEffect(3, 1), kPure, kHandler, kUnsafe},
    // deblank 1/1
    {kOpDeblank, "deblank", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // strtrim 1/1
    {kOpStrtrim, "strtrim", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // strtok 1..2/1..2
    {kOpStrtok, "strtok", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    {kOpPlus, "plus", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kSafe},  // plus 2/1
    {kOpMinus, "minus", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kSafe},  // minus 2/1
    {kOpMtimes, "mtimes", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kSafe},  // mtimes 2/1
    // mrdivide 2/1
    {kOpMrdivide, "mrdivide", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // mldivide 2/1
    {kOpMldivide, "mldivide", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    {kOpTimes, "times", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kSafe},  // times 2/1
    // rdivide 2/1
    {kOpRdivide, "rdivide", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // ldivide 2/1
    {kOpLdivide, "ldivide", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    {kOpRem, "rem", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // rem 2/1
    {kOpMod, "mod", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // mod 2/1
    // conv 2..3/1
    {kOpConv, "conv", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // conv2 2..3/1
    {kOpConv2, "conv2", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // deconv 2/1..2
    {kOpDeconv, "deconv", kOperandWords, 1, StackEffect(2, kN), kPure, kHandler, kUnsafe},
    // filter 3..5/1..2
    {kOpFilter, "filter", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // addpol 2/1
    {kOpAddpol, "addpol", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // mpower 2/1
    {kOpMpower, "mpower", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    {kOpPower, "power", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // power 2/1
    // realpow 2/1
    {kOpRealpow, "realpow", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    {kOpInv, "inv", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // inv 1/1
    {kOpEq, "eq", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // eq 2/1
    {kOpNe, "ne", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // ne 2/1
    {kOpSame, "same", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // same 2/1
    // unsame 2/1
    {kOpUnsame, "unsame", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // isequal 1..inf/1
    {kOpIsequal, "isequal", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpLt, "lt", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // lt 2/1
    {kOpGt, "gt", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // gt 2/1
    {kOpLe, "le", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // le 2/1
    {kOpGe, "ge", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // ge 2/1
    {kOpAnd, "and", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // and 2/1
    {kOpOr, "or", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // or 2/1
    {kOpXor, "xor", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // xor 2/1
    {kOpNot, "not", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // not 1/1
    {kOpAny, "any", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // any 1..2/1
    {kOpAll, "all", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // all 1..2/1
    // min 1..3/1..2
    {kOpMin, "min", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // max 1..3/1..2
    {kOpMax, "max", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // cross 2..3/1
    {kOpCross, "cross", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    {kOpDot, "dot", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},  // dot 2..3/1
    // find 1..3/1..3
    {kOpFind, "find", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    {kOpNnz, "nnz", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // nnz 1/1
    // isempty 1/1
    {kOpIsempty, "isempty", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // islogical 1/1
    {kOpIslogical, "islogical", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // logical 1/1
    {kOpLogical, "logical", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},
    // isfinite 1/1
    {kOpIsfinite, "isfinite", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpIsinf, "isinf", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // isinf 1/1
    {kOpIsnan, "isnan", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},  // isnan 1/1
    // exist 1..2/1
    {kOpExist, "exist", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // num2list 1..2/1
    {kOpNum2list, "num2list", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // num2cell 1..2/1
    {kOpNum2cell, "num2cell", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kUnsafe},
    // list2num 1/1
    {kOpList2num, "list2num", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // islist 1/1
    {kOpIslist, "islist", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // iscell 1/1
    {kOpIscell, "iscell", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // replist 2/1
    {kOpReplist, "replist", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // struct 0..inf/1
    {kOpStruct, "struct", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // structarray 0..inf/1
    {kOpStructarray, "structarray", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // struct2cell 1/1
    {kOpStruct2cell, "struct2cell", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kSafe},
    // cell2struct 2..3/1
    {kOpCell2struct, "cell2struct", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // isstruct 1/1
    {kOpIsstruct, "isstruct", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // isfield 2/1
    {kOpIsfield, "isfield", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // getfield 2/1
    {kOpGetfield, "getfield", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // setfield 3/1
    {kOpSetfield, "setfield", kOperandNone, 0, StackEffect(3, 1), kPure, kHandler, kUnsafe},
    // rmfield 2/1
    {kOpRmfield, "rmfield", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},
    // fieldnames 1/1
    {kOpFieldnames, "fieldnames", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    // orderfields 1..2/1..2
    {kOpOrderfields, "orderfields", kOperandWords, 2, StackEffect(kN, kN), kPure, kHandler, kUnsafe},
    // class 1..inf/1
    {kOpClass, "class", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // isobject 1/1
    {kOpIsobject, "isobject", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpIsa, "isa", kOperandNone, 0, StackEffect(2, 1), kPure, kHandler, kUnsafe},  // isa 2/1
    // methods 1/0..1
    {kOpMethods, "methods", kOperandWords, 1, StackEffect(1, kN), kPure, kHandler, kUnsafe},
    // inferiorto 0..inf/0
    {kOpInferiorto, "inferiorto", kOperandWords, 1, StackEffect(kN, 0), kImpure, kHandler, kUnsafe},
    // superiorto 0..inf/0
    {kOpSuperiorto, "superiorto", kOperandWords, 1, StackEffect(kN, 0), kImpure, kHandler, kUnsafe},
    // eval 1/0..inf
    {kOpEval, "eval", kOperandWords, 1, StackEffect(1, kN), kImpure, kHandler, kUnsafe},
    // feval 0..inf/0..inf
    {kOpFeval, "feval", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // builtin 0..inf/0..inf
    {kOpBuiltin, "builtin", kOperandWords, 2, StackEffect(kN, kN), kImpure, kHandler, kUnsafe},
    // inline 1..inf/1
    {kOpInline, "inline", kOperandWords, 1, StackEffect(kN, 1), kPure, kHandler, kSafe},
    // str2fun 1/1
    {kOpStr2fun, "str2fun", kOperandNone, 0, StackEffect(1, 1), kImpure, kHandler, kSafe},
    // makeFunctionRef library index: the name on top becomes a reference.
    {kOpMakeFunctionRef, "makeFunctionRef", kOperandWords, 1, StackEffect(1, 1), kImpure, kInterp, kSafe},
    // fun2str 1/1
    {kOpFun2str, "fun2str", kOperandNone, 0, StackEffect(1, 1), kPure, kHandler, kUnsafe},
    {kOpJump, "jump", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},  // jump offset
    // jumpIfTrue offset
    {kOpJumpIfTrue, "jumpIfTrue", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // jumpIfFalse offset
    {kOpJumpIfFalse, "jumpIfFalse", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // jumpNever offset
    {kOpJumpNever, "jumpNever", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // caseTest offset
    {kOpCaseTest, "caseTest", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // loopStep offset: general for loop
    {kOpLoopStep, "loopStep", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // loopStepRange offset: range for loop
    {kOpLoopStepRange, "loopStepRange", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // prepareRange count
    {kOpPrepareRange, "prepareRange", kOperandWords, 1, kControl, kPure, kInterp, kUnsafe},
    // finishRange
    {kOpFinishRange, "finishRange", kOperandNone, 0, kControl, kImpure, kInterp, kUnsafe},
    // jumpKeepIfTrue offset
    {kOpJumpKeepIfTrue, "jumpKeepIfTrue", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // jumpKeepIfFalse offset
    {kOpJumpKeepIfFalse, "jumpKeepIfFalse", kOperandWords, 1, kControl, kImpure, kInterp, kUnsafe},
    // callByFunctionId function, nin, nout
    {kOpCallByFunctionId, "callByFunctionId", kOperandWords, 3, kControl, kImpure, kInterp, kUnsafe},
    // callByIdExpanded function, n, nout: callByFunctionId after spreading
    // the value sequences among the top n values (fields, brace indexes)
    {kOpCallByIdExpanded, "callByIdExpanded", kOperandWords, 3, kControl, kImpure, kInterp, kUnsafe},
    // callExpanded n, nout
    {kOpCallExpanded, "callExpanded", kOperandWords, 2, kControl, kImpure, kInterp, kUnsafe},
    // returnFromCall
    {kOpReturnFromCall, "returnFromCall", kOperandNone, 0, kControl, kImpure, kInterp, kUnsafe},
    {kOpLeaveFrame, "leaveFrame", kOperandNone, 0, kControl, kImpure, kInterp, kSafe},  // leaveFrame
    {kOpError, "error", kOperandWords, 1, kControl, kImpure, kHandler, kUnsafe},  // error 1..inf/0
    // warning 1..inf/0
    {kOpWarning, "warning", kOperandWords, 1, kControl, kImpure, kHandler, kUnsafe},
    {kOpRethrow, "rethrow", kOperandNone, 0, kControl, kImpure, kHandler, kUnsafe},  // rethrow 1/0
    {kOpLasterr, "lasterr", kOperandWords, 1, kControl, kPure, kHandler, kUnsafe},  // lasterr 0/1..2
    // lasterror 0/1
    {kOpLasterror, "lasterror", kOperandNone, 0, kControl, kPure, kHandler, kUnsafe},
    // pushCaughtError
    {kOpPushCaughtError, "pushCaughtError", kOperandNone, 0, kControl, kPure, kHandler, kUnsafe},
    // tryBlock offset, kept
    {kOpTryBlock, "tryBlock", kOperandWords, 2, kControl, kImpure, kInterp, kUnsafe},
    // lineMarker function, line
    {kOpLineMarker, "lineMarker", kOperandWords, 2, kControl, kPure, kInterp, kSafe},
    {kOpInfo, "info", kOperandNone, 0, StackEffect(0, 1), kPure, kHandler, kUnsafe},  // info 0/1
    {kOpAssert, "assert", kOperandWords, 1, kControl, kPure, kHandler, kUnsafe},  // assert 1..inf/0
    {kOpEndTask, "endTask", kOperandNone, 0, kControl, kImpure, kInterp, kUnsafe},  // endTask
};
}  // namespace opcode_rows

inline constexpr const OpcodeInfo (&kOpcodes)[kOpcodeCount] = opcode_rows::kTable;
static_assert(std::size(opcode_rows::kTable) == kOpcodeCount);

constexpr bool OpcodeRowsInOrder() {
  for (int32_t i = 0; i < kOpcodeCount; ++i) {
    if (kOpcodes[i].opcode != i || kOpcodes[i].name == nullptr || kOpcodes[i].name[0] == '\0') {
      return false;
    }
  }
  return true;
}
static_assert(OpcodeRowsInOrder(), "one row per opcode, in opcode order");

// The instruction layouts the interpreter and the code walkers read, by opcode.
constexpr std::array<OpcodeDescriptor, kOpcodeCount> DeriveOpcodeDescriptors() {
  std::array<OpcodeDescriptor, kOpcodeCount> descriptors{};
  for (int32_t i = 0; i < kOpcodeCount; ++i) {
    const OpcodeInfo& row = kOpcodes[i];
    descriptors[i] = {row.opcode, row.operandKind, row.operandCount, row.stackEffect, row.flags};
  }
  return descriptors;
}
inline constexpr std::array<OpcodeDescriptor, kOpcodeCount> kOpcodeDescriptors =
    DeriveOpcodeDescriptors();

// The length in code words of an instruction whose operands have a fixed
// size: every operand kind but text and bytes, whose own length word
// decides (GetInstructionLength reads it).
consteval int32_t FixedInstructionWords(Opcode opcode) {
  const OpcodeDescriptor& d = kOpcodeDescriptors[opcode];
  switch (d.operandKind) {
    case kOperandNone:
      return 1;
    case kOperandWords:
      return d.operandCount + 1;
    case kOperandInt32Pairs:
    case kOperandInt32:
      return 2 * d.operandCount + 1;
    case kOperandInt64:
    case kOperandDouble:
      return 4 * d.operandCount + 1;
    default:
      throw "the instruction's length depends on its operands";
  }
}
// The same, as the in-line paths and the call paths step past
// instructions: never a bare number for a width.
consteval int32_t WordsOf(Opcode opcode) { return FixedInstructionWords(opcode); }


// What an instruction keeps of its operands while it runs, so that a run
// stopped for the host to grow the block runs it again on them as they
// came (the contract a built-in follows is in engine/value/growth_retry.h).
// Every opcode keeps a copy of the values it takes (kOperands) but those
// with a row below, each with its reason; the general path and the bound
// calls both read it (OperandCopyOf, KeptOperandsOfCall in core_calls.h).
enum class OperandCopy : uint8_t {
  kOperands,             // a copy of the values it takes
  kNone,                 // none: it runs again alike on what it leaves of them
  kOperandsUnlessShape,  // none on the operands' shapes OperandsNeedNoCopy names
  kSubscripts,           // a copy of the value indexed and its subscripts
  kSubscriptsUnlessInPlace,  // the same, but none for an element read in place
  kSubscriptsAndValue,   // the value indexed, its subscripts and the value assigned
};

struct OperandCopyRow {
  Opcode opcode;
  OperandCopy copy;
  const char* reason;
};

inline constexpr OperandCopyRow kOperandCopyRows[] = {
    // Calls and returns: a frame's entry and leaving restore what they change.
    {kOpCallByFunctionId, OperandCopy::kNone, "entering its frame restores what it changes"},
    {kOpCallByIdExpanded, OperandCopy::kNone, "entering its frame restores what it changes"},
    {kOpCallExpanded, OperandCopy::kNone, "entering its frame restores what it changes"},
    {kOpReturnFromCall, OperandCopy::kNone, "leaving its frame restores what it changes"},
    {kOpLeaveFrame, OperandCopy::kNone, "leaving its frame restores what it changes"},
    {kOpDereference, OperandCopy::kNone,
     "asks for the value's room first, drops the reference once the copy stands above it"},
    // Conversions change their operand once, after their only request for
    // room (ConvertArgToFloatClass).
    {kOpDouble, OperandCopy::kNone, "converts in place after its only request for room"},
    {kOpSingle, OperandCopy::kNone, "converts in place after its only request for room"},
    // Trigonometric and hyperbolic functions write their results over their
    // operand's elements, after the request for an imaginary plane.
    {kOpSin, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCos, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpTan, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpSec, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCsc, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCot, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpSinh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCosh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpTanh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpSech, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCsch, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpCoth, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAsin, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcos, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAtan, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAsec, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcsc, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcot, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAsinh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcosh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAtanh, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAsech, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcsch, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpAcoth, OperandCopy::kNone, "writes over its operand after its only request for room"},
    {kOpSinc, OperandCopy::kNone, "writes over its operand after its only request for room"},
    // Built-ins that read their operands where they lie and replace them
    // only after their last request for room.
    {kOpStrcmp, OperandCopy::kNone, "reads its texts, pushes the truth, then replaces them"},
    {kOpStrcmpi, OperandCopy::kNone, "reads its texts, pushes the truth, then replaces them"},
    {kOpSprintf, OperandCopy::kNone,
     "formats into one buffer of all free room above its operands, which go last"},
    // With a real double operand, an element-wise operator changes nothing
    // before its last request for room but the other operand, which it
    // turns into doubles in place once it has their room
    // (ConvertArgsToCommonClass): run again, it computes the same result
    // from the same doubles.
    {kOpPlus, OperandCopy::kOperandsUnlessShape, "a real double operand: converts after its room"},
    {kOpMinus, OperandCopy::kOperandsUnlessShape, "a real double operand: converts after its room"},
    {kOpTimes, OperandCopy::kOperandsUnlessShape, "a real double operand: converts after its room"},
    {kOpRdivide, OperandCopy::kOperandsUnlessShape, "a real double operand: converts after its room"},
    {kOpLdivide, OperandCopy::kOperandsUnlessShape, "a real double operand: converts after its room"},
    {kOpPrepareRange, OperandCopy::kOperandsUnlessShape,
     "real double bounds are packed where they lie, after the request for a range's cell"},
    {kOpLength, OperandCopy::kOperandsUnlessShape, "of an array it only reads the shape"},
    {kOpNumel, OperandCopy::kOperandsUnlessShape, "of an array it only reads the shape"},
    {kOpMod, OperandCopy::kOperandsUnlessShape, "of two real double scalars it asks for no room"},
    {kOpRem, OperandCopy::kOperandsUnlessShape, "of two real double scalars it asks for no room"},
    {kOpColon, OperandCopy::kOperandsUnlessShape,
     "of real double scalars it pushes the range after its only request, then drops them"},
    {kOpConcatExpanded, OperandCopy::kOperandsUnlessShape,
     "of plain values it asks for its records' room before it moves any value"},
    // Index steps take the value indexed and their subscripts from below
    // what they name.
    {kOpIndexBrace, OperandCopy::kSubscriptsUnlessInPlace,
     "c{k} of a variable by whole scalars is read in place, asking for no room"},
    {kOpIndexOrCall, OperandCopy::kSubscripts, "takes the value indexed and its subscripts"},
    {kOpIndexField, OperandCopy::kSubscripts, "takes the value indexed and its subscripts"},
    {kOpIndexOrCallReference, OperandCopy::kSubscripts, "takes the value indexed and its subscripts"},
    {kOpIndexAssignSubscripts, OperandCopy::kSubscriptsAndValue,
     "takes the value indexed, its subscripts and the value assigned"},
};

consteval std::array<OperandCopy, kOpcodeCount> DeriveOperandCopies() {
  std::array<OperandCopy, kOpcodeCount> copies{};
  std::array<bool, kOpcodeCount> named{};
  for (const OperandCopyRow& row : kOperandCopyRows) {
    if (named[row.opcode] || row.copy == OperandCopy::kOperands || row.reason[0] == '\0') {
      throw "one row per opcode, each with its reason, none saying the default";
    }
    named[row.opcode] = true;
    copies[row.opcode] = row.copy;
  }
  return copies;
}
// The column by opcode.
inline constexpr std::array<OperandCopy, kOpcodeCount> kOperandCopies = DeriveOperandCopies();
constexpr OperandCopy OperandCopyOf(int32_t opcode) {
  return opcode >= 0 && opcode < kOpcodeCount ? kOperandCopies[opcode] : OperandCopy::kOperands;
}

// Count specs of the core records: a plain number is an exact count; with
// kSpecRange the minimum is in bits 0-6 and the maximum in bits 7-13.
inline constexpr uint32_t kSpecRange = 0x8000;
inline constexpr uint32_t kSpecNamedArgs = 0x4000;  // input spec: name=value arguments accepted
inline constexpr uint32_t kSpecNoLimit = 127;       // a maximum of 127 means no limit
constexpr uint32_t CountRange(uint32_t minimum, uint32_t maximum) {
  return kSpecRange | minimum | maximum << 7;
}
constexpr bool IsRangeSpec(uint32_t spec) { return (spec & kSpecRange) != 0; }
constexpr bool AcceptsNamedArgs(uint32_t spec) {
  return (spec & (kSpecRange | kSpecNamedArgs)) == (kSpecRange | kSpecNamedArgs);
}
constexpr int32_t SpecMinimum(uint32_t spec) {
  return IsRangeSpec(spec) ? static_cast<int32_t>(spec & 127) : static_cast<int32_t>(spec);
}
// The largest accepted count; INT32_MAX for no limit.
constexpr int32_t SpecMaximum(uint32_t spec) {
  if (!IsRangeSpec(spec)) return static_cast<int32_t>(spec);
  uint32_t maximum = spec >> 7 & 127;
  return maximum == kSpecNoLimit ? INT32_MAX : static_cast<int32_t>(maximum);
}
constexpr bool SpecAccepts(uint32_t spec, int32_t n) {
  return n >= SpecMinimum(spec) && n <= SpecMaximum(spec);
}

inline constexpr int kCoreNameSize = 12;

// One core built-in name. The table ends with a record of opcode -1 and an
// empty name; an opcode with two names is shown by its first.
struct CoreBuiltinRecord {
  int16_t opcode;
  uint16_t zero;
  uint32_t inputSpec;
  uint32_t outputSpec;
  char name[kCoreNameSize];  // NUL-padded
};
static_assert(sizeof(CoreBuiltinRecord) == 24);

inline constexpr int kCoreBuiltinCount = 268;  // records before the terminator

extern const std::array<CoreBuiltinRecord, kCoreBuiltinCount + 1> kCoreBuiltins;

// The descriptor of a fixed opcode; null for library calls and negative words.
inline const OpcodeDescriptor* FindOpcodeDescriptor(int32_t opcode) {
  return opcode >= 0 && opcode < kOpcodeCount ? &kOpcodeDescriptors[opcode] : nullptr;
}

// The first core record of an opcode, or null when the opcode has none.
const CoreBuiltinRecord* FindCoreRecordByOpcode(int32_t opcode);

// The first core record, in table order, whose name equals the `length`
// bytes at `name` exactly; null when there is none.
const CoreBuiltinRecord* FindCoreRecordByName(const char* name, int32_t length);

}  // namespace qel

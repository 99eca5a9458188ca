// The static instruction tables: one OpcodeDescriptor per fixed opcode (how
// many operand words follow, the stack effect, the side-effect flag) and the
// core built-in records that give opcodes their names and argument counts.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/value/engine_services.h"

namespace qel {

// Opcodes that compiled code and saved images hold. Language instructions
// are carried out by the interpreter; the core built-ins named here are the
// ones the compiler and the interpreter treat specially. Every other core
// built-in is reached through its record in kCoreBuiltins.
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
  kOpReservedCall = 332,  // always fails with notSupported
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

extern const std::array<OpcodeDescriptor, kOpcodeCount> kOpcodeDescriptors;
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

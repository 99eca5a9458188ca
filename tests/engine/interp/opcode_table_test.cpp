// Pins the numbers compiled code and saved images hold: opcodes, core
// records in their order, operand layouts, stack effects and flags.
#include "engine/interp/opcode_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// Opcode numbers as [first, last] ranges.
struct Span {
  // Both ends belong to the range, so a single opcode is written with the same number twice, as in
  // {42, 42}.
  int first;
  int last;
};

// Turns the ranges into a set of opcode numbers that a test can compare with what it collected
// from a table. {64, 66} gives 64, 65 and 66. The order of spans does not matter, overlaps merge,
// and a span whose first is above its last adds nothing.
std::set<int> Expand(const std::vector<Span>& spans) {
  std::set<int> out;
  for (const Span& s : spans) {
    for (int op = s.first; op <= s.last; ++op) out.insert(op);
  }
  return out;
}

// Writes an argument count spec the way the pinned list shows it. An exact count prints as a plain
// number. A range keeps its minimum in bits 0 to 6 and its maximum in bits 7 to 13: 0x8801 has 1
// in the low field and 0x0800 >> 7 = 16 in the high one, so it prints 1..16. 0xBF80 has 127 in the
// high field, the mark for no limit, and prints 0..inf.
std::string FormatSpec(uint32_t spec) {
  if (!IsRangeSpec(spec)) return std::to_string(spec);
  uint32_t maximum = spec >> 7 & 127;
  return std::to_string(spec & 127) + ".." +
         (maximum == kSpecNoLimit ? std::string("inf") : std::to_string(maximum));
}

// Every opcode number and name that compiled code and saved images hold.
TEST(OpcodeTable, EveryOpcodeNumberAndNameIsPinned) {
  // A row ties three things together: the constant, the number written out by hand, and the name
  // expected in kOpcodes at that number. The number is a literal so that a constant whose value
  // changes fails here instead of moving both sides of the comparison.
  struct Case {
    int constant;
    int number;
    const char* name;
  };
  // The rows run from 0 to 346 in number order without gaps. An opcode inserted in the middle
  // would shift the numbers after it, and stored code holding the old ones would then run other
  // instructions.
  const Case cases[] = {
      {kOpNop, 0, "nop"},
      {kOpPushZero, 1, "pushZero"},
      {kOpPushOne, 2, "pushOne"},
      {kOpImagUnit, 3, "i"},
      {kOpPi, 4, "pi"},
      {kOpGoldenRatio, 5, "goldenratio"},
      {kOpInf, 6, "inf"},
      {kOpNan, 7, "nan"},
      {kOpRealmin, 8, "realmin"},
      {kOpRealmax, 9, "realmax"},
      {kOpEps, 10, "eps"},
      {kOpTrue, 11, "true"},
      {kOpFalse, 12, "false"},
      {kOpPushSmallInt, 13, "pushSmallInt"},
      {kOpPushImagSmallInt, 14, "pushImagSmallInt"},
      {kOpPushDouble, 15, "pushDouble"},
      {kOpPushImagDouble, 16, "pushImagDouble"},
      {kOpPushSingle, 17, "pushSingle"},
      {kOpPushImagSingle, 18, "pushImagSingle"},
      {kOpPushInt8, 19, "pushInt8"},
      {kOpPushInt16, 20, "pushInt16"},
      {kOpPushInt32, 21, "pushInt32"},
      {kOpPushUint8, 22, "pushUint8"},
      {kOpPushUint16, 23, "pushUint16"},
      {kOpPushUint32, 24, "pushUint32"},
      {kOpPushInt32Wide, 25, "pushInt32Wide"},
      {kOpPushUint32Wide, 26, "pushUint32Wide"},
      {kOpPushInt64, 27, "pushInt64"},
      {kOpPushUint64, 28, "pushUint64"},
      {kOpPushInt64Wide, 29, "pushInt64Wide"},
      {kOpPushUint64Wide, 30, "pushUint64Wide"},
      {kOpPushRange, 31, "pushRange"},
      {kOpPushText8, 32, "pushText8"},
      {kOpPushCharRow, 33, "pushCharRow"},
      {kOpPushByteColumn, 34, "pushByteColumn"},
      {kOpPushUndefined, 35, "pushUndefined"},
      {kOpPushNamedArgKey, 36, "pushNamedArgKey"},
      {kOpPrintText8, 37, "printText8"},
      {kOpPrintText16, 38, "printText16"},
      {kOpPop, 39, "pop"},
      {kOpCopyValues, 40, "copyValues"},
      {kOpRollValues, 41, "rollValues"},
      {kOpDisp, 42, "disp"},
      {kOpRat, 43, "rat"},
      {kOpFormat, 44, "format"},
      {kOpSprintf, 45, "sprintf"},
      {kOpFprintf, 46, "fprintf"},
      {kOpSscanf, 47, "sscanf"},
      {kOpFscanf, 48, "fscanf"},
      {kOpFgetl, 49, "fgetl"},
      {kOpFgets, 50, "fgets"},
      {kOpFread, 51, "fread"},
      {kOpSread, 52, "sread"},
      {kOpFwrite, 53, "fwrite"},
      {kOpSwrite, 54, "swrite"},
      {kOpBwrite, 55, "bwrite"},
      {kOpFclose, 56, "fclose"},
      {kOpRedirect, 57, "redirect"},
      {kOpFflush, 58, "fflush"},
      {kOpFseek, 59, "fseek"},
      {kOpFtell, 60, "ftell"},
      {kOpFeof, 61, "feof"},
      {kOpClc, 62, "clc"},
      {kOpPushEmpty, 63, "pushEmpty"},
      {kOpHorzcat, 64, "horzcat"},
      {kOpVertcat, 65, "vertcat"},
      {kOpCat, 66, "cat"},
      {kOpConcatExpanded, 67, "concatExpanded"},
      {kOpAppendToList, 68, "appendToList"},
      {kOpBuildList, 69, "buildList"},
      {kOpJoin, 70, "join"},
      {kOpCell, 71, "cell"},
      {kOpNdims, 72, "ndims"},
      {kOpSize, 73, "size"},
      {kOpLength, 74, "length"},
      {kOpNumel, 75, "numel"},
      {kOpReshape, 76, "reshape"},
      {kOpSqueeze, 77, "squeeze"},
      {kOpPermute, 78, "permute"},
      {kOpIpermute, 79, "ipermute"},
      {kOpZeros, 80, "zeros"},
      {kOpOnes, 81, "ones"},
      {kOpEye, 82, "eye"},
      {kOpRand, 83, "rand"},
      {kOpRandn, 84, "randn"},
      {kOpRandi, 85, "randi"},
      {kOpMagic, 86, "magic"},
      {kOpColon, 87, "colon"},
      {kOpSub2ind, 88, "sub2ind"},
      {kOpInd2sub, 89, "ind2sub"},
      {kOpDeclareGlobal, 90, "declareGlobal"},
      {kOpClear, 91, "clear"},
      {kOpLoadVar, 92, "loadVar"},
      {kOpSubsref, 93, "subsref"},
      {kOpStoreVar, 94, "storeVar"},
      {kOpSubsasgn, 95, "subsasgn"},
      {kOpDisplayVar, 96, "displayVar"},
      {kOpDisplayStoreVar, 97, "displayStoreVar"},
      {kOpDisplayTop, 98, "displayTop"},
      {kOpIncrementVar, 99, "incrementVar"},
      {kOpDecrementVar, 100, "decrementVar"},
      {kOpClearVar, 101, "clearVar"},
      {kOpGetField, 102, "getField"},
      {kOpGetFieldDynamic, 103, "getFieldDynamic"},
      {kOpIndexOrCall, 104, "indexOrCall"},
      {kOpIndexBrace, 105, "indexBrace"},
      {kOpIndexField, 106, "indexField"},
      {kOpIndexDynamicField, 107, "indexDynamicField"},
      {kOpIndexBeginning, 108, "indexBeginning"},
      {kOpIndexEnd, 109, "indexEnd"},
      {kOpIndexMatrixRow, 110, "indexMatrixRow"},
      {kOpIndexMatrixCol, 111, "indexMatrixCol"},
      {kOpVarReference, 112, "varReference"},
      {kOpVarReferenceCreate, 113, "varReferenceCreate"},
      {kOpDereference, 114, "dereference"},
      {kOpIndexOrCallReference, 115, "indexOrCallReference"},
      {kOpIndexAssign, 116, "indexAssign"},
      {kOpIndexAssignSubscripts, 117, "indexAssignSubscripts"},
      {kOpNargin, 118, "nargin"},
      {kOpNargout, 119, "nargout"},
      {kOpDeal, 120, "deal"},
      {kOpVariables, 121, "variables"},
      {kOpUplus, 122, "uplus"},
      {kOpUminus, 123, "uminus"},
      {kOpConj, 124, "conj"},
      {kOpComplex, 125, "complex"},
      {kOpReal, 126, "real"},
      {kOpImag, 127, "imag"},
      {kOpAbs, 128, "abs"},
      {kOpAngle, 129, "angle"},
      {kOpSign, 130, "sign"},
      {kOpCtranspose, 131, "ctranspose"},
      {kOpTranspose, 132, "transpose"},
      {kOpFliplr, 133, "fliplr"},
      {kOpFlipud, 134, "flipud"},
      {kOpFlipdim, 135, "flipdim"},
      {kOpRot90, 136, "rot90"},
      {kOpSort, 137, "sort"},
      {kOpUnique, 138, "unique"},
      {kOpUnion, 139, "union"},
      {kOpIntersect, 140, "intersect"},
      {kOpSetdiff, 141, "setdiff"},
      {kOpSetxor, 142, "setxor"},
      {kOpIsmember, 143, "ismember"},
      {kOpFix, 144, "fix"},
      {kOpFloor, 145, "floor"},
      {kOpCeil, 146, "ceil"},
      {kOpRound, 147, "round"},
      {kOpExp, 148, "exp"},
      {kOpExpm1, 149, "expm1"},
      {kOpLog, 150, "log"},
      {kOpLog10, 151, "log10"},
      {kOpLog1p, 152, "log1p"},
      {kOpLog2, 153, "log2"},
      {kOpReallog, 154, "reallog"},
      {kOpSin, 155, "sin"},
      {kOpCos, 156, "cos"},
      {kOpTan, 157, "tan"},
      {kOpSec, 158, "sec"},
      {kOpCsc, 159, "csc"},
      {kOpCot, 160, "cot"},
      {kOpSinh, 161, "sinh"},
      {kOpCosh, 162, "cosh"},
      {kOpTanh, 163, "tanh"},
      {kOpSech, 164, "sech"},
      {kOpCsch, 165, "csch"},
      {kOpCoth, 166, "coth"},
      {kOpAsin, 167, "asin"},
      {kOpAcos, 168, "acos"},
      {kOpAtan, 169, "atan"},
      {kOpAsec, 170, "asec"},
      {kOpAcsc, 171, "acsc"},
      {kOpAcot, 172, "acot"},
      {kOpAtan2, 173, "atan2"},
      {kOpAsinh, 174, "asinh"},
      {kOpAcosh, 175, "acosh"},
      {kOpAtanh, 176, "atanh"},
      {kOpAsech, 177, "asech"},
      {kOpAcsch, 178, "acsch"},
      {kOpAcoth, 179, "acoth"},
      {kOpSinc, 180, "sinc"},
      {kOpSqrt, 181, "sqrt"},
      {kOpRealsqrt, 182, "realsqrt"},
      {kOpDet, 183, "det"},
      {kOpSum, 184, "sum"},
      {kOpProd, 185, "prod"},
      {kOpMean, 186, "mean"},
      {kOpMedian, 187, "median"},
      {kOpVar, 188, "var"},
      {kOpStd, 189, "std"},
      {kOpMoment, 190, "moment"},
      {kOpSkewness, 191, "skewness"},
      {kOpKurtosis, 192, "kurtosis"},
      {kOpCov, 193, "cov"},
      {kOpCumsum, 194, "cumsum"},
      {kOpCumprod, 195, "cumprod"},
      {kOpDiag, 196, "diag"},
      {kOpTril, 197, "tril"},
      {kOpTriu, 198, "triu"},
      {kOpRepmat, 199, "repmat"},
      {kOpNdgrid, 200, "ndgrid"},
      {kOpMeshgrid, 201, "meshgrid"},
      {kOpTrace, 202, "trace"},
      {kOpDiff, 203, "diff"},
      {kOpKron, 204, "kron"},
      {kOpIschar, 205, "ischar"},
      {kOpSetstr, 206, "setstr"},
      {kOpChar, 207, "char"},
      {kOpDouble, 208, "double"},
      {kOpSingle, 209, "single"},
      {kOpInt8, 210, "int8"},
      {kOpInt16, 211, "int16"},
      {kOpInt32, 212, "int32"},
      {kOpUint8, 213, "uint8"},
      {kOpUint16, 214, "uint16"},
      {kOpUint32, 215, "uint32"},
      {kOpInt64, 216, "int64"},
      {kOpUint64, 217, "uint64"},
      {kOpIsnumeric, 218, "isnumeric"},
      {kOpIsfloat, 219, "isfloat"},
      {kOpIsinteger, 220, "isinteger"},
      {kOpIsscalar, 221, "isscalar"},
      {kOpIsvector, 222, "isvector"},
      {kOpIscolumn, 223, "iscolumn"},
      {kOpIsrow, 224, "isrow"},
      {kOpIsmatrix, 225, "ismatrix"},
      {kOpSwapbytes, 226, "swapbytes"},
      {kOpCast, 227, "cast"},
      {kOpTypecast, 228, "typecast"},
      {kOpIsletter, 229, "isletter"},
      {kOpIsdefined, 230, "isdefined"},
      {kOpIsdigit, 231, "isdigit"},
      {kOpIsspace, 232, "isspace"},
      {kOpUpper, 233, "upper"},
      {kOpLower, 234, "lower"},
      {kOpStrcmp, 235, "strcmp"},
      {kOpStrcmpi, 236, "strcmpi"},
      {kOpStrfind, 237, "strfind"},
      {kOpStrmatch, 238, "strmatch"},
      {kOpStrrep, 239, "strrep"},
      {kOpDeblank, 240, "deblank"},
      {kOpStrtrim, 241, "strtrim"},
      {kOpStrtok, 242, "strtok"},
      {kOpPlus, 243, "plus"},
      {kOpMinus, 244, "minus"},
      {kOpMtimes, 245, "mtimes"},
      {kOpMrdivide, 246, "mrdivide"},
      {kOpMldivide, 247, "mldivide"},
      {kOpTimes, 248, "times"},
      {kOpRdivide, 249, "rdivide"},
      {kOpLdivide, 250, "ldivide"},
      {kOpRem, 251, "rem"},
      {kOpMod, 252, "mod"},
      {kOpConv, 253, "conv"},
      {kOpConv2, 254, "conv2"},
      {kOpDeconv, 255, "deconv"},
      {kOpFilter, 256, "filter"},
      {kOpAddpol, 257, "addpol"},
      {kOpMpower, 258, "mpower"},
      {kOpPower, 259, "power"},
      {kOpRealpow, 260, "realpow"},
      {kOpInv, 261, "inv"},
      {kOpEq, 262, "eq"},
      {kOpNe, 263, "ne"},
      {kOpSame, 264, "same"},
      {kOpUnsame, 265, "unsame"},
      {kOpIsequal, 266, "isequal"},
      {kOpLt, 267, "lt"},
      {kOpGt, 268, "gt"},
      {kOpLe, 269, "le"},
      {kOpGe, 270, "ge"},
      {kOpAnd, 271, "and"},
      {kOpOr, 272, "or"},
      {kOpXor, 273, "xor"},
      {kOpNot, 274, "not"},
      {kOpAny, 275, "any"},
      {kOpAll, 276, "all"},
      {kOpMin, 277, "min"},
      {kOpMax, 278, "max"},
      {kOpCross, 279, "cross"},
      {kOpDot, 280, "dot"},
      {kOpFind, 281, "find"},
      {kOpNnz, 282, "nnz"},
      {kOpIsempty, 283, "isempty"},
      {kOpIslogical, 284, "islogical"},
      {kOpLogical, 285, "logical"},
      {kOpIsfinite, 286, "isfinite"},
      {kOpIsinf, 287, "isinf"},
      {kOpIsnan, 288, "isnan"},
      {kOpExist, 289, "exist"},
      {kOpNum2list, 290, "num2list"},
      {kOpNum2cell, 291, "num2cell"},
      {kOpList2num, 292, "list2num"},
      {kOpIslist, 293, "islist"},
      {kOpIscell, 294, "iscell"},
      {kOpReplist, 295, "replist"},
      {kOpStruct, 296, "struct"},
      {kOpStructarray, 297, "structarray"},
      {kOpStruct2cell, 298, "struct2cell"},
      {kOpCell2struct, 299, "cell2struct"},
      {kOpIsstruct, 300, "isstruct"},
      {kOpIsfield, 301, "isfield"},
      {kOpGetfield, 302, "getfield"},
      {kOpSetfield, 303, "setfield"},
      {kOpRmfield, 304, "rmfield"},
      {kOpFieldnames, 305, "fieldnames"},
      {kOpOrderfields, 306, "orderfields"},
      {kOpClass, 307, "class"},
      {kOpIsobject, 308, "isobject"},
      {kOpIsa, 309, "isa"},
      {kOpMethods, 310, "methods"},
      {kOpInferiorto, 311, "inferiorto"},
      {kOpSuperiorto, 312, "superiorto"},
      {kOpEval, 313, "eval"},
      {kOpFeval, 314, "feval"},
      {kOpBuiltin, 315, "builtin"},
      {kOpInline, 316, "inline"},
      {kOpStr2fun, 317, "str2fun"},
      {kOpMakeFunctionRef, 318, "makeFunctionRef"},
      {kOpFun2str, 319, "fun2str"},
      {kOpJump, 320, "jump"},
      {kOpJumpIfTrue, 321, "jumpIfTrue"},
      {kOpJumpIfFalse, 322, "jumpIfFalse"},
      {kOpJumpNever, 323, "jumpNever"},
      {kOpCaseTest, 324, "caseTest"},
      {kOpLoopStep, 325, "loopStep"},
      {kOpLoopStepRange, 326, "loopStepRange"},
      {kOpPrepareRange, 327, "prepareRange"},
      {kOpFinishRange, 328, "finishRange"},
      {kOpJumpKeepIfTrue, 329, "jumpKeepIfTrue"},
      {kOpJumpKeepIfFalse, 330, "jumpKeepIfFalse"},
      {kOpCallByFunctionId, 331, "callByFunctionId"},
      {kOpCallByIdExpanded, 332, "callByIdExpanded"},
      {kOpCallExpanded, 333, "callExpanded"},
      {kOpReturnFromCall, 334, "returnFromCall"},
      {kOpLeaveFrame, 335, "leaveFrame"},
      {kOpError, 336, "error"},
      {kOpWarning, 337, "warning"},
      {kOpRethrow, 338, "rethrow"},
      {kOpLasterr, 339, "lasterr"},
      {kOpLasterror, 340, "lasterror"},
      {kOpPushCaughtError, 341, "pushCaughtError"},
      {kOpTryBlock, 342, "tryBlock"},
      {kOpLineMarker, 343, "lineMarker"},
      {kOpInfo, 344, "info"},
      {kOpAssert, 345, "assert"},
      {kOpEndTask, 346, "endTask"},
  };
  // Ends the test at once when a row is missing or extra. Without it, an opcode added to the
  // engine but not to this list would go unnoticed, since the loop below looks at the listed rows
  // and not at the whole of kOpcodes.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kOpcodeCount));
  for (const Case& c : cases) {
    EXPECT_EQ(c.constant, c.number) << c.name;
    // Indexes kOpcodes by the written number, not by the constant, so a constant and a table entry
    // that moved together still fail. The text is compared, not the pointer.
    EXPECT_STREQ(kOpcodes[c.number].name, c.name) << c.number;
  }
}

// Covers the instructions that have no core record. The 82 rows are what is left when the 265 core
// opcodes are taken from the 347: 0 to 2, 13 to 41, 63, 67 to 69, 90, 92, 94, 96 to 117, 318, 320
// to 335, 341 to 343 and 346. An opcode that gains a core name must leave this list and enter the
// pinned core one.
TEST(OpcodeTable, LanguageOpcodeNumbersArePinned) {
  struct Case {
    int constant;
    int number;
  };
  const Case cases[] = {
      {kOpNop, 0},
      {kOpPushZero, 1},
      {kOpPushOne, 2},
      {kOpPushSmallInt, 13},
      {kOpPushImagSmallInt, 14},
      {kOpPushDouble, 15},
      {kOpPushImagDouble, 16},
      {kOpPushSingle, 17},
      {kOpPushImagSingle, 18},
      {kOpPushInt8, 19},
      {kOpPushInt16, 20},
      {kOpPushInt32, 21},
      {kOpPushUint8, 22},
      {kOpPushUint16, 23},
      {kOpPushUint32, 24},
      {kOpPushInt32Wide, 25},
      {kOpPushUint32Wide, 26},
      {kOpPushInt64, 27},
      {kOpPushUint64, 28},
      {kOpPushInt64Wide, 29},
      {kOpPushUint64Wide, 30},
      {kOpPushRange, 31},
      {kOpPushText8, 32},
      {kOpPushCharRow, 33},
      {kOpPushByteColumn, 34},
      {kOpPushUndefined, 35},
      {kOpPushNamedArgKey, 36},
      {kOpPrintText8, 37},
      {kOpPrintText16, 38},
      {kOpPop, 39},
      {kOpCopyValues, 40},
      {kOpRollValues, 41},
      {kOpPushEmpty, 63},
      {kOpConcatExpanded, 67},
      {kOpAppendToList, 68},
      {kOpBuildList, 69},
      {kOpDeclareGlobal, 90},
      {kOpLoadVar, 92},
      {kOpStoreVar, 94},
      {kOpDisplayVar, 96},
      {kOpDisplayStoreVar, 97},
      {kOpDisplayTop, 98},
      {kOpIncrementVar, 99},
      {kOpDecrementVar, 100},
      {kOpClearVar, 101},
      {kOpGetField, 102},
      {kOpGetFieldDynamic, 103},
      {kOpIndexOrCall, 104},
      {kOpIndexBrace, 105},
      {kOpIndexField, 106},
      {kOpIndexDynamicField, 107},
      {kOpIndexBeginning, 108},
      {kOpIndexEnd, 109},
      {kOpIndexMatrixRow, 110},
      {kOpIndexMatrixCol, 111},
      {kOpVarReference, 112},
      {kOpVarReferenceCreate, 113},
      {kOpDereference, 114},
      {kOpIndexOrCallReference, 115},
      {kOpIndexAssign, 116},
      {kOpIndexAssignSubscripts, 117},
      {kOpMakeFunctionRef, 318},
      {kOpJump, 320},
      {kOpJumpIfTrue, 321},
      {kOpJumpIfFalse, 322},
      {kOpJumpNever, 323},
      {kOpCaseTest, 324},
      {kOpLoopStep, 325},
      {kOpLoopStepRange, 326},
      {kOpPrepareRange, 327},
      {kOpFinishRange, 328},
      {kOpJumpKeepIfTrue, 329},
      {kOpJumpKeepIfFalse, 330},
      {kOpCallByFunctionId, 331},
      {kOpCallByIdExpanded, 332},
      {kOpCallExpanded, 333},
      {kOpReturnFromCall, 334},
      {kOpLeaveFrame, 335},
      {kOpPushCaughtError, 341},
      {kOpTryBlock, 342},
      {kOpLineMarker, 343},
      {kOpEndTask, 346},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.constant, c.number);
    EXPECT_EQ(FindCoreRecordByOpcode(c.number), nullptr) << c.number << " has a core name";
  }
}

// The core records in table order, grouped by opcode as
// "opcode name[/second name] inputs/outputs".
TEST(OpcodeTable, CoreRecordsArePinnedInOrder) {
  // "3 i/j 0/1" is opcode 3 with the names i and j, no input and one output; "47 sscanf 2/1..3"
  // takes exactly two inputs and gives one to three outputs; "42 disp 0..inf/0" has no upper limit
  // on its inputs. Adjacent literals join with nothing between them, so a line that ends between
  // two entries must keep its trailing "; ".
  const std::string expected =
      "3 i/j 0/1; 4 pi 0/1; 5 goldenratio 0/1; 6 inf/Inf 0..17/1; 7 nan/NaN 0..17/1; "
      "8 realmin 0..17/1; 9 realmax 0..17/1; 10 eps 0..1/1; 11 true 0..16/1; 12 false 0..16/1; "
      "42 disp 0..inf/0; 43 rat 1..2/0..inf; 44 format 0..2/0; 45 sprintf 0..inf/1; "
      "46 fprintf 0..inf/0..1; 47 sscanf 2/1..3; 48 fscanf 1..2/1..3; 49 fgetl 1..2/1; "
      "50 fgets 1..2/1; 51 fread 1..3/0..2; 52 sread 1..3/0..2; 53 fwrite 2..3/1; "
      "54 swrite 1..2/1; 55 bwrite 1..2/1; 56 fclose 1/0; 57 redirect 0..3/0..1; "
      "58 fflush 1/0; 59 fseek 2..3/0..1; 60 ftell 1/1; 61 feof 1/1; 62 clc 0..1/0; "
      "64 horzcat 0..inf/1; 65 vertcat 0..inf/1; 66 cat 1..inf/1; 70 join 0..inf/1; "
      "71 cell 1..16/1; 72 ndims 1/1; 73 size 1..2/1..16; 74 length 1/1; 75 numel 1/1; "
      "76 reshape 1..17/1; 77 squeeze 1/1; 78 permute 2/1; 79 ipermute 2/1; 80 zeros 1..16/1; "
      "81 ones 1..16/1; 82 eye 1..3/1; 83 rand 0..16/1; 84 randn 0..16/1; 85 randi 1..16/1; "
      "86 magic 1/1; 87 colon 2..3/1; 88 sub2ind 0..inf/1; 89 ind2sub 2/1..16; "
      "91 clear 0..inf/0; 93 subsref 2/1; 95 subsasgn 3/1; 118 nargin 0..1/1; "
      "119 nargout 0..1/1; 120 deal 0..inf/0..inf; 121 variables 0/1; 122 uplus 1/1; "
      "123 uminus 1/1; 124 conj 1/1; 125 complex 2/1; 126 real 1/1; 127 imag 1/1; 128 abs 1/1; "
      "129 angle 1/1; 130 sign 1/1; 131 ctranspose 1/1; 132 transpose 1/1; 133 fliplr 1/1; "
      "134 flipud 1/1; 135 flipdim 2/1; 136 rot90 1..2/1; 137 sort 1..3/0..2; "
      "138 unique 1/1..3; 139 union 2/1..3; 140 intersect 2/1..3; 141 setdiff 2/1..3; "
      "142 setxor 2/1..3; 143 ismember 2/1; 144 fix 1/1; 145 floor 1/1; 146 ceil 1/1; "
      "147 round 1/1; 148 exp 1/1; 149 expm1 1/1; 150 log 1/1; 151 log10 1/1; 152 log1p 1/1; "
      "153 log2 1/1; 154 reallog 1/1; 155 sin 1/1; 156 cos 1/1; 157 tan 1/1; 158 sec 1/1; "
      "159 csc 1/1; 160 cot 1/1; 161 sinh 1/1; 162 cosh 1/1; 163 tanh 1/1; 164 sech 1/1; "
      "165 csch 1/1; 166 coth 1/1; 167 asin 1/1; 168 acos 1/1; 169 atan 1/1; 170 asec 1/1; "
      "171 acsc 1/1; 172 acot 1/1; 173 atan2 2/1; 174 asinh 1/1; 175 acosh 1/1; 176 atanh 1/1; "
      "177 asech 1/1; 178 acsch 1/1; 179 acoth 1/1; 180 sinc 1/1; 181 sqrt 1/1; "
      "182 realsqrt 1/1; 183 det 1/1; 184 sum 1..2/1; 185 prod 1..2/1; 186 mean 1..2/1; "
      "187 median 1..2/1; 188 var 1..3/1; 189 std 1..3/1; 190 moment 2..3/1; "
      "191 skewness 1..2/1; 192 kurtosis 1..2/1; 193 cov 1..2/1; 194 cumsum 1..2/1; "
      "195 cumprod 1..2/1; 196 diag 1..2/1; 197 tril 1..2/1; 198 triu 1..2/1; "
      "199 repmat 2..3/1; 200 ndgrid 1..16/1..16; 201 meshgrid 1..2/1..2; 202 trace 1/1; "
      "203 diff 1..3/1; 204 kron 2/1; 205 ischar 1/1; 206 setstr 1/1; 207 char 0..inf/1; "
      "208 double 1/1; 209 single 1/1; 210 int8 1/1; 211 int16 1/1; 212 int32 1/1; "
      "213 uint8 1/1; 214 uint16 1/1; 215 uint32 1/1; 216 int64 1/1; 217 uint64 1/1; "
      "218 isnumeric 1/1; 219 isfloat 1/1; 220 isinteger 1/1; 221 isscalar 1/1; "
      "222 isvector 1/1; 223 iscolumn 1/1; 224 isrow 1/1; 225 ismatrix 1/1; 226 swapbytes 1/1; "
      "227 cast 2/1; 228 typecast 2/1; 229 isletter 1/1; 230 isdefined 1/1; 231 isdigit 1/1; "
      "232 isspace 1/1; 233 upper 1/1; 234 lower 1/1; 235 strcmp 2..3/1; 236 strcmpi 2..3/1; "
      "237 strfind 2/1; 238 strmatch 2..3/1; 239 strrep 3/1; 240 deblank 1/1; 241 strtrim 1/1; "
      "242 strtok 1..2/1..2; 243 plus 2/1; 244 minus 2/1; 245 mtimes 2/1; 246 mrdivide 2/1; "
      "247 mldivide 2/1; 248 times 2/1; 249 rdivide 2/1; 250 ldivide 2/1; 251 rem 2/1; "
      "252 mod 2/1; 253 conv 2..3/1; 254 conv2 2..3/1; 255 deconv 2/1..2; "
      "256 filter 3..5/1..2; 257 addpol 2/1; 258 mpower 2/1; 259 power 2/1; 260 realpow 2/1; "
      "261 inv 1/1; 262 eq 2/1; 263 ne 2/1; 264 same 2/1; 265 unsame 2/1; "
      "266 isequal 1..inf/1; 267 lt 2/1; 268 gt 2/1; 269 le 2/1; 270 ge 2/1; 271 and 2/1; "
      "272 or 2/1; 273 xor 2/1; 274 not 1/1; 275 any 1..2/1; 276 all 1..2/1; "
      "277 min 1..3/1..2; 278 max 1..3/1..2; 279 cross 2..3/1; 280 dot 2..3/1; "
      "281 find 1..3/1..3; 282 nnz 1/1; 283 isempty 1/1; 284 islogical 1/1; 285 logical 1/1; "
      "286 isfinite 1/1; 287 isinf 1/1; 288 isnan 1/1; 289 exist 1..2/1; 290 num2list 1..2/1; "
      "291 num2cell 1..2/1; 292 list2num 1/1; 293 islist 1/1; 294 iscell 1/1; 295 replist 2/1; "
      "296 struct 0..inf/1; 297 structarray 0..inf/1; 298 struct2cell 1/1; "
      "299 cell2struct 2..3/1; 300 isstruct 1/1; 301 isfield 2/1; 302 getfield 2/1; "
      "303 setfield 3/1; 304 rmfield 2/1; 305 fieldnames 1/1; 306 orderfields 1..2/1..2; "
      "307 class 1..inf/1; 308 isobject 1/1; 309 isa 2/1; 310 methods 1/0..1; "
      "311 inferiorto 0..inf/0; 312 superiorto 0..inf/0; 313 eval 1/0..inf; "
      "314 feval 0..inf/0..inf; 315 builtin 0..inf/0..inf; 316 inline 1..inf/1; "
      "317 str2fun 1/1; 319 fun2str 1/1; 336 error 1..inf/0; 337 warning 1..inf/0; "
      "338 rethrow 1/0; 339 lasterr 0/1..2; 340 lasterror 0/1; 344 info 0/1; "
      "345 assert 1..inf/0";
  std::string actual;
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    const CoreBuiltinRecord& r = kCoreBuiltins[i];
    // A record that repeats the opcode just before it is a second name and not an entry of its
    // own. Looking back one record is enough because the two names stand next to each other; i > 0
    // keeps the first record from reading index -1.
    if (i > 0 && r.opcode == kCoreBuiltins[i - 1].opcode) {
      // A second name of the same opcode, with the same counts.
      EXPECT_EQ(r.inputSpec, kCoreBuiltins[i - 1].inputSpec);
      EXPECT_EQ(r.outputSpec, kCoreBuiltins[i - 1].outputSpec);
      // The last space in the text so far lies between the name and the counts of the latest
      // entry, as FormatSpec writes no spaces. Inserting there turns "3 i 0/1" into "3 i/j 0/1"
      // and leaves the counts in place.
      actual.insert(actual.rfind(' '), std::string("/") + r.name);
      continue;
    }
    if (!actual.empty()) actual += "; ";
    // The named argument flag is taken off the inputs first, because FormatSpec prints a spec that
    // is not a range as a whole number, and a flag left in would inflate it. The flag has its own
    // test below, so in this list the inputs of struct and sprintf look alike.
    actual += std::to_string(r.opcode) + " " + r.name + " " +
              FormatSpec(r.inputSpec & ~kSpecNamedArgs) + "/" + FormatSpec(r.outputSpec);
  }
  EXPECT_EQ(actual, expected);
}

// Fixes the sizes and two facts that the other tests build on: descriptor i describes opcode i,
// and the core table ends in a terminator. 347 descriptors cover 0 to 346; the 269 core records
// are 265 distinct opcodes, 3 second names and the terminator.
TEST(OpcodeTable, TableSizesAndTerminator) {
  EXPECT_EQ(kOpcodeDescriptors.size(), 347u);
  EXPECT_EQ(kCoreBuiltins.size(), 269u);
  // This lets the other tests write kOpcodeDescriptors[opcode] without a search; a row out of
  // place would make them check the wrong instruction.
  for (int i = 0; i < kOpcodeCount; ++i) EXPECT_EQ(kOpcodeDescriptors[i].opcode, i);
  // kCoreBuiltinCount leaves the terminator out, so used as an index it lands on the terminator
  // itself. Loops that stop below the count do not meet it.
  const CoreBuiltinRecord& end = kCoreBuiltins[kCoreBuiltinCount];
  EXPECT_EQ(end.opcode, -1);
  EXPECT_EQ(end.name[0], '\0');
  // This loop goes over the whole array, so the terminator's zero field is checked as well.
  for (const CoreBuiltinRecord& r : kCoreBuiltins) EXPECT_EQ(r.zero, 0);
}

TEST(OpcodeTable, ThreeOpcodesHaveTwoNamesAndTheFirstIsShown) {
  std::set<int> named;
  std::vector<int> twice;
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    // insert reports in second whether the opcode was new. A repeat goes into twice, so a third
    // name for opcode 3 would put 3 in there two times and fail the check against {3, 6, 7}.
    if (!named.insert(kCoreBuiltins[i].opcode).second) twice.push_back(kCoreBuiltins[i].opcode);
  }
  EXPECT_EQ(named.size(), 265u);
  EXPECT_EQ(twice, (std::vector<int>{3, 6, 7}));
  // Lookup by opcode has to return the earlier of the two records, as that is the name shown: i
  // and not j, inf and not Inf, nan and not NaN. Swapping the two in the table would change the
  // result.
  EXPECT_STREQ(FindCoreRecordByOpcode(3)->name, "i");
  EXPECT_STREQ(FindCoreRecordByOpcode(6)->name, "inf");
  EXPECT_STREQ(FindCoreRecordByOpcode(7)->name, "nan");
  // Exactly the core built-in opcodes have names.
  EXPECT_EQ(named, Expand({{3, 12},
                           {42, 62},
                           {64, 66},
                           {70, 89},
                           {91, 91},
                           {93, 93},
                           {95, 95},
                           {118, 317},
                           {319, 319},
                           {336, 340},
                           {344, 345}}));
}

// Collects the opcodes that hold kNotPlainEffect and compares whole sets, so an opcode too many
// fails as well as one missing. Besides language instructions, the ranges take in seven core
// built-ins: clear (91), error, warning, rethrow, lasterr and lasterror (336 to 340), and assert
// (345). info at 344 has a plain effect, which is why the last two ranges are split.
TEST(OpcodeTable, StackEffectMinusTwoExactlyWhereStated) {
  const std::set<int> expected = Expand(
      {{13, 38}, {41, 41}, {90, 92}, {94, 94}, {96, 102}, {104, 117}, {320, 343}, {345, 346}});
  std::set<int> actual;
  for (const OpcodeDescriptor& d : kOpcodeDescriptors) {
    if (d.stackEffect == kNotPlainEffect)
      actual.insert(d.opcode);
    else {
      // Values other than the marker must fit one byte, as they hold two hexadecimal digits, one
      // for inputs and one for outputs; -1 or 256 would fail here.
      EXPECT_GE(d.stackEffect, 0) << d.opcode;
      EXPECT_LE(d.stackEffect, 255) << d.opcode;
    }
  }
  EXPECT_EQ(actual, expected);
}

// The ranges list the opcodes not marked free of side effects. The numbers left out between them
// matter too: 47 (sscanf) and 52 (sread) must carry the flag, while fscanf at 48 and fread at 51
// must not. In the same way 327 (prepareRange) has the flag and its neighbours 326 and 328 do not.
// rand, randn and randi, at 83 to 85, are listed as well.
TEST(OpcodeTable, SideEffectFlagClearExactlyWhereStated) {
  const std::set<int> expected = Expand({{37, 38},
                                         {42, 42},
                                         {44, 46},
                                         {48, 51},
                                         {53, 53},
                                         {56, 62},
                                         {83, 85},
                                         {90, 91},
                                         {94, 94},
                                         {96, 101},
                                         {116, 117},
                                         {311, 315},
                                         {317, 318},
                                         {320, 326},
                                         {328, 338},
                                         {342, 342},
                                         {346, 346}});
  std::set<int> actual;
  for (const OpcodeDescriptor& d : kOpcodeDescriptors) {
    // Bits other than kSideEffectFree must be zero, so adding a flag means changing this check
    // with it.
    EXPECT_EQ(d.flags & ~kSideEffectFree, 0) << d.opcode;
    if ((d.flags & kSideEffectFree) == 0) actual.insert(d.opcode);
  }
  EXPECT_EQ(actual, expected);
}

// Effects the instruction list leaves to the semantics of each instruction.
TEST(OpcodeTable, DerivedStackEffects) {
  // An effect is read as two hexadecimal digits, values taken and then values left. 0x21 takes two
  // and leaves one; 0x10 takes one and leaves none. F stands for a number that varies: 0xF1 takes
  // n values and leaves one, 0x0F takes none and leaves a counted number of copies. The eleven
  // rows are the language opcodes that are not in the kNotPlainEffect set.
  struct Case {
    int opcode;
    int effect;
    const char* why;
  };
  const Case cases[] = {
      {kOpNop, 0x00, "does nothing"},
      {kOpPushZero, 0x01, "pushes 0"},
      {kOpPushOne, 0x01, "pushes 1"},
      {kOpPop, 0x10, "drops the top value"},
      {kOpCopyValues, 0x0F, "pushes copies counted by its first operand"},
      {kOpPushEmpty, 0x01, "pushes []"},
      {kOpConcatExpanded, 0xF1, "n values to one brace literal"},
      {kOpAppendToList, 0x21, "a list and a value to one list"},
      {kOpBuildList, 0xF1, "n values to one list"},
      {kOpGetFieldDynamic, 0x21, "a value and a field name to the field"},
      {kOpMakeFunctionRef, 0x11, "a name to a function reference"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kOpcodeDescriptors[c.opcode].stackEffect, c.effect) << c.opcode << ": " << c.why;
  }
}

// Operand layouts of the language instructions, as the interpreter reads them.
TEST(OpcodeTable, LanguageOperandLayouts) {
  // The kind says how the operand data is laid out and the count how many operands of that kind
  // there are, so pushDouble and pushInt64Wide both have a count of 1. The kind need not follow
  // the opcode's name: pushSingle (17) holds a kOperandDouble, and pushInt32Wide and
  // pushUint32Wide share kOperandInt32, leaving the sign to the opcode. pushInt64 (27) carries one
  // word where pushInt64Wide (29) carries a kOperandInt64.
  struct Case {
    int opcode;
    int kind;
    int count;
  };
  // Runs of like instructions appear by some of their members: 19 and 24 for pushInt8 to
  // pushUint32, 320 and 326 for the jumps and loop steps between them. A layout change to 21 or
  // 323 needs a row of its own to be seen here.
  const Case cases[] = {
      {0, kOperandNone, 0},    {1, kOperandNone, 0},    {2, kOperandNone, 0},
      {13, kOperandWords, 1},  {14, kOperandWords, 1},  {15, kOperandDouble, 1},
      {16, kOperandDouble, 1}, {17, kOperandDouble, 1}, {18, kOperandDouble, 1},
      {19, kOperandWords, 1},  {24, kOperandWords, 1},  {25, kOperandInt32, 1},
      {26, kOperandInt32, 1},  {27, kOperandWords, 1},  {28, kOperandWords, 1},
      {29, kOperandInt64, 1},  {30, kOperandInt64, 1},  {31, kOperandWords, 3},
      {32, kOperandText8, 1},  {33, kOperandText16, 1}, {34, kOperandBytes, 1},
      {35, kOperandNone, 0},   {36, kOperandWords, 1},  {37, kOperandText8, 1},
      {38, kOperandText16, 1}, {39, kOperandNone, 0},   {40, kOperandWords, 2},
      {41, kOperandWords, 2},  {63, kOperandNone, 0},   {67, kOperandWords, 1},
      {68, kOperandNone, 0},   {69, kOperandWords, 1},  {90, kOperandWords, 2},
      {92, kOperandWords, 1},  {94, kOperandWords, 1},  {96, kOperandWords, 1},
      {101, kOperandWords, 1}, {102, kOperandWords, 1}, {103, kOperandNone, 0},
      {104, kOperandWords, 3}, {105, kOperandWords, 2}, {106, kOperandWords, 3},
      {107, kOperandWords, 2}, {108, kOperandWords, 3}, {111, kOperandWords, 3},
      {112, kOperandWords, 1}, {113, kOperandWords, 1}, {114, kOperandNone, 0},
      {115, kOperandWords, 3}, {116, kOperandNone, 0},  {117, kOperandWords, 2},
      {318, kOperandWords, 1}, {320, kOperandWords, 1}, {326, kOperandWords, 1},
      {327, kOperandWords, 1}, {328, kOperandNone, 0},  {329, kOperandWords, 1},
      {330, kOperandWords, 1}, {331, kOperandWords, 3}, {332, kOperandWords, 3},
      {333, kOperandWords, 2}, {334, kOperandNone, 0},  {335, kOperandNone, 0},
      {341, kOperandNone, 0},  {342, kOperandWords, 2}, {343, kOperandWords, 2},
      {346, kOperandNone, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kOpcodeDescriptors[c.opcode].operandKind, c.kind) << c.opcode;
    EXPECT_EQ(kOpcodeDescriptors[c.opcode].operandCount, c.count) << c.opcode;
  }
}

// A core built-in carries one operand word per range count (the actual
// nargin before the actual nargout); isdefined carries its slot instead.
TEST(OpcodeTable, CoreOperandsAreTheRangeCounts) {
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    const CoreBuiltinRecord& r = kCoreBuiltins[i];
    // The two names of one opcode lead to the same descriptor, which works because
    // CoreRecordsArePinnedInOrder holds their counts equal.
    const OpcodeDescriptor& d = kOpcodeDescriptors[r.opcode];
    // Adds one for a range on the input side and one for a range on the output side. fprintf,
    // 0..inf/0..1, needs two words; disp, 0..inf/0, needs one; plus, 2/1, needs none, because its
    // fixed counts are already in the record.
    int ranges = IsRangeSpec(r.inputSpec) + IsRangeSpec(r.outputSpec);
    // isdefined is 1/1, so the range rule gives 0, yet it has one word for the slot. Without the
    // exception its record would fail.
    int expected = r.opcode == kOpIsdefined ? 1 : ranges;
    EXPECT_EQ(d.operandCount, expected) << r.name;
    EXPECT_EQ(d.operandKind, expected > 0 ? kOperandWords : kOperandNone) << r.name;
  }
}

// The flag belongs to input specs; output specs must have it clear. Names are gathered in a set,
// so the order of the table plays no part, and a built-in that starts or stops accepting named
// arguments fails the comparison.
TEST(OpcodeTable, NamedArgumentsOnlyForDispRatStructAndStructarray) {
  std::set<std::string> named;
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    EXPECT_EQ(kCoreBuiltins[i].outputSpec & kSpecNamedArgs, 0u);
    if (AcceptsNamedArgs(kCoreBuiltins[i].inputSpec)) named.insert(kCoreBuiltins[i].name);
  }
  EXPECT_EQ(named, (std::set<std::string>{"disp", "rat", "struct", "structarray"}));
  // 0xFF80 is 0xBF80, the spec for 0..inf pinned in CountSpecs, with bit 14 added: the named
  // argument flag sits above the two seven-bit fields and below the range bit 15.
  EXPECT_EQ(FindCoreRecordByName("disp", 4)->inputSpec, 0xFF80u);
}

TEST(OpcodeTable, CountSpecs) {
  // A plain number accepts just itself: 2 takes 2 and refuses 1. A range includes its upper end,
  // so 1..3 takes 3 and refuses 0 and 4. kSpecNoLimit is stored as 127 but is not a bound of 127,
  // as the row with 1000 shows; a real maximum such as 16 refuses 17.
  struct Case {
    uint32_t spec;
    int n;
    bool accepted;
  };
  const Case cases[] = {
      {2, 2, true},
      {2, 1, false},
      {CountRange(1, 3), 0, false},
      {CountRange(1, 3), 3, true},
      {CountRange(1, 3), 4, false},
      {CountRange(0, kSpecNoLimit), 1000, true},
      {CountRange(0, 16), 17, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpecAccepts(c.spec, c.n), c.accepted) << c.spec << " " << c.n;
  // The encoded values are pinned too. Bit 15 marks a range, the maximum is shifted left by 7 and
  // the minimum is in the low bits: 0x8000 + 0x3F80 (127 << 7) + 0 = 0xBF80, and 0x8000 + 0x0800
  // (16 << 7) + 1 = 0x8801. As 127 is taken by the no-limit mark, the largest real maximum is 126.
  EXPECT_EQ(CountRange(0, kSpecNoLimit), 0xBF80u);
  EXPECT_EQ(CountRange(1, 16), 0x8801u);
}

// Lookup by name goes by the length it is given and not by a terminator: "plusminus" with length 4
// finds plus, so a name can be looked up inside longer text. The whole name has to match, so plu
// and pluss both fail, and case counts, so Plus fails while Inf and NaN are found through records
// of their own. j leads to opcode 3, as i does.
TEST(OpcodeTable, FindCoreRecord) {
  struct Case {
    const char* name;
    int length;
    int opcode;  // -1: not found
  };
  // The longest core names, such as goldenratio and structarray, have 11 characters; the row with
  // 12 goes one beyond that and has to come back as not found.
  const Case cases[] = {
      {"j", 1, 3},
      {"Inf", 3, 6},
      {"NaN", 3, 7},
      {"plus", 4, 243},
      {"goldenratio", 11, 5},
      {"structarray", 11, 297},
      {"plu", 3, -1},
      {"pluss", 5, -1},
      {"Plus", 4, -1},
      {"plusminus", 4, 243},
      {"", 0, -1},
      {"abcdefghijkl", 12, -1},
  };
  for (const Case& c : cases) {
    const CoreBuiltinRecord* r = FindCoreRecordByName(c.name, c.length);
    EXPECT_EQ(r == nullptr ? -1 : r->opcode, c.opcode) << c.name;
  }
  // The terminator's opcode is -1, and still no record comes back: it must not be handed out as an
  // instruction. kOpcodeCount is one past the last opcode, 346, and kOpJump is a valid opcode
  // without a core name.
  EXPECT_EQ(FindCoreRecordByOpcode(-1), nullptr);
  EXPECT_EQ(FindCoreRecordByOpcode(kOpcodeCount), nullptr);
  EXPECT_EQ(FindCoreRecordByOpcode(kOpJump), nullptr);
  EXPECT_STREQ(FindCoreRecordByOpcode(kOpAssert)->name, "assert");
  // Numbers just outside the table on both sides give null. Language instructions do have a
  // descriptor, so kOpEndTask, the last opcode, is found here though it has no core record.
  EXPECT_EQ(FindOpcodeDescriptor(-1), nullptr);
  EXPECT_EQ(FindOpcodeDescriptor(kOpcodeCount), nullptr);
  EXPECT_EQ(FindOpcodeDescriptor(kOpEndTask)->opcode, kOpEndTask);
}

}  // namespace
}  // namespace qel

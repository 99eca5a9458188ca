// The opcode and core built-in tables. Saved images and compiled code hold
// these numbers; a test pins them.
#include "engine/interp/opcode_table.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/code_inspect.h"
#include "engine/value/table_checks.h"

namespace qel {
namespace {

// Maps the engine's built-in functions between opcodes, names and argument counts, using one
// constant table of records sorted by opcode. At compile time a second array is derived from it,
// giving the first record of an opcode, and a group of static assertions stops the build when the
// order, the names or the end record break the rules the lookups rely on. At run time there are
// two ways in: by opcode, a bounds check and one array read; by name, a binary search over record
// positions sorted on first use. Both return pointers into the constant table, or null when
// nothing matches.
constexpr uint32_t kAny = kSpecNoLimit;
// Builds an input spec that carries the kSpecNamedArgs flag besides its count range, so one word
// holds both. The row for rat uses NamedRange(1, 2): one or two inputs, with the flag set. Passing
// kAny as the maximum, as disp and struct do, leaves the count without an upper limit.
constexpr uint32_t NamedRange(uint32_t minimum, uint32_t maximum) {
  return kSpecNamedArgs | CountRange(minimum, maximum);
}

}  // namespace

// {opcode, 0, input spec, output spec, name}, in opcode order; the first of
// two names of one opcode is the one shown for it.
constexpr std::array<CoreBuiltinRecord, kCoreBuiltinCount + 1> kCoreBuiltins = {{
    {kOpImagUnit, 0, 0, 1, "i"},
    {kOpImagUnit, 0, 0, 1, "j"},
    {kOpPi, 0, 0, 1, "pi"},
    {kOpGoldenRatio, 0, 0, 1, "goldenratio"},
    {kOpInf, 0, CountRange(0, 17), 1, "inf"},
    {kOpInf, 0, CountRange(0, 17), 1, "Inf"},
    {kOpNan, 0, CountRange(0, 17), 1, "nan"},
    {kOpNan, 0, CountRange(0, 17), 1, "NaN"},
    {kOpRealmin, 0, CountRange(0, 17), 1, "realmin"},
    {kOpRealmax, 0, CountRange(0, 17), 1, "realmax"},
    {kOpEps, 0, CountRange(0, 1), 1, "eps"},
    {kOpTrue, 0, CountRange(0, 16), 1, "true"},
    {kOpFalse, 0, CountRange(0, 16), 1, "false"},
    {kOpDisp, 0, NamedRange(0, kAny), 0, "disp"},
    {kOpRat, 0, NamedRange(1, 2), CountRange(0, kAny), "rat"},
    {kOpFormat, 0, CountRange(0, 2), 0, "format"},
    {kOpSprintf, 0, CountRange(0, kAny), 1, "sprintf"},
    {kOpFprintf, 0, CountRange(0, kAny), CountRange(0, 1), "fprintf"},
    {kOpSscanf, 0, 2, CountRange(1, 3), "sscanf"},
    {kOpFscanf, 0, CountRange(1, 2), CountRange(1, 3), "fscanf"},
    {kOpFgetl, 0, CountRange(1, 2), 1, "fgetl"},
    {kOpFgets, 0, CountRange(1, 2), 1, "fgets"},
    {kOpFread, 0, CountRange(1, 3), CountRange(0, 2), "fread"},
    {kOpSread, 0, CountRange(1, 3), CountRange(0, 2), "sread"},
    {kOpFwrite, 0, CountRange(2, 3), 1, "fwrite"},
    {kOpSwrite, 0, CountRange(1, 2), 1, "swrite"},
    {kOpBwrite, 0, CountRange(1, 2), 1, "bwrite"},
    {kOpFclose, 0, 1, 0, "fclose"},
    {kOpRedirect, 0, CountRange(0, 3), CountRange(0, 1), "redirect"},
    {kOpFflush, 0, 1, 0, "fflush"},
    {kOpFseek, 0, CountRange(2, 3), CountRange(0, 1), "fseek"},
    {kOpFtell, 0, 1, 1, "ftell"},
    {kOpFeof, 0, 1, 1, "feof"},
    {kOpClc, 0, CountRange(0, 1), 0, "clc"},
    {kOpHorzcat, 0, CountRange(0, kAny), 1, "horzcat"},
    {kOpVertcat, 0, CountRange(0, kAny), 1, "vertcat"},
    {kOpCat, 0, CountRange(1, kAny), 1, "cat"},
    {kOpJoin, 0, CountRange(0, kAny), 1, "join"},
    {kOpCell, 0, CountRange(1, 16), 1, "cell"},
    {kOpNdims, 0, 1, 1, "ndims"},
    {kOpSize, 0, CountRange(1, 2), CountRange(1, 16), "size"},
    {kOpLength, 0, 1, 1, "length"},
    {kOpNumel, 0, 1, 1, "numel"},
    {kOpReshape, 0, CountRange(1, 17), 1, "reshape"},
    {kOpSqueeze, 0, 1, 1, "squeeze"},
    {kOpPermute, 0, 2, 1, "permute"},
    {kOpIpermute, 0, 2, 1, "ipermute"},
    {kOpZeros, 0, CountRange(1, 16), 1, "zeros"},
    {kOpOnes, 0, CountRange(1, 16), 1, "ones"},
    {kOpEye, 0, CountRange(1, 3), 1, "eye"},
    {kOpRand, 0, CountRange(0, 16), 1, "rand"},
    {kOpRandn, 0, CountRange(0, 16), 1, "randn"},
    {kOpRandi, 0, CountRange(1, 16), 1, "randi"},
    {kOpMagic, 0, 1, 1, "magic"},
    {kOpColon, 0, CountRange(2, 3), 1, "colon"},
    {kOpSub2ind, 0, CountRange(0, kAny), 1, "sub2ind"},
    {kOpInd2sub, 0, 2, CountRange(1, 16), "ind2sub"},
    {kOpClear, 0, CountRange(0, kAny), 0, "clear"},
    {kOpSubsref, 0, 2, 1, "subsref"},
    {kOpSubsasgn, 0, 3, 1, "subsasgn"},
    {kOpNargin, 0, CountRange(0, 1), 1, "nargin"},
    {kOpNargout, 0, CountRange(0, 1), 1, "nargout"},
    {kOpDeal, 0, CountRange(0, kAny), CountRange(0, kAny), "deal"},
    {kOpVariables, 0, 0, 1, "variables"},
    {kOpUplus, 0, 1, 1, "uplus"},
    {kOpUminus, 0, 1, 1, "uminus"},
    {kOpConj, 0, 1, 1, "conj"},
    {kOpComplex, 0, 2, 1, "complex"},
    {kOpReal, 0, 1, 1, "real"},
    {kOpImag, 0, 1, 1, "imag"},
    {kOpAbs, 0, 1, 1, "abs"},
    {kOpAngle, 0, 1, 1, "angle"},
    {kOpSign, 0, 1, 1, "sign"},
    {kOpCtranspose, 0, 1, 1, "ctranspose"},
    {kOpTranspose, 0, 1, 1, "transpose"},
    {kOpFliplr, 0, 1, 1, "fliplr"},
    {kOpFlipud, 0, 1, 1, "flipud"},
    {kOpFlipdim, 0, 2, 1, "flipdim"},
    {kOpRot90, 0, CountRange(1, 2), 1, "rot90"},
    {kOpSort, 0, CountRange(1, 3), CountRange(0, 2), "sort"},
    {kOpUnique, 0, 1, CountRange(1, 3), "unique"},
    {kOpUnion, 0, 2, CountRange(1, 3), "union"},
    {kOpIntersect, 0, 2, CountRange(1, 3), "intersect"},
    {kOpSetdiff, 0, 2, CountRange(1, 3), "setdiff"},
    {kOpSetxor, 0, 2, CountRange(1, 3), "setxor"},
    {kOpIsmember, 0, 2, 1, "ismember"},
    {kOpFix, 0, 1, 1, "fix"},
    {kOpFloor, 0, 1, 1, "floor"},
    {kOpCeil, 0, 1, 1, "ceil"},
    {kOpRound, 0, 1, 1, "round"},
    {kOpExp, 0, 1, 1, "exp"},
    {kOpExpm1, 0, 1, 1, "expm1"},
    {kOpLog, 0, 1, 1, "log"},
    {kOpLog10, 0, 1, 1, "log10"},
    {kOpLog1p, 0, 1, 1, "log1p"},
    {kOpLog2, 0, 1, 1, "log2"},
    {kOpReallog, 0, 1, 1, "reallog"},
    {kOpSin, 0, 1, 1, "sin"},
    {kOpCos, 0, 1, 1, "cos"},
    {kOpTan, 0, 1, 1, "tan"},
    {kOpSec, 0, 1, 1, "sec"},
    {kOpCsc, 0, 1, 1, "csc"},
    {kOpCot, 0, 1, 1, "cot"},
    {kOpSinh, 0, 1, 1, "sinh"},
    {kOpCosh, 0, 1, 1, "cosh"},
    {kOpTanh, 0, 1, 1, "tanh"},
    {kOpSech, 0, 1, 1, "sech"},
    {kOpCsch, 0, 1, 1, "csch"},
    {kOpCoth, 0, 1, 1, "coth"},
    {kOpAsin, 0, 1, 1, "asin"},
    {kOpAcos, 0, 1, 1, "acos"},
    {kOpAtan, 0, 1, 1, "atan"},
    {kOpAsec, 0, 1, 1, "asec"},
    {kOpAcsc, 0, 1, 1, "acsc"},
    {kOpAcot, 0, 1, 1, "acot"},
    {kOpAtan2, 0, 2, 1, "atan2"},
    {kOpAsinh, 0, 1, 1, "asinh"},
    {kOpAcosh, 0, 1, 1, "acosh"},
    {kOpAtanh, 0, 1, 1, "atanh"},
    {kOpAsech, 0, 1, 1, "asech"},
    {kOpAcsch, 0, 1, 1, "acsch"},
    {kOpAcoth, 0, 1, 1, "acoth"},
    {kOpSinc, 0, 1, 1, "sinc"},
    {kOpSqrt, 0, 1, 1, "sqrt"},
    {kOpRealsqrt, 0, 1, 1, "realsqrt"},
    {kOpDet, 0, 1, 1, "det"},
    {kOpSum, 0, CountRange(1, 2), 1, "sum"},
    {kOpProd, 0, CountRange(1, 2), 1, "prod"},
    {kOpMean, 0, CountRange(1, 2), 1, "mean"},
    {kOpMedian, 0, CountRange(1, 2), 1, "median"},
    {kOpVar, 0, CountRange(1, 3), 1, "var"},
    {kOpStd, 0, CountRange(1, 3), 1, "std"},
    {kOpMoment, 0, CountRange(2, 3), 1, "moment"},
    {kOpSkewness, 0, CountRange(1, 2), 1, "skewness"},
    {kOpKurtosis, 0, CountRange(1, 2), 1, "kurtosis"},
    {kOpCov, 0, CountRange(1, 2), 1, "cov"},
    {kOpCumsum, 0, CountRange(1, 2), 1, "cumsum"},
    {kOpCumprod, 0, CountRange(1, 2), 1, "cumprod"},
    {kOpDiag, 0, CountRange(1, 2), 1, "diag"},
    {kOpTril, 0, CountRange(1, 2), 1, "tril"},
    {kOpTriu, 0, CountRange(1, 2), 1, "triu"},
    {kOpRepmat, 0, CountRange(2, 3), 1, "repmat"},
    {kOpNdgrid, 0, CountRange(1, 16), CountRange(1, 16), "ndgrid"},
    {kOpMeshgrid, 0, CountRange(1, 2), CountRange(1, 2), "meshgrid"},
    {kOpTrace, 0, 1, 1, "trace"},
    {kOpDiff, 0, CountRange(1, 3), 1, "diff"},
    {kOpKron, 0, 2, 1, "kron"},
    {kOpIschar, 0, 1, 1, "ischar"},
    {kOpSetstr, 0, 1, 1, "setstr"},
    {kOpChar, 0, CountRange(0, kAny), 1, "char"},
    {kOpDouble, 0, 1, 1, "double"},
    {kOpSingle, 0, 1, 1, "single"},
    {kOpInt8, 0, 1, 1, "int8"},
    {kOpInt16, 0, 1, 1, "int16"},
    {kOpInt32, 0, 1, 1, "int32"},
    {kOpUint8, 0, 1, 1, "uint8"},
    {kOpUint16, 0, 1, 1, "uint16"},
    {kOpUint32, 0, 1, 1, "uint32"},
    {kOpInt64, 0, 1, 1, "int64"},
    {kOpUint64, 0, 1, 1, "uint64"},
    {kOpIsnumeric, 0, 1, 1, "isnumeric"},
    {kOpIsfloat, 0, 1, 1, "isfloat"},
    {kOpIsinteger, 0, 1, 1, "isinteger"},
    {kOpIsscalar, 0, 1, 1, "isscalar"},
    {kOpIsvector, 0, 1, 1, "isvector"},
    {kOpIscolumn, 0, 1, 1, "iscolumn"},
    {kOpIsrow, 0, 1, 1, "isrow"},
    {kOpIsmatrix, 0, 1, 1, "ismatrix"},
    {kOpSwapbytes, 0, 1, 1, "swapbytes"},
    {kOpCast, 0, 2, 1, "cast"},
    {kOpTypecast, 0, 2, 1, "typecast"},
    {kOpIsletter, 0, 1, 1, "isletter"},
    {kOpIsdefined, 0, 1, 1, "isdefined"},
    {kOpIsdigit, 0, 1, 1, "isdigit"},
    {kOpIsspace, 0, 1, 1, "isspace"},
    {kOpUpper, 0, 1, 1, "upper"},
    {kOpLower, 0, 1, 1, "lower"},
    {kOpStrcmp, 0, CountRange(2, 3), 1, "strcmp"},
    {kOpStrcmpi, 0, CountRange(2, 3), 1, "strcmpi"},
    {kOpStrfind, 0, 2, 1, "strfind"},
    {kOpStrmatch, 0, CountRange(2, 3), 1, "strmatch"},
    {kOpStrrep, 0, 3, 1, "strrep"},
    {kOpDeblank, 0, 1, 1, "deblank"},
    {kOpStrtrim, 0, 1, 1, "strtrim"},
    {kOpStrtok, 0, CountRange(1, 2), CountRange(1, 2), "strtok"},
    {kOpPlus, 0, 2, 1, "plus"},
    {kOpMinus, 0, 2, 1, "minus"},
    {kOpMtimes, 0, 2, 1, "mtimes"},
    {kOpMrdivide, 0, 2, 1, "mrdivide"},
    {kOpMldivide, 0, 2, 1, "mldivide"},
    {kOpTimes, 0, 2, 1, "times"},
    {kOpRdivide, 0, 2, 1, "rdivide"},
    {kOpLdivide, 0, 2, 1, "ldivide"},
    {kOpRem, 0, 2, 1, "rem"},
    {kOpMod, 0, 2, 1, "mod"},
    {kOpConv, 0, CountRange(2, 3), 1, "conv"},
    {kOpConv2, 0, CountRange(2, 3), 1, "conv2"},
    {kOpDeconv, 0, 2, CountRange(1, 2), "deconv"},
    {kOpFilter, 0, CountRange(3, 5), CountRange(1, 2), "filter"},
    {kOpAddpol, 0, 2, 1, "addpol"},
    {kOpMpower, 0, 2, 1, "mpower"},
    {kOpPower, 0, 2, 1, "power"},
    {kOpRealpow, 0, 2, 1, "realpow"},
    {kOpInv, 0, 1, 1, "inv"},
    {kOpEq, 0, 2, 1, "eq"},
    {kOpNe, 0, 2, 1, "ne"},
    {kOpSame, 0, 2, 1, "same"},
    {kOpUnsame, 0, 2, 1, "unsame"},
    {kOpIsequal, 0, CountRange(1, kAny), 1, "isequal"},
    {kOpLt, 0, 2, 1, "lt"},
    {kOpGt, 0, 2, 1, "gt"},
    {kOpLe, 0, 2, 1, "le"},
    {kOpGe, 0, 2, 1, "ge"},
    {kOpAnd, 0, 2, 1, "and"},
    {kOpOr, 0, 2, 1, "or"},
    {kOpXor, 0, 2, 1, "xor"},
    {kOpNot, 0, 1, 1, "not"},
    {kOpAny, 0, CountRange(1, 2), 1, "any"},
    {kOpAll, 0, CountRange(1, 2), 1, "all"},
    {kOpMin, 0, CountRange(1, 3), CountRange(1, 2), "min"},
    {kOpMax, 0, CountRange(1, 3), CountRange(1, 2), "max"},
    {kOpCross, 0, CountRange(2, 3), 1, "cross"},
    {kOpDot, 0, CountRange(2, 3), 1, "dot"},
    {kOpFind, 0, CountRange(1, 3), CountRange(1, 3), "find"},
    {kOpNnz, 0, 1, 1, "nnz"},
    {kOpIsempty, 0, 1, 1, "isempty"},
    {kOpIslogical, 0, 1, 1, "islogical"},
    {kOpLogical, 0, 1, 1, "logical"},
    {kOpIsfinite, 0, 1, 1, "isfinite"},
    {kOpIsinf, 0, 1, 1, "isinf"},
    {kOpIsnan, 0, 1, 1, "isnan"},
    {kOpExist, 0, CountRange(1, 2), 1, "exist"},
    {kOpNum2list, 0, CountRange(1, 2), 1, "num2list"},
    {kOpNum2cell, 0, CountRange(1, 2), 1, "num2cell"},
    {kOpList2num, 0, 1, 1, "list2num"},
    {kOpIslist, 0, 1, 1, "islist"},
    {kOpIscell, 0, 1, 1, "iscell"},
    {kOpReplist, 0, 2, 1, "replist"},
    {kOpStruct, 0, NamedRange(0, kAny), 1, "struct"},
    {kOpStructarray, 0, NamedRange(0, kAny), 1, "structarray"},
    {kOpStruct2cell, 0, 1, 1, "struct2cell"},
    {kOpCell2struct, 0, CountRange(2, 3), 1, "cell2struct"},
    {kOpIsstruct, 0, 1, 1, "isstruct"},
    {kOpIsfield, 0, 2, 1, "isfield"},
    {kOpGetfield, 0, 2, 1, "getfield"},
    {kOpSetfield, 0, 3, 1, "setfield"},
    {kOpRmfield, 0, 2, 1, "rmfield"},
    {kOpFieldnames, 0, 1, 1, "fieldnames"},
    {kOpOrderfields, 0, CountRange(1, 2), CountRange(1, 2), "orderfields"},
    {kOpClass, 0, CountRange(1, kAny), 1, "class"},
    {kOpIsobject, 0, 1, 1, "isobject"},
    {kOpIsa, 0, 2, 1, "isa"},
    {kOpMethods, 0, 1, CountRange(0, 1), "methods"},
    {kOpInferiorto, 0, CountRange(0, kAny), 0, "inferiorto"},
    {kOpSuperiorto, 0, CountRange(0, kAny), 0, "superiorto"},
    {kOpEval, 0, 1, CountRange(0, kAny), "eval"},
    {kOpFeval, 0, CountRange(0, kAny), CountRange(0, kAny), "feval"},
    {kOpBuiltin, 0, CountRange(0, kAny), CountRange(0, kAny), "builtin"},
    {kOpInline, 0, CountRange(1, kAny), 1, "inline"},
    {kOpStr2fun, 0, 1, 1, "str2fun"},
    {kOpFun2str, 0, 1, 1, "fun2str"},
    {kOpError, 0, CountRange(1, kAny), 0, "error"},
    {kOpWarning, 0, CountRange(1, kAny), 0, "warning"},
    {kOpRethrow, 0, 1, 0, "rethrow"},
    {kOpLasterr, 0, 0, CountRange(1, 2), "lasterr"},
    {kOpLasterror, 0, 0, 1, "lasterror"},
    {kOpInfo, 0, 0, 1, "info"},
    {kOpAssert, 0, CountRange(1, kAny), 0, "assert"},
    {-1, 0, 0, 0, ""},
}};

namespace {

// Compares two name fields that may lack a NUL when they fill their whole width. The loop is
// bounded by kCoreNameSize and by the end of a; a shorter b ends it too, because its NUL differs
// from the character in a, so neither field is read past its end. The comparison is
// case-sensitive.
constexpr bool SameName(const char* a, const char* b) {
  int i = 0;
  for (; i < kCoreNameSize && a[i] != '\0'; ++i) {
    if (a[i] != b[i]) return false;
  }
  // Reaching the full width means that every byte matched, and b[i] must not be read then, as it
  // would lie outside the field. Otherwise a has ended and b must end at the same place: "min"
  // against "minus" stops at i = 3, where b holds 'u', and gives false.
  return i == kCoreNameSize || b[i] == '\0';
}

// Records stand in opcode order, and the two names of one opcode are
// neighbours, so the first record of an opcode is its shown name.
constexpr bool CoreRecordsOrdered() {
  // Starts at 1 because a record is compared with the one before it, and stops before the end
  // record, whose opcode of -1 would otherwise count as a step backwards.
  for (int i = 1; i < kCoreBuiltinCount; ++i) {
    // Only a decrease fails. Equal neighbours are allowed, since "i" and "j" share kOpImagUnit and
    // "inf" and "Inf" share kOpInf.
    if (kCoreBuiltins[i].opcode < kCoreBuiltins[i - 1].opcode) return false;
  }
  return true;
}

// A core name as text: it fills its field without a NUL when it is that long.
constexpr std::string_view CoreName(const CoreBuiltinRecord& r) {
  // The width test comes before the character test in the loop below, so a name that fills its
  // field ends the count without a read beyond the array.
  size_t n = 0;
  while (n < kCoreNameSize && r.name[n] != '\0') ++n;
  // The view points into the record and copies nothing, so it is valid only as long as the record.
  // The table's records have static storage, which makes this hold for the whole run.
  return std::string_view(r.name, n);
}

// Checks the contents of the table besides its order: filled names, a zero second field, no name
// used twice, and a proper end record. Unique names matter to the name lookup, which returns a
// single record and could never reach a second one of the same name.
constexpr bool CoreNamesUnique() {
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    if (kCoreBuiltins[i].name[0] == '\0' || kCoreBuiltins[i].zero != 0) return false;
  }
  // The span covers kCoreBuiltinCount records and so leaves out the extra one at the end, whose
  // empty name is checked separately below. Spellings that differ in case, such as "nan" and
  // "NaN", are different keys.
  if (!KeysUnique(std::span(kCoreBuiltins.data(), kCoreBuiltinCount), CoreName)) return false;
  // The array has kCoreBuiltinCount + 1 elements, so this index is its last one. Adding a row
  // without raising the count, or the reverse, moves the end record away from this place or fails
  // to compile.
  const CoreBuiltinRecord& end = kCoreBuiltins[kCoreBuiltinCount];
  return end.opcode == -1 && end.name[0] == '\0';
}

// First record of each opcode, -1 where there is none.
constexpr std::array<int16_t, kOpcodeCount> BuildFirstRecordIndex() {
  std::array<int16_t, kOpcodeCount> index{};
  // Zero is a valid position, that of the record for "i", so the zero-filled array cannot express
  // "no record" and is overwritten with -1 first.
  for (int16_t& entry : index) entry = -1;
  // Runs backwards so that the lowest position is written last and wins. For kOpInf, position 5
  // ("Inf") is stored first and then replaced by 4 ("inf"), the name to be shown. The end record
  // is skipped because its opcode of -1 is no valid index.
  for (int i = kCoreBuiltinCount - 1; i >= 0; --i) {
    index[kCoreBuiltins[i].opcode] = static_cast<int16_t>(i);
  }
  return index;
}
// Being constexpr, the array is computed during compilation, and an opcode outside 0 to
// kOpcodeCount - 1 in a core record becomes a compile error instead of a write outside the array.
constexpr std::array<int16_t, kOpcodeCount> kFirstRecordOfOpcode = BuildFirstRecordIndex();

static_assert(CheckOpcodeTablesOf(kOpcodeDescriptors, kCoreBuiltins) == 0);
// The agreement of names checked further down takes the first record of an opcode as its shown
// name, so a reordered table has to be caught here.
static_assert(CoreRecordsOrdered());
static_assert(CoreNamesUnique());

// The opcode table names an opcode by its first core record where it has
// one; the language instructions, which have none, by their own name.
constexpr bool OpcodeNamesAgreeWithCoreRecords() {
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    // A value of -1 marks an opcode without a core record, which the next test skips. For the
    // others only the first record is compared: the opcode table must say "inf" for kOpInf, and
    // "Inf" would fail the build.
    int16_t i = kFirstRecordOfOpcode[op];
    if (i >= 0 && !SameName(kCoreBuiltins[i].name, kOpcodes[op].name)) return false;
  }
  return true;
}
static_assert(OpcodeNamesAgreeWithCoreRecords());

}  // namespace

const CoreBuiltinRecord* FindCoreRecordByOpcode(int32_t opcode) {
  // The range test must come before the array read. It also turns away -1, the opcode of the end
  // record, so that record is never returned.
  if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
  int16_t i = kFirstRecordOfOpcode[opcode];
  // For an opcode with two names this gives the first record, so kOpImagUnit yields "i" and never
  // "j". The pointer refers to constant static data and must not be freed.
  return i >= 0 ? &kCoreBuiltins[i] : nullptr;
}

namespace {

// The core records' positions in name order (ties in table order), made once:
// name lookups run at compile time and for every call resolved by name.
struct CoreNameIndex {
  // Holds positions rather than copies of the records, so sorting leaves the table itself in
  // opcode order, which the opcode index depends on. The end record has no entry here and cannot
  // be found by name.
  std::array<int16_t, kCoreBuiltinCount> order{};
  CoreNameIndex() {
    for (int i = 0; i < kCoreBuiltinCount; ++i) order[i] = static_cast<int16_t>(i);
    std::sort(order.begin(), order.end(), [](int16_t a, int16_t b) {
      // The comparison is limited to kCoreNameSize because a name may fill its field without a
      // NUL. It goes by byte value, so in ASCII capitals sort before small letters and "Inf" and
      // "NaN" stand ahead of the lower-case names.
      const int c = std::strncmp(kCoreBuiltins[a].name, kCoreBuiltins[b].name, kCoreNameSize);
      return c != 0 ? c < 0 : a < b;
    });
  }
};

}  // namespace

// Finds the record whose name equals the given bytes exactly, case included. The text needs no NUL
// at its end, since only length bytes are read. Null text, a length of zero or less, and a name
// too long for the field give null. Either spelling of a doubly named opcode finds its own record,
// both with the same opcode.
const CoreBuiltinRecord* FindCoreRecordByName(const char* name, int32_t length) {
  // A core name has at most 11 bytes and no NUL inside.
  if (name == nullptr || length <= 0 || length >= kCoreNameSize) return nullptr;
  // The zero fill supplies the terminator: length is below kCoreNameSize, so at least one NUL
  // stays behind the copied bytes and strncmp sees where the key ends.
  char key[kCoreNameSize] = {};
  for (int32_t k = 0; k < length; ++k) {
    // A NUL inside the text would end the comparison early, so five bytes made of "sin", a NUL and
    // "x" would wrongly match "sin".
    if (name[k] == '\0') return nullptr;
    key[k] = name[k];
  }
  // Built on the first call that gets this far and only read afterwards. The language guarantees
  // that a function-local static is initialised once, even when several threads arrive together.
  static const CoreNameIndex index;
  // The search must order names exactly as the sort in CoreNameIndex does, with the same strncmp
  // and the same width; a different order in either place would make existing names unfindable.
  const auto at = std::lower_bound(index.order.begin(), index.order.end(), key,
                                   [](int16_t a, const char* wanted) {
                                     return std::strncmp(kCoreBuiltins[a].name, wanted,
                                                         kCoreNameSize) < 0;
                                   });
  // lower_bound gives the first name not less than the key, which need not be equal to it: "sim"
  // lands on "sin" and is rejected here. A key after the last name, such as "zz", gives end(),
  // which has to be tested first because it must not be dereferenced.
  if (at == index.order.end() || std::strncmp(kCoreBuiltins[*at].name, key, kCoreNameSize) != 0) {
    return nullptr;
  }
  return &kCoreBuiltins[*at];
}

}  // namespace qel

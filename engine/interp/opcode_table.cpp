// The opcode and core built-in tables. Saved images and compiled code hold
// these numbers; a test pins them.
#include "engine/interp/opcode_table.h"

#include "engine/compiler/code_inspect.h"

namespace qel {
namespace {

// Short names for the rows below: kN a count carried as an operand word,
// kControl no plain stack effect (control flow, variables, indexing,
// literals), kPure the side-effect-free flag.
constexpr int32_t kN = kCountFromOperand;
constexpr int32_t kControl = kNotPlainEffect;
constexpr int32_t kPure = kSideEffectFree;
constexpr int32_t kImpure = 0;

constexpr uint32_t kAny = kSpecNoLimit;
constexpr uint32_t NamedRange(uint32_t minimum, uint32_t maximum) {
  return kSpecNamedArgs | CountRange(minimum, maximum);
}

}  // namespace

// Indexed by opcode: {opcode, operand kind, operand count, stack effect, flags}.
// Core built-ins list their input/output counts in the comment; a range
// count travels as an operand word (inputs first).
constexpr std::array<OpcodeDescriptor, kOpcodeCount> kOpcodeDescriptors = {{
    {0, kOperandNone, 0, StackEffect(0, 0), kPure},  // nop: nothing
    {1, kOperandNone, 0, StackEffect(0, 1), kPure},  // pushZero: the real double 0
    {2, kOperandNone, 0, StackEffect(0, 1), kPure},  // pushOne: the real double 1
    {3, kOperandNone, 0, StackEffect(0, 1), kPure},  // i/j 0/1
    {4, kOperandNone, 0, StackEffect(0, 1), kPure},  // pi 0/1
    {5, kOperandNone, 0, StackEffect(0, 1), kPure},  // goldenratio 0/1
    {6, kOperandWords, 1, StackEffect(kN, 1), kPure},  // inf/Inf 0..17/1
    {7, kOperandWords, 1, StackEffect(kN, 1), kPure},  // nan/NaN 0..17/1
    {8, kOperandWords, 1, StackEffect(kN, 1), kPure},  // realmin 0..17/1
    {9, kOperandWords, 1, StackEffect(kN, 1), kPure},  // realmax 0..17/1
    {10, kOperandWords, 1, StackEffect(kN, 1), kPure},  // eps 0..1/1
    {11, kOperandWords, 1, StackEffect(kN, 1), kPure},  // true 0..16/1
    {12, kOperandWords, 1, StackEffect(kN, 1), kPure},  // false 0..16/1
    {13, kOperandWords, 1, kControl, kPure},  // pushSmallInt w: w as a real double
    {14, kOperandWords, 1, kControl, kPure},  // pushImagSmallInt w: 0 + w i
    {15, kOperandDouble, 1, kControl, kPure},  // pushDouble x
    {16, kOperandDouble, 1, kControl, kPure},  // pushImagDouble x: 0 + x i
    {17, kOperandDouble, 1, kControl, kPure},  // pushSingle x: x rounded to single
    {18, kOperandDouble, 1, kControl, kPure},  // pushImagSingle x: 0 + x i as single
    {19, kOperandWords, 1, kControl, kPure},  // pushInt8 w: int8 from the low byte
    {20, kOperandWords, 1, kControl, kPure},  // pushInt16 w
    {21, kOperandWords, 1, kControl, kPure},  // pushInt32 w: sign-extended
    {22, kOperandWords, 1, kControl, kPure},  // pushUint8 w: the low byte
    {23, kOperandWords, 1, kControl, kPure},  // pushUint16 w
    {24, kOperandWords, 1, kControl, kPure},  // pushUint32 w: sign-extended to 32 bits first
    {25, kOperandInt32, 1, kControl, kPure},  // pushInt32Wide v
    {26, kOperandInt32, 1, kControl, kPure},  // pushUint32Wide v
    {27, kOperandWords, 1, kControl, kPure},  // pushInt64 w: sign-extended
    {28, kOperandWords, 1, kControl, kPure},  // pushUint64 w: sign-extended
    {29, kOperandInt64, 1, kControl, kPure},  // pushInt64Wide v
    {30, kOperandInt64, 1, kControl, kPure},  // pushUint64Wide v
    {31, kOperandWords, 3, kControl, kPure},  // pushRange start, end, step
    {32, kOperandText8, 1, kControl, kPure},  // pushText8: char row from 8-bit text
    {33, kOperandText16, 1, kControl, kPure},  // pushCharRow: char row from 16-bit units
    {34, kOperandBytes, 1, kControl, kPure},  // pushByteColumn: n x 1 uint8 from inline bytes
    {35, kOperandNone, 0, kControl, kPure},  // pushUndefined
    {36, kOperandWords, 1, kControl, kPure},  // pushNamedArgKey symbol
    {37, kOperandText8, 1, kControl, kImpure},  // printText8: 8-bit text to descriptor 1
    {38, kOperandText16, 1, kControl, kImpure},  // printText16: 16-bit units to descriptor 1
    {39, kOperandNone, 0, StackEffect(1, 0), kPure},  // pop: drops the top value
    // copyValues d, n takes nothing and pushes n copies; the output count
    // reads the first operand, which is exact when it duplicates the top n.
    {40, kOperandWords, 2, StackEffect(0, kN), kPure},
    {41, kOperandWords, 2, kControl, kPure},  // rollValues n, k
    {42, kOperandWords, 1, StackEffect(kN, 0), kImpure},  // disp 0..inf/0
    {43, kOperandWords, 2, StackEffect(kN, kN), kPure},  // rat 1..2/0..inf
    {44, kOperandWords, 1, StackEffect(kN, 0), kImpure},  // format 0..2/0
    {45, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // sprintf 0..inf/1
    {46, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // fprintf 0..inf/0..1
    {47, kOperandWords, 1, StackEffect(2, kN), kPure},  // sscanf 2/1..3
    {48, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // fscanf 1..2/1..2
    {49, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // fgetl 1..2/1
    {50, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // fgets 1..2/1
    {51, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // fread 1..3/0..2
    {52, kOperandWords, 2, StackEffect(kN, kN), kPure},  // sread 1..3/0..2
    {53, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // fwrite 2..3/1
    {54, kOperandWords, 1, StackEffect(kN, 1), kPure},  // swrite 1..2/1
    {55, kOperandWords, 1, StackEffect(kN, 1), kPure},  // bwrite 1..2/1
    {56, kOperandNone, 0, StackEffect(1, 0), kImpure},  // fclose 1/0
    {57, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // redirect 0..3/0..1
    {58, kOperandNone, 0, StackEffect(1, 0), kImpure},  // fflush 1/0
    {59, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // fseek 2..3/0..1
    {60, kOperandNone, 0, StackEffect(1, 1), kImpure},  // ftell 1/1
    {61, kOperandNone, 0, StackEffect(1, 1), kImpure},  // feof 1/1
    {62, kOperandWords, 1, StackEffect(kN, 0), kImpure},  // clc 0..1/0
    {63, kOperandNone, 0, StackEffect(0, 1), kPure},  // pushEmpty: the empty real matrix
    {64, kOperandWords, 1, StackEffect(kN, 1), kPure},  // horzcat 0..inf/1
    {65, kOperandWords, 1, StackEffect(kN, 1), kPure},  // vertcat 0..inf/1
    {66, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cat 1..inf/1
    {67, kOperandWords, 1, StackEffect(kN, 1), kPure},  // concatExpanded n: brace literal
    {68, kOperandNone, 0, StackEffect(2, 1), kPure},  // appendToList: top value onto the list
    {69, kOperandWords, 1, StackEffect(kN, 1), kPure},  // buildList n: n - 1 values and a list
    {70, kOperandWords, 1, StackEffect(kN, 1), kPure},  // join 0..inf/1
    {71, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cell 1..16/1
    {72, kOperandNone, 0, StackEffect(1, 1), kPure},  // ndims 1/1
    {73, kOperandWords, 2, StackEffect(kN, kN), kPure},  // size 1..2/1..16
    {74, kOperandNone, 0, StackEffect(1, 1), kPure},  // length 1/1
    {75, kOperandNone, 0, StackEffect(1, 1), kPure},  // numel 1/1
    {76, kOperandWords, 1, StackEffect(kN, 1), kPure},  // reshape 1..17/1
    {77, kOperandNone, 0, StackEffect(1, 1), kPure},  // squeeze 1/1
    {78, kOperandNone, 0, StackEffect(2, 1), kPure},  // permute 2/1
    {79, kOperandNone, 0, StackEffect(2, 1), kPure},  // ipermute 2/1
    {80, kOperandWords, 1, StackEffect(kN, 1), kPure},  // zeros 1..16/1
    {81, kOperandWords, 1, StackEffect(kN, 1), kPure},  // ones 1..16/1
    {82, kOperandWords, 1, StackEffect(kN, 1), kPure},  // eye 1..3/1
    {83, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // rand 0..16/1
    {84, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // randn 0..16/1
    {85, kOperandWords, 1, StackEffect(kN, 1), kImpure},  // randi 1..16/1
    {86, kOperandNone, 0, StackEffect(1, 1), kPure},  // magic 1/1
    {87, kOperandWords, 1, StackEffect(kN, 1), kPure},  // colon 2..3/1
    {88, kOperandWords, 1, StackEffect(kN, 1), kPure},  // sub2ind 0..inf/1
    {89, kOperandWords, 1, StackEffect(2, kN), kPure},  // ind2sub 2/1..16
    {90, kOperandWords, 2, kControl, kImpure},  // declareGlobal slot, persistent
    {91, kOperandWords, 1, kControl, kImpure},  // clear 0..inf/0
    {92, kOperandWords, 1, kControl, kPure},  // loadVar slot
    {93, kOperandNone, 0, StackEffect(2, 1), kPure},  // subsref 2/1
    {94, kOperandWords, 1, kControl, kImpure},  // storeVar slot
    {95, kOperandNone, 0, StackEffect(3, 1), kPure},  // subsasgn 3/1
    {96, kOperandWords, 1, kControl, kImpure},  // displayVar slot: push and display
    {97, kOperandWords, 1, kControl, kImpure},  // displayStoreVar slot: store, show
    {98, kOperandWords, 1, kControl, kImpure},  // displayTop slot: show the top value
    {99, kOperandWords, 1, kControl, kImpure},  // incrementVar slot: + 1 in place
    {100, kOperandWords, 1, kControl, kImpure},  // decrementVar slot: - 1 in place
    {101, kOperandWords, 1, kControl, kImpure},  // clearVar slot
    {102, kOperandWords, 1, kControl, kPure},  // getField symbol: constant field name
    {103, kOperandNone, 0, StackEffect(2, 1), kPure},  // getFieldDynamic: field name on the stack
    {104, kOperandWords, 3, kControl, kPure},  // indexOrCall n, colon mask, nout
    {105, kOperandWords, 2, kControl, kPure},  // indexBrace n, colon mask: x{...}
    {106, kOperandWords, 3, kControl, kPure},  // indexField n, colon mask, symbol: s(i).name
    {107, kOperandWords, 2, kControl, kPure},  // indexDynamicField n, colon mask: s(i).(expr)
    {108, kOperandWords, 3, kControl, kPure},  // indexBeginning depth, position, count
    {109, kOperandWords, 3, kControl, kPure},  // indexEnd depth, position, count
    {110, kOperandWords, 3, kControl, kPure},  // indexMatrixRow depth, position, count
    {111, kOperandWords, 3, kControl, kPure},  // indexMatrixCol depth, position, count
    {112, kOperandWords, 1, kControl, kPure},  // varReference slot
    {113, kOperandWords, 1, kControl, kPure},  // varReferenceCreate slot: creates an unset variable
    {114, kOperandNone, 0, kControl, kPure},  // dereference
    {115, kOperandWords, 3, kControl, kPure},  // indexOrCallReference n, colon mask, nout
    {116, kOperandNone, 0, kControl, kImpure},  // indexAssign: through the reference just produced
    {117, kOperandWords, 2, kControl, kImpure},  // indexAssignSubscripts n, colon mask
    {118, kOperandWords, 1, StackEffect(kN, 1), kPure},  // nargin 0..1/1
    {119, kOperandWords, 1, StackEffect(kN, 1), kPure},  // nargout 0..1/1
    {120, kOperandWords, 2, StackEffect(kN, kN), kPure},  // deal 0..inf/0..inf
    {121, kOperandNone, 0, StackEffect(0, 1), kPure},  // variables 0/1
    {122, kOperandNone, 0, StackEffect(1, 1), kPure},  // uplus 1/1
    {123, kOperandNone, 0, StackEffect(1, 1), kPure},  // uminus 1/1
    {124, kOperandNone, 0, StackEffect(1, 1), kPure},  // conj 1/1
    {125, kOperandNone, 0, StackEffect(2, 1), kPure},  // complex 2/1
    {126, kOperandNone, 0, StackEffect(1, 1), kPure},  // real 1/1
    {127, kOperandNone, 0, StackEffect(1, 1), kPure},  // imag 1/1
    {128, kOperandNone, 0, StackEffect(1, 1), kPure},  // abs 1/1
    {129, kOperandNone, 0, StackEffect(1, 1), kPure},  // angle 1/1
    {130, kOperandNone, 0, StackEffect(1, 1), kPure},  // sign 1/1
    {131, kOperandNone, 0, StackEffect(1, 1), kPure},  // ctranspose 1/1
    {132, kOperandNone, 0, StackEffect(1, 1), kPure},  // transpose 1/1
    {133, kOperandNone, 0, StackEffect(1, 1), kPure},  // fliplr 1/1
    {134, kOperandNone, 0, StackEffect(1, 1), kPure},  // flipud 1/1
    {135, kOperandNone, 0, StackEffect(2, 1), kPure},  // flipdim 2/1
    {136, kOperandWords, 1, StackEffect(kN, 1), kPure},  // rot90 1..2/1
    {137, kOperandWords, 2, StackEffect(kN, kN), kPure},  // sort 1..3/0..2
    {138, kOperandWords, 1, StackEffect(1, kN), kPure},  // unique 1/1..3
    {139, kOperandWords, 1, StackEffect(2, kN), kPure},  // union 2/1..3
    {140, kOperandWords, 1, StackEffect(2, kN), kPure},  // intersect 2/1..3
    {141, kOperandWords, 1, StackEffect(2, kN), kPure},  // setdiff 2/1..3
    {142, kOperandWords, 1, StackEffect(2, kN), kPure},  // setxor 2/1..3
    {143, kOperandNone, 0, StackEffect(2, 1), kPure},  // ismember 2/1
    {144, kOperandNone, 0, StackEffect(1, 1), kPure},  // fix 1/1
    {145, kOperandNone, 0, StackEffect(1, 1), kPure},  // floor 1/1
    {146, kOperandNone, 0, StackEffect(1, 1), kPure},  // ceil 1/1
    {147, kOperandNone, 0, StackEffect(1, 1), kPure},  // round 1/1
    {148, kOperandNone, 0, StackEffect(1, 1), kPure},  // exp 1/1
    {149, kOperandNone, 0, StackEffect(1, 1), kPure},  // expm1 1/1
    {150, kOperandNone, 0, StackEffect(1, 1), kPure},  // log 1/1
    {151, kOperandNone, 0, StackEffect(1, 1), kPure},  // log10 1/1
    {152, kOperandNone, 0, StackEffect(1, 1), kPure},  // log1p 1/1
    {153, kOperandNone, 0, StackEffect(1, 1), kPure},  // log2 1/1
    {154, kOperandNone, 0, StackEffect(1, 1), kPure},  // reallog 1/1
    {155, kOperandNone, 0, StackEffect(1, 1), kPure},  // sin 1/1
    {156, kOperandNone, 0, StackEffect(1, 1), kPure},  // cos 1/1
    {157, kOperandNone, 0, StackEffect(1, 1), kPure},  // tan 1/1
    {158, kOperandNone, 0, StackEffect(1, 1), kPure},  // sec 1/1
    {159, kOperandNone, 0, StackEffect(1, 1), kPure},  // csc 1/1
    {160, kOperandNone, 0, StackEffect(1, 1), kPure},  // cot 1/1
    {161, kOperandNone, 0, StackEffect(1, 1), kPure},  // sinh 1/1
    {162, kOperandNone, 0, StackEffect(1, 1), kPure},  // cosh 1/1
    {163, kOperandNone, 0, StackEffect(1, 1), kPure},  // tanh 1/1
    {164, kOperandNone, 0, StackEffect(1, 1), kPure},  // sech 1/1
    {165, kOperandNone, 0, StackEffect(1, 1), kPure},  // csch 1/1
    {166, kOperandNone, 0, StackEffect(1, 1), kPure},  // coth 1/1
    {167, kOperandNone, 0, StackEffect(1, 1), kPure},  // asin 1/1
    {168, kOperandNone, 0, StackEffect(1, 1), kPure},  // acos 1/1
    {169, kOperandNone, 0, StackEffect(1, 1), kPure},  // atan 1/1
    {170, kOperandNone, 0, StackEffect(1, 1), kPure},  // asec 1/1
    {171, kOperandNone, 0, StackEffect(1, 1), kPure},  // acsc 1/1
    {172, kOperandNone, 0, StackEffect(1, 1), kPure},  // acot 1/1
    {173, kOperandNone, 0, StackEffect(2, 1), kPure},  // atan2 2/1
    {174, kOperandNone, 0, StackEffect(1, 1), kPure},  // asinh 1/1
    {175, kOperandNone, 0, StackEffect(1, 1), kPure},  // acosh 1/1
    {176, kOperandNone, 0, StackEffect(1, 1), kPure},  // atanh 1/1
    {177, kOperandNone, 0, StackEffect(1, 1), kPure},  // asech 1/1
    {178, kOperandNone, 0, StackEffect(1, 1), kPure},  // acsch 1/1
    {179, kOperandNone, 0, StackEffect(1, 1), kPure},  // acoth 1/1
    {180, kOperandNone, 0, StackEffect(1, 1), kPure},  // sinc 1/1
    {181, kOperandNone, 0, StackEffect(1, 1), kPure},  // sqrt 1/1
    {182, kOperandNone, 0, StackEffect(1, 1), kPure},  // realsqrt 1/1
    {183, kOperandNone, 0, StackEffect(1, 1), kPure},  // det 1/1
    {184, kOperandWords, 1, StackEffect(kN, 1), kPure},  // sum 1..2/1
    {185, kOperandWords, 1, StackEffect(kN, 1), kPure},  // prod 1..2/1
    {186, kOperandWords, 1, StackEffect(kN, 1), kPure},  // mean 1..2/1
    {187, kOperandWords, 1, StackEffect(kN, 1), kPure},  // median 1..2/1
    {188, kOperandWords, 1, StackEffect(kN, 1), kPure},  // var 1..3/1
    {189, kOperandWords, 1, StackEffect(kN, 1), kPure},  // std 1..3/1
    {190, kOperandWords, 1, StackEffect(kN, 1), kPure},  // moment 2..3/1
    {191, kOperandWords, 1, StackEffect(kN, 1), kPure},  // skewness 1..2/1
    {192, kOperandWords, 1, StackEffect(kN, 1), kPure},  // kurtosis 1..2/1
    {193, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cov 1..2/1
    {194, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cumsum 1..2/1
    {195, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cumprod 1..2/1
    {196, kOperandWords, 1, StackEffect(kN, 1), kPure},  // diag 1..2/1
    {197, kOperandWords, 1, StackEffect(kN, 1), kPure},  // tril 1..2/1
    {198, kOperandWords, 1, StackEffect(kN, 1), kPure},  // triu 1..2/1
    {199, kOperandWords, 1, StackEffect(kN, 1), kPure},  // repmat 2..3/1
    {200, kOperandWords, 2, StackEffect(kN, kN), kPure},  // ndgrid 1..16/1..16
    {201, kOperandWords, 2, StackEffect(kN, kN), kPure},  // meshgrid 1..2/1..2
    {202, kOperandNone, 0, StackEffect(1, 1), kPure},  // trace 1/1
    {203, kOperandWords, 1, StackEffect(kN, 1), kPure},  // diff 1..3/1
    {204, kOperandNone, 0, StackEffect(2, 1), kPure},  // kron 2/1
    {205, kOperandNone, 0, StackEffect(1, 1), kPure},  // ischar 1/1
    {206, kOperandNone, 0, StackEffect(1, 1), kPure},  // setstr 1/1
    {207, kOperandWords, 1, StackEffect(kN, 1), kPure},  // char 0..inf/1
    {208, kOperandNone, 0, StackEffect(1, 1), kPure},  // double 1/1
    {209, kOperandNone, 0, StackEffect(1, 1), kPure},  // single 1/1
    {210, kOperandNone, 0, StackEffect(1, 1), kPure},  // int8 1/1
    {211, kOperandNone, 0, StackEffect(1, 1), kPure},  // int16 1/1
    {212, kOperandNone, 0, StackEffect(1, 1), kPure},  // int32 1/1
    {213, kOperandNone, 0, StackEffect(1, 1), kPure},  // uint8 1/1
    {214, kOperandNone, 0, StackEffect(1, 1), kPure},  // uint16 1/1
    {215, kOperandNone, 0, StackEffect(1, 1), kPure},  // uint32 1/1
    {216, kOperandNone, 0, StackEffect(1, 1), kPure},  // int64 1/1
    {217, kOperandNone, 0, StackEffect(1, 1), kPure},  // uint64 1/1
    {218, kOperandNone, 0, StackEffect(1, 1), kPure},  // isnumeric 1/1
    {219, kOperandNone, 0, StackEffect(1, 1), kPure},  // isfloat 1/1
    {220, kOperandNone, 0, StackEffect(1, 1), kPure},  // isinteger 1/1
    {221, kOperandNone, 0, StackEffect(1, 1), kPure},  // isscalar 1/1
    {222, kOperandNone, 0, StackEffect(1, 1), kPure},  // isvector 1/1
    {223, kOperandNone, 0, StackEffect(1, 1), kPure},  // iscolumn 1/1
    {224, kOperandNone, 0, StackEffect(1, 1), kPure},  // isrow 1/1
    {225, kOperandNone, 0, StackEffect(1, 1), kPure},  // ismatrix 1/1
    {226, kOperandNone, 0, StackEffect(1, 1), kPure},  // swapbytes 1/1
    {227, kOperandNone, 0, StackEffect(2, 1), kPure},  // cast 2/1
    {228, kOperandNone, 0, StackEffect(2, 1), kPure},  // typecast 2/1
    {229, kOperandNone, 0, StackEffect(1, 1), kPure},  // isletter 1/1
    // isdefined 1/1 reads a slot operand; its input is not taken from the stack.
    {230, kOperandWords, 1, StackEffect(1, 1), kPure},
    {231, kOperandNone, 0, StackEffect(1, 1), kPure},  // isdigit 1/1
    {232, kOperandNone, 0, StackEffect(1, 1), kPure},  // isspace 1/1
    {233, kOperandNone, 0, StackEffect(1, 1), kPure},  // upper 1/1
    {234, kOperandNone, 0, StackEffect(1, 1), kPure},  // lower 1/1
    {235, kOperandWords, 1, StackEffect(kN, 1), kPure},  // strcmp 2..3/1
    {236, kOperandWords, 1, StackEffect(kN, 1), kPure},  // strcmpi 2..3/1
    {237, kOperandNone, 0, StackEffect(2, 1), kPure},  // strfind 2/1
    {238, kOperandWords, 1, StackEffect(kN, 1), kPure},  // strmatch 2..3/1
    {239, kOperandNone, 0, StackEffect(3, 1), kPure},  // strrep 3/1
    {240, kOperandNone, 0, StackEffect(1, 1), kPure},  // deblank 1/1
    {241, kOperandNone, 0, StackEffect(1, 1), kPure},  // strtrim 1/1
    {242, kOperandWords, 2, StackEffect(kN, kN), kPure},  // strtok 1..2/1..2
    {243, kOperandNone, 0, StackEffect(2, 1), kPure},  // plus 2/1
    {244, kOperandNone, 0, StackEffect(2, 1), kPure},  // minus 2/1
    {245, kOperandNone, 0, StackEffect(2, 1), kPure},  // mtimes 2/1
    {246, kOperandNone, 0, StackEffect(2, 1), kPure},  // mrdivide 2/1
    {247, kOperandNone, 0, StackEffect(2, 1), kPure},  // mldivide 2/1
    {248, kOperandNone, 0, StackEffect(2, 1), kPure},  // times 2/1
    {249, kOperandNone, 0, StackEffect(2, 1), kPure},  // rdivide 2/1
    {250, kOperandNone, 0, StackEffect(2, 1), kPure},  // ldivide 2/1
    {251, kOperandNone, 0, StackEffect(2, 1), kPure},  // rem 2/1
    {252, kOperandNone, 0, StackEffect(2, 1), kPure},  // mod 2/1
    {253, kOperandWords, 1, StackEffect(kN, 1), kPure},  // conv 2..3/1
    {254, kOperandWords, 1, StackEffect(kN, 1), kPure},  // conv2 2..3/1
    {255, kOperandWords, 1, StackEffect(2, kN), kPure},  // deconv 2/1..2
    {256, kOperandWords, 2, StackEffect(kN, kN), kPure},  // filter 3..5/1..2
    {257, kOperandNone, 0, StackEffect(2, 1), kPure},  // addpol 2/1
    {258, kOperandNone, 0, StackEffect(2, 1), kPure},  // mpower 2/1
    {259, kOperandNone, 0, StackEffect(2, 1), kPure},  // power 2/1
    {260, kOperandNone, 0, StackEffect(2, 1), kPure},  // realpow 2/1
    {261, kOperandNone, 0, StackEffect(1, 1), kPure},  // inv 1/1
    {262, kOperandNone, 0, StackEffect(2, 1), kPure},  // eq 2/1
    {263, kOperandNone, 0, StackEffect(2, 1), kPure},  // ne 2/1
    {264, kOperandNone, 0, StackEffect(2, 1), kPure},  // same 2/1
    {265, kOperandNone, 0, StackEffect(2, 1), kPure},  // unsame 2/1
    {266, kOperandWords, 1, StackEffect(kN, 1), kPure},  // isequal 1..inf/1
    {267, kOperandNone, 0, StackEffect(2, 1), kPure},  // lt 2/1
    {268, kOperandNone, 0, StackEffect(2, 1), kPure},  // gt 2/1
    {269, kOperandNone, 0, StackEffect(2, 1), kPure},  // le 2/1
    {270, kOperandNone, 0, StackEffect(2, 1), kPure},  // ge 2/1
    {271, kOperandNone, 0, StackEffect(2, 1), kPure},  // and 2/1
    {272, kOperandNone, 0, StackEffect(2, 1), kPure},  // or 2/1
    {273, kOperandNone, 0, StackEffect(2, 1), kPure},  // xor 2/1
    {274, kOperandNone, 0, StackEffect(1, 1), kPure},  // not 1/1
    {275, kOperandWords, 1, StackEffect(kN, 1), kPure},  // any 1..2/1
    {276, kOperandWords, 1, StackEffect(kN, 1), kPure},  // all 1..2/1
    {277, kOperandWords, 2, StackEffect(kN, kN), kPure},  // min 1..3/1..2
    {278, kOperandWords, 2, StackEffect(kN, kN), kPure},  // max 1..3/1..2
    {279, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cross 2..3/1
    {280, kOperandWords, 1, StackEffect(kN, 1), kPure},  // dot 2..3/1
    {281, kOperandWords, 2, StackEffect(kN, kN), kPure},  // find 1..3/1..3
    {282, kOperandNone, 0, StackEffect(1, 1), kPure},  // nnz 1/1
    {283, kOperandNone, 0, StackEffect(1, 1), kPure},  // isempty 1/1
    {284, kOperandNone, 0, StackEffect(1, 1), kPure},  // islogical 1/1
    {285, kOperandNone, 0, StackEffect(1, 1), kPure},  // logical 1/1
    {286, kOperandNone, 0, StackEffect(1, 1), kPure},  // isfinite 1/1
    {287, kOperandNone, 0, StackEffect(1, 1), kPure},  // isinf 1/1
    {288, kOperandNone, 0, StackEffect(1, 1), kPure},  // isnan 1/1
    {289, kOperandWords, 1, StackEffect(kN, 1), kPure},  // exist 1..2/1
    {290, kOperandWords, 1, StackEffect(kN, 1), kPure},  // num2list 1..2/1
    {291, kOperandWords, 1, StackEffect(kN, 1), kPure},  // num2cell 1..2/1
    {292, kOperandNone, 0, StackEffect(1, 1), kPure},  // list2num 1/1
    {293, kOperandNone, 0, StackEffect(1, 1), kPure},  // islist 1/1
    {294, kOperandNone, 0, StackEffect(1, 1), kPure},  // iscell 1/1
    {295, kOperandNone, 0, StackEffect(2, 1), kPure},  // replist 2/1
    {296, kOperandWords, 1, StackEffect(kN, 1), kPure},  // struct 0..inf/1
    {297, kOperandWords, 1, StackEffect(kN, 1), kPure},  // structarray 0..inf/1
    {298, kOperandNone, 0, StackEffect(1, 1), kPure},  // struct2cell 1/1
    {299, kOperandWords, 1, StackEffect(kN, 1), kPure},  // cell2struct 2..3/1
    {300, kOperandNone, 0, StackEffect(1, 1), kPure},  // isstruct 1/1
    {301, kOperandNone, 0, StackEffect(2, 1), kPure},  // isfield 2/1
    {302, kOperandNone, 0, StackEffect(2, 1), kPure},  // getfield 2/1
    {303, kOperandNone, 0, StackEffect(3, 1), kPure},  // setfield 3/1
    {304, kOperandNone, 0, StackEffect(2, 1), kPure},  // rmfield 2/1
    {305, kOperandNone, 0, StackEffect(1, 1), kPure},  // fieldnames 1/1
    {306, kOperandWords, 2, StackEffect(kN, kN), kPure},  // orderfields 1..2/1..2
    {307, kOperandWords, 1, StackEffect(kN, 1), kPure},  // class 1..inf/1
    {308, kOperandNone, 0, StackEffect(1, 1), kPure},  // isobject 1/1
    {309, kOperandNone, 0, StackEffect(2, 1), kPure},  // isa 2/1
    {310, kOperandWords, 1, StackEffect(1, kN), kPure},  // methods 1/0..1
    {311, kOperandWords, 1, StackEffect(kN, 0), kImpure},  // inferiorto 0..inf/0
    {312, kOperandWords, 1, StackEffect(kN, 0), kImpure},  // superiorto 0..inf/0
    {313, kOperandWords, 1, StackEffect(1, kN), kImpure},  // eval 1/0..inf
    {314, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // feval 0..inf/0..inf
    {315, kOperandWords, 2, StackEffect(kN, kN), kImpure},  // builtin 0..inf/0..inf
    {316, kOperandWords, 1, StackEffect(kN, 1), kPure},  // inline 1..inf/1
    {317, kOperandNone, 0, StackEffect(1, 1), kImpure},  // str2fun 1/1
    // makeFunctionRef library index: the name on top becomes a reference.
    {318, kOperandWords, 1, StackEffect(1, 1), kImpure},
    {319, kOperandNone, 0, StackEffect(1, 1), kPure},  // fun2str 1/1
    {320, kOperandWords, 1, kControl, kImpure},  // jump offset
    {321, kOperandWords, 1, kControl, kImpure},  // jumpIfTrue offset
    {322, kOperandWords, 1, kControl, kImpure},  // jumpIfFalse offset
    {323, kOperandWords, 1, kControl, kImpure},  // jumpNever offset
    {324, kOperandWords, 1, kControl, kImpure},  // caseTest offset
    {325, kOperandWords, 1, kControl, kImpure},  // loopStep offset: general for loop
    {326, kOperandWords, 1, kControl, kImpure},  // loopStepRange offset: range for loop
    {327, kOperandWords, 1, kControl, kPure},  // prepareRange count
    {328, kOperandNone, 0, kControl, kImpure},  // finishRange
    {329, kOperandWords, 1, kControl, kImpure},  // jumpKeepIfTrue offset
    {330, kOperandWords, 1, kControl, kImpure},  // jumpKeepIfFalse offset
    {331, kOperandWords, 3, kControl, kImpure},  // callByFunctionId function, nin, nout
    {332, kOperandWords, 2, kControl, kImpure},  // reservedCall: always notSupported
    {333, kOperandWords, 2, kControl, kImpure},  // callExpanded n, nout
    {334, kOperandNone, 0, kControl, kImpure},  // returnFromCall
    {335, kOperandNone, 0, kControl, kImpure},  // leaveFrame
    {336, kOperandWords, 1, kControl, kImpure},  // error 1..inf/0
    {337, kOperandWords, 1, kControl, kImpure},  // warning 1..inf/0
    {338, kOperandNone, 0, kControl, kImpure},  // rethrow 1/0
    {339, kOperandWords, 1, kControl, kPure},  // lasterr 0/1..2
    {340, kOperandNone, 0, kControl, kPure},  // lasterror 0/1
    {341, kOperandNone, 0, kControl, kPure},  // pushCaughtError
    {342, kOperandWords, 2, kControl, kImpure},  // tryBlock offset, kept
    {343, kOperandWords, 2, kControl, kPure},  // lineMarker function, line
    {344, kOperandNone, 0, StackEffect(0, 1), kPure},  // info 0/1
    {345, kOperandWords, 1, kControl, kPure},  // assert 1..inf/0
    {346, kOperandNone, 0, kControl, kImpure},  // endTask
}};

// {opcode, 0, input spec, output spec, name}, in opcode order; the first of
// two names of one opcode is the one shown for it.
constexpr std::array<CoreBuiltinRecord, kCoreBuiltinCount + 1> kCoreBuiltins = {{
    {3, 0, 0, 1, "i"},
    {3, 0, 0, 1, "j"},
    {4, 0, 0, 1, "pi"},
    {5, 0, 0, 1, "goldenratio"},
    {6, 0, CountRange(0, 17), 1, "inf"},
    {6, 0, CountRange(0, 17), 1, "Inf"},
    {7, 0, CountRange(0, 17), 1, "nan"},
    {7, 0, CountRange(0, 17), 1, "NaN"},
    {8, 0, CountRange(0, 17), 1, "realmin"},
    {9, 0, CountRange(0, 17), 1, "realmax"},
    {10, 0, CountRange(0, 1), 1, "eps"},
    {11, 0, CountRange(0, 16), 1, "true"},
    {12, 0, CountRange(0, 16), 1, "false"},
    {42, 0, NamedRange(0, kAny), 0, "disp"},
    {43, 0, NamedRange(1, 2), CountRange(0, kAny), "rat"},
    {44, 0, CountRange(0, 2), 0, "format"},
    {45, 0, CountRange(0, kAny), 1, "sprintf"},
    {46, 0, CountRange(0, kAny), CountRange(0, 1), "fprintf"},
    {47, 0, 2, CountRange(1, 3), "sscanf"},
    {48, 0, CountRange(1, 2), CountRange(1, 3), "fscanf"},
    {49, 0, CountRange(1, 2), 1, "fgetl"},
    {50, 0, CountRange(1, 2), 1, "fgets"},
    {51, 0, CountRange(1, 3), CountRange(0, 2), "fread"},
    {52, 0, CountRange(1, 3), CountRange(0, 2), "sread"},
    {53, 0, CountRange(2, 3), 1, "fwrite"},
    {54, 0, CountRange(1, 2), 1, "swrite"},
    {55, 0, CountRange(1, 2), 1, "bwrite"},
    {56, 0, 1, 0, "fclose"},
    {57, 0, CountRange(0, 3), CountRange(0, 1), "redirect"},
    {58, 0, 1, 0, "fflush"},
    {59, 0, CountRange(2, 3), CountRange(0, 1), "fseek"},
    {60, 0, 1, 1, "ftell"},
    {61, 0, 1, 1, "feof"},
    {62, 0, CountRange(0, 1), 0, "clc"},
    {64, 0, CountRange(0, kAny), 1, "horzcat"},
    {65, 0, CountRange(0, kAny), 1, "vertcat"},
    {66, 0, CountRange(1, kAny), 1, "cat"},
    {70, 0, CountRange(0, kAny), 1, "join"},
    {71, 0, CountRange(1, 16), 1, "cell"},
    {72, 0, 1, 1, "ndims"},
    {73, 0, CountRange(1, 2), CountRange(1, 16), "size"},
    {74, 0, 1, 1, "length"},
    {75, 0, 1, 1, "numel"},
    {76, 0, CountRange(1, 17), 1, "reshape"},
    {77, 0, 1, 1, "squeeze"},
    {78, 0, 2, 1, "permute"},
    {79, 0, 2, 1, "ipermute"},
    {80, 0, CountRange(1, 16), 1, "zeros"},
    {81, 0, CountRange(1, 16), 1, "ones"},
    {82, 0, CountRange(1, 3), 1, "eye"},
    {83, 0, CountRange(0, 16), 1, "rand"},
    {84, 0, CountRange(0, 16), 1, "randn"},
    {85, 0, CountRange(1, 16), 1, "randi"},
    {86, 0, 1, 1, "magic"},
    {87, 0, CountRange(2, 3), 1, "colon"},
    {88, 0, CountRange(0, kAny), 1, "sub2ind"},
    {89, 0, 2, CountRange(1, 16), "ind2sub"},
    {91, 0, CountRange(0, kAny), 0, "clear"},
    {93, 0, 2, 1, "subsref"},
    {95, 0, 3, 1, "subsasgn"},
    {118, 0, CountRange(0, 1), 1, "nargin"},
    {119, 0, CountRange(0, 1), 1, "nargout"},
    {120, 0, CountRange(0, kAny), CountRange(0, kAny), "deal"},
    {121, 0, 0, 1, "variables"},
    {122, 0, 1, 1, "uplus"},
    {123, 0, 1, 1, "uminus"},
    {124, 0, 1, 1, "conj"},
    {125, 0, 2, 1, "complex"},
    {126, 0, 1, 1, "real"},
    {127, 0, 1, 1, "imag"},
    {128, 0, 1, 1, "abs"},
    {129, 0, 1, 1, "angle"},
    {130, 0, 1, 1, "sign"},
    {131, 0, 1, 1, "ctranspose"},
    {132, 0, 1, 1, "transpose"},
    {133, 0, 1, 1, "fliplr"},
    {134, 0, 1, 1, "flipud"},
    {135, 0, 2, 1, "flipdim"},
    {136, 0, CountRange(1, 2), 1, "rot90"},
    {137, 0, CountRange(1, 3), CountRange(0, 2), "sort"},
    {138, 0, 1, CountRange(1, 3), "unique"},
    {139, 0, 2, CountRange(1, 3), "union"},
    {140, 0, 2, CountRange(1, 3), "intersect"},
    {141, 0, 2, CountRange(1, 3), "setdiff"},
    {142, 0, 2, CountRange(1, 3), "setxor"},
    {143, 0, 2, 1, "ismember"},
    {144, 0, 1, 1, "fix"},
    {145, 0, 1, 1, "floor"},
    {146, 0, 1, 1, "ceil"},
    {147, 0, 1, 1, "round"},
    {148, 0, 1, 1, "exp"},
    {149, 0, 1, 1, "expm1"},
    {150, 0, 1, 1, "log"},
    {151, 0, 1, 1, "log10"},
    {152, 0, 1, 1, "log1p"},
    {153, 0, 1, 1, "log2"},
    {154, 0, 1, 1, "reallog"},
    {155, 0, 1, 1, "sin"},
    {156, 0, 1, 1, "cos"},
    {157, 0, 1, 1, "tan"},
    {158, 0, 1, 1, "sec"},
    {159, 0, 1, 1, "csc"},
    {160, 0, 1, 1, "cot"},
    {161, 0, 1, 1, "sinh"},
    {162, 0, 1, 1, "cosh"},
    {163, 0, 1, 1, "tanh"},
    {164, 0, 1, 1, "sech"},
    {165, 0, 1, 1, "csch"},
    {166, 0, 1, 1, "coth"},
    {167, 0, 1, 1, "asin"},
    {168, 0, 1, 1, "acos"},
    {169, 0, 1, 1, "atan"},
    {170, 0, 1, 1, "asec"},
    {171, 0, 1, 1, "acsc"},
    {172, 0, 1, 1, "acot"},
    {173, 0, 2, 1, "atan2"},
    {174, 0, 1, 1, "asinh"},
    {175, 0, 1, 1, "acosh"},
    {176, 0, 1, 1, "atanh"},
    {177, 0, 1, 1, "asech"},
    {178, 0, 1, 1, "acsch"},
    {179, 0, 1, 1, "acoth"},
    {180, 0, 1, 1, "sinc"},
    {181, 0, 1, 1, "sqrt"},
    {182, 0, 1, 1, "realsqrt"},
    {183, 0, 1, 1, "det"},
    {184, 0, CountRange(1, 2), 1, "sum"},
    {185, 0, CountRange(1, 2), 1, "prod"},
    {186, 0, CountRange(1, 2), 1, "mean"},
    {187, 0, CountRange(1, 2), 1, "median"},
    {188, 0, CountRange(1, 3), 1, "var"},
    {189, 0, CountRange(1, 3), 1, "std"},
    {190, 0, CountRange(2, 3), 1, "moment"},
    {191, 0, CountRange(1, 2), 1, "skewness"},
    {192, 0, CountRange(1, 2), 1, "kurtosis"},
    {193, 0, CountRange(1, 2), 1, "cov"},
    {194, 0, CountRange(1, 2), 1, "cumsum"},
    {195, 0, CountRange(1, 2), 1, "cumprod"},
    {196, 0, CountRange(1, 2), 1, "diag"},
    {197, 0, CountRange(1, 2), 1, "tril"},
    {198, 0, CountRange(1, 2), 1, "triu"},
    {199, 0, CountRange(2, 3), 1, "repmat"},
    {200, 0, CountRange(1, 16), CountRange(1, 16), "ndgrid"},
    {201, 0, CountRange(1, 2), CountRange(1, 2), "meshgrid"},
    {202, 0, 1, 1, "trace"},
    {203, 0, CountRange(1, 3), 1, "diff"},
    {204, 0, 2, 1, "kron"},
    {205, 0, 1, 1, "ischar"},
    {206, 0, 1, 1, "setstr"},
    {207, 0, CountRange(0, kAny), 1, "char"},
    {208, 0, 1, 1, "double"},
    {209, 0, 1, 1, "single"},
    {210, 0, 1, 1, "int8"},
    {211, 0, 1, 1, "int16"},
    {212, 0, 1, 1, "int32"},
    {213, 0, 1, 1, "uint8"},
    {214, 0, 1, 1, "uint16"},
    {215, 0, 1, 1, "uint32"},
    {216, 0, 1, 1, "int64"},
    {217, 0, 1, 1, "uint64"},
    {218, 0, 1, 1, "isnumeric"},
    {219, 0, 1, 1, "isfloat"},
    {220, 0, 1, 1, "isinteger"},
    {221, 0, 1, 1, "isscalar"},
    {222, 0, 1, 1, "isvector"},
    {223, 0, 1, 1, "iscolumn"},
    {224, 0, 1, 1, "isrow"},
    {225, 0, 1, 1, "ismatrix"},
    {226, 0, 1, 1, "swapbytes"},
    {227, 0, 2, 1, "cast"},
    {228, 0, 2, 1, "typecast"},
    {229, 0, 1, 1, "isletter"},
    {230, 0, 1, 1, "isdefined"},
    {231, 0, 1, 1, "isdigit"},
    {232, 0, 1, 1, "isspace"},
    {233, 0, 1, 1, "upper"},
    {234, 0, 1, 1, "lower"},
    {235, 0, CountRange(2, 3), 1, "strcmp"},
    {236, 0, CountRange(2, 3), 1, "strcmpi"},
    {237, 0, 2, 1, "strfind"},
    {238, 0, CountRange(2, 3), 1, "strmatch"},
    {239, 0, 3, 1, "strrep"},
    {240, 0, 1, 1, "deblank"},
    {241, 0, 1, 1, "strtrim"},
    {242, 0, CountRange(1, 2), CountRange(1, 2), "strtok"},
    {243, 0, 2, 1, "plus"},
    {244, 0, 2, 1, "minus"},
    {245, 0, 2, 1, "mtimes"},
    {246, 0, 2, 1, "mrdivide"},
    {247, 0, 2, 1, "mldivide"},
    {248, 0, 2, 1, "times"},
    {249, 0, 2, 1, "rdivide"},
    {250, 0, 2, 1, "ldivide"},
    {251, 0, 2, 1, "rem"},
    {252, 0, 2, 1, "mod"},
    {253, 0, CountRange(2, 3), 1, "conv"},
    {254, 0, CountRange(2, 3), 1, "conv2"},
    {255, 0, 2, CountRange(1, 2), "deconv"},
    {256, 0, CountRange(3, 5), CountRange(1, 2), "filter"},
    {257, 0, 2, 1, "addpol"},
    {258, 0, 2, 1, "mpower"},
    {259, 0, 2, 1, "power"},
    {260, 0, 2, 1, "realpow"},
    {261, 0, 1, 1, "inv"},
    {262, 0, 2, 1, "eq"},
    {263, 0, 2, 1, "ne"},
    {264, 0, 2, 1, "same"},
    {265, 0, 2, 1, "unsame"},
    {266, 0, CountRange(1, kAny), 1, "isequal"},
    {267, 0, 2, 1, "lt"},
    {268, 0, 2, 1, "gt"},
    {269, 0, 2, 1, "le"},
    {270, 0, 2, 1, "ge"},
    {271, 0, 2, 1, "and"},
    {272, 0, 2, 1, "or"},
    {273, 0, 2, 1, "xor"},
    {274, 0, 1, 1, "not"},
    {275, 0, CountRange(1, 2), 1, "any"},
    {276, 0, CountRange(1, 2), 1, "all"},
    {277, 0, CountRange(1, 3), CountRange(1, 2), "min"},
    {278, 0, CountRange(1, 3), CountRange(1, 2), "max"},
    {279, 0, CountRange(2, 3), 1, "cross"},
    {280, 0, CountRange(2, 3), 1, "dot"},
    {281, 0, CountRange(1, 3), CountRange(1, 3), "find"},
    {282, 0, 1, 1, "nnz"},
    {283, 0, 1, 1, "isempty"},
    {284, 0, 1, 1, "islogical"},
    {285, 0, 1, 1, "logical"},
    {286, 0, 1, 1, "isfinite"},
    {287, 0, 1, 1, "isinf"},
    {288, 0, 1, 1, "isnan"},
    {289, 0, CountRange(1, 2), 1, "exist"},
    {290, 0, CountRange(1, 2), 1, "num2list"},
    {291, 0, CountRange(1, 2), 1, "num2cell"},
    {292, 0, 1, 1, "list2num"},
    {293, 0, 1, 1, "islist"},
    {294, 0, 1, 1, "iscell"},
    {295, 0, 2, 1, "replist"},
    {296, 0, NamedRange(0, kAny), 1, "struct"},
    {297, 0, NamedRange(0, kAny), 1, "structarray"},
    {298, 0, 1, 1, "struct2cell"},
    {299, 0, CountRange(2, 3), 1, "cell2struct"},
    {300, 0, 1, 1, "isstruct"},
    {301, 0, 2, 1, "isfield"},
    {302, 0, 2, 1, "getfield"},
    {303, 0, 3, 1, "setfield"},
    {304, 0, 2, 1, "rmfield"},
    {305, 0, 1, 1, "fieldnames"},
    {306, 0, CountRange(1, 2), CountRange(1, 2), "orderfields"},
    {307, 0, CountRange(1, kAny), 1, "class"},
    {308, 0, 1, 1, "isobject"},
    {309, 0, 2, 1, "isa"},
    {310, 0, 1, CountRange(0, 1), "methods"},
    {311, 0, CountRange(0, kAny), 0, "inferiorto"},
    {312, 0, CountRange(0, kAny), 0, "superiorto"},
    {313, 0, 1, CountRange(0, kAny), "eval"},
    {314, 0, CountRange(0, kAny), CountRange(0, kAny), "feval"},
    {315, 0, CountRange(0, kAny), CountRange(0, kAny), "builtin"},
    {316, 0, CountRange(1, kAny), 1, "inline"},
    {317, 0, 1, 1, "str2fun"},
    {319, 0, 1, 1, "fun2str"},
    {336, 0, CountRange(1, kAny), 0, "error"},
    {337, 0, CountRange(1, kAny), 0, "warning"},
    {338, 0, 1, 0, "rethrow"},
    {339, 0, 0, CountRange(1, 2), "lasterr"},
    {340, 0, 0, 1, "lasterror"},
    {344, 0, 0, 1, "info"},
    {345, 0, CountRange(1, kAny), 0, "assert"},
    {-1, 0, 0, 0, ""},
}};

namespace {

constexpr bool SameName(const char* a, const char* b) {
  int i = 0;
  for (; i < kCoreNameSize && a[i] != '\0'; ++i) {
    if (a[i] != b[i]) return false;
  }
  return i == kCoreNameSize || b[i] == '\0';
}

// Records stand in opcode order, and the two names of one opcode are
// neighbours, so the first record of an opcode is its shown name.
constexpr bool CoreRecordsOrdered() {
  for (int i = 1; i < kCoreBuiltinCount; ++i) {
    if (kCoreBuiltins[i].opcode < kCoreBuiltins[i - 1].opcode) return false;
  }
  return true;
}

constexpr bool CoreNamesUnique() {
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    if (kCoreBuiltins[i].name[0] == '\0' || kCoreBuiltins[i].zero != 0) return false;
    for (int j = i + 1; j < kCoreBuiltinCount; ++j) {
      if (SameName(kCoreBuiltins[i].name, kCoreBuiltins[j].name)) return false;
    }
  }
  const CoreBuiltinRecord& end = kCoreBuiltins[kCoreBuiltinCount];
  return end.opcode == -1 && end.name[0] == '\0';
}

// First record of each opcode, -1 where there is none.
constexpr std::array<int16_t, kOpcodeCount> BuildFirstRecordIndex() {
  std::array<int16_t, kOpcodeCount> index{};
  for (int16_t& entry : index) entry = -1;
  for (int i = kCoreBuiltinCount - 1; i >= 0; --i) {
    index[kCoreBuiltins[i].opcode] = static_cast<int16_t>(i);
  }
  return index;
}
constexpr std::array<int16_t, kOpcodeCount> kFirstRecordOfOpcode = BuildFirstRecordIndex();

constexpr bool FirstNameIs(int32_t opcode, const char* name) {
  int16_t i = kFirstRecordOfOpcode[opcode];
  return i >= 0 && SameName(kCoreBuiltins[i].name, name);
}

constexpr bool HasNoCoreRecord(int32_t opcode) { return kFirstRecordOfOpcode[opcode] < 0; }

static_assert(CheckOpcodeTablesOf(kOpcodeDescriptors, kCoreBuiltins) == 0);
static_assert(CoreRecordsOrdered());
static_assert(CoreNamesUnique());

// The named core opcodes agree with the table.
static_assert(FirstNameIs(kOpImagUnit, "i") && FirstNameIs(kOpPi, "pi") &&
              FirstNameIs(kOpGoldenRatio, "goldenratio") && FirstNameIs(kOpInf, "inf") &&
              FirstNameIs(kOpNan, "nan") && FirstNameIs(kOpRealmin, "realmin") &&
              FirstNameIs(kOpRealmax, "realmax") && FirstNameIs(kOpEps, "eps") &&
              FirstNameIs(kOpTrue, "true") && FirstNameIs(kOpFalse, "false"));
static_assert(FirstNameIs(kOpDisp, "disp") && FirstNameIs(kOpHorzcat, "horzcat") &&
              FirstNameIs(kOpVertcat, "vertcat") && FirstNameIs(kOpColon, "colon") &&
              FirstNameIs(kOpClear, "clear") && FirstNameIs(kOpSubsref, "subsref") &&
              FirstNameIs(kOpSubsasgn, "subsasgn") && FirstNameIs(kOpNargin, "nargin") &&
              FirstNameIs(kOpNargout, "nargout") && FirstNameIs(kOpDeal, "deal"));
static_assert(FirstNameIs(kOpUplus, "uplus") && FirstNameIs(kOpUminus, "uminus") &&
              FirstNameIs(kOpConj, "conj") && FirstNameIs(kOpReal, "real") &&
              FirstNameIs(kOpImag, "imag") && FirstNameIs(kOpAbs, "abs") &&
              FirstNameIs(kOpSign, "sign") && FirstNameIs(kOpCtranspose, "ctranspose") &&
              FirstNameIs(kOpTranspose, "transpose") && FirstNameIs(kOpExp, "exp") &&
              FirstNameIs(kOpSin, "sin") && FirstNameIs(kOpCos, "cos") &&
              FirstNameIs(kOpTan, "tan") && FirstNameIs(kOpAtan, "atan") &&
              FirstNameIs(kOpSqrt, "sqrt") && FirstNameIs(kOpDouble, "double"));
static_assert(FirstNameIs(kOpInt8, "int8") && FirstNameIs(kOpInt16, "int16") &&
              FirstNameIs(kOpInt32, "int32") && FirstNameIs(kOpUint8, "uint8") &&
              FirstNameIs(kOpUint16, "uint16") && FirstNameIs(kOpUint32, "uint32") &&
              FirstNameIs(kOpInt64, "int64") && FirstNameIs(kOpUint64, "uint64"));
static_assert(FirstNameIs(kOpIsdefined, "isdefined") && FirstNameIs(kOpMtimes, "mtimes") &&
              FirstNameIs(kOpExist, "exist") && FirstNameIs(kOpStruct, "struct") &&
              FirstNameIs(kOpStructarray, "structarray") && FirstNameIs(kOpClass, "class") &&
              FirstNameIs(kOpEval, "eval") && FirstNameIs(kOpFeval, "feval") &&
              FirstNameIs(kOpBuiltin, "builtin") && FirstNameIs(kOpInline, "inline") &&
              FirstNameIs(kOpStr2fun, "str2fun") && FirstNameIs(kOpFun2str, "fun2str"));
static_assert(FirstNameIs(kOpError, "error") && FirstNameIs(kOpWarning, "warning") &&
              FirstNameIs(kOpRethrow, "rethrow") && FirstNameIs(kOpLasterr, "lasterr") &&
              FirstNameIs(kOpLasterror, "lasterror") && FirstNameIs(kOpInfo, "info") &&
              FirstNameIs(kOpAssert, "assert"));

// Language instructions have no core name.
static_assert(HasNoCoreRecord(kOpNop) && HasNoCoreRecord(kOpPushOne) &&
              HasNoCoreRecord(kOpPushSmallInt) && HasNoCoreRecord(kOpRollValues) &&
              HasNoCoreRecord(kOpPushEmpty) && HasNoCoreRecord(kOpBuildList) &&
              HasNoCoreRecord(kOpDeclareGlobal) && HasNoCoreRecord(kOpLoadVar) &&
              HasNoCoreRecord(kOpStoreVar) && HasNoCoreRecord(kOpIndexAssignSubscripts) &&
              HasNoCoreRecord(kOpMakeFunctionRef) && HasNoCoreRecord(kOpJump) &&
              HasNoCoreRecord(kOpReturnFromCall) && HasNoCoreRecord(kOpLeaveFrame) &&
              HasNoCoreRecord(kOpPushCaughtError) && HasNoCoreRecord(kOpLineMarker) &&
              HasNoCoreRecord(kOpEndTask) && HasNoCoreRecord(kOpReservedCall));

}  // namespace

const CoreBuiltinRecord* FindCoreRecordByOpcode(int32_t opcode) {
  if (opcode < 0 || opcode >= kOpcodeCount) return nullptr;
  int16_t i = kFirstRecordOfOpcode[opcode];
  return i >= 0 ? &kCoreBuiltins[i] : nullptr;
}

const CoreBuiltinRecord* FindCoreRecordByName(const char* name, int32_t length) {
  // A core name has at most 11 bytes and no NUL inside.
  if (name == nullptr || length <= 0 || length >= kCoreNameSize) return nullptr;
  for (int i = 0; i < kCoreBuiltinCount; ++i) {
    const char* candidate = kCoreBuiltins[i].name;
    int k = 0;
    while (k < length && candidate[k] == name[k] && name[k] != '\0') ++k;
    if (k == length && candidate[k] == '\0') return &kCoreBuiltins[i];
  }
  return nullptr;
}

}  // namespace qel

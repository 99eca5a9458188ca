// Rearranging and generating arrays: flips, rot90, diag, tril and triu,
// repmat, meshgrid and ndgrid, diff, kron, sub2ind and ind2sub.
#include "lib/core/rearrange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/interp/opcode_table.h"
#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"
#include "tests/lib/core/builtin_cases.h"
#include "tests/lib/core/value_text.h"
#include "tests/support/test_engine.h"

namespace qel {
namespace {

using test::DescribeTop;
using test::PushRow;
using test::PushScalar;
using test::PushText;

using test::Pusher;

// Checks array rearranging built-ins mostly through a table: a row gives a pusher that puts the
// arguments on the value stack, the opcode to run, the argument and output counts, and the
// expected result as text. Small pushers shared by several rows come first, then the table, which
// one test hands to RunCases. A second test covers repmat over many random shapes by computing the
// source position of each result element independently. Matrices are written and stored row by
// row, and the expected strings depend on that.
void Push22(EngineContext* c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); }
// Unequal sides make a swap of rows and columns visible: rot90 turns this 2x3 matrix into the 3x2
// matrix [3 6;2 5;1 4].
void Push23(EngineContext* c) { test::PushDoubles(c, 2, 3, {1, 2, 3, 4, 5, 6}); }
// The last dimension counts pages, and a page is filled row by row, so the pages are [1 2;3 4] and
// [5 6;7 8]. Flipping dimension 3 therefore yields 5 6 7 8 1 2 3 4.
void PushCube(EngineContext* c) { test::PushNdDoubles(c, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}); }
// Packing folds the two scalars into one list value, so rows using this pusher alone pass an
// argument count of 1.
void PushList12(EngineContext* c) {
  PushScalar(c, 1);
  PushScalar(c, 2);
  test::PackList(c, 2);
}
void PushAB(EngineContext* c) {
  PushScalar(c, 1);
  PushScalar(c, 2);
  test::PackStruct(c, {"a", "b"});
}

// The two numbers in a row are the argument count and the output count; the first must equal the
// values its pusher leaves on the stack. Several outputs are separated by bars with the last
// output first, arrays with pages show their size and then the elements in storage order, and a
// failing call is written as "error" with its code.
const test::BuiltinCase kCases[] = {
    // flips
    {"fliplr list", kOpFliplr,
     [](auto c) {
       // Mixed element types show that the list is reversed by moving whole elements: {1,'a',3}
       // becomes {3,'a',1}.
       PushScalar(c, 1);
       PushText(c, "a");
       PushScalar(c, 3);
       test::PackList(c, 3);
     },
     1, 1, "{3,'a',1}"},
    {"fliplr matrix", kOpFliplr, Push22, 1, 1, "[2 1;4 3]"},
    {"fliplr complex", kOpFliplr, [](auto c) { test::PushComplexRow(c, {1, 2}, {3, 0}); }, 1, 1,
     "[2+0i 1+3i]"},
    {"fliplr char", kOpFliplr, [](auto c) { PushText(c, "abc"); }, 1, 1, "'cba'"},
    {"fliplr cell", kOpFliplr,
     [](auto c) {
       // The four values form the cell [1 2;3 4] row by row, and reversing within the rows gives
       // 2,1,4,3. Reversing the whole storage would give 4,3,2,1.
       for (double x : {1, 2, 3, 4}) PushScalar(c, x);
       test::PackList(c, 4);
       test::MakeCell(c, {2, 2});
     },
     1, 1, "cell2x2{2,1,4,3}"},
    {"fliplr structure", kOpFliplr, PushAB, 1, 1, "struct(a=1,b=2)"},
    {"flipud row", kOpFlipud, [](auto c) { PushRow(c, {1, 2, 3}); }, 1, 1, "[1 2 3]"},
    {"flipud matrix", kOpFlipud, [](auto c) { test::PushInts<int16_t>(c, {2, 2}, {1, 2, 3, 4}); }, 1,
     1, "int16[3 4;1 2]"},
    {"flipud cell column", kOpFlipud,
     [](auto c) {
       // The same two values as a 2x1 cell do change under flipud. A plain list acts as a single
       // row, so the list row after this one stays {1,2}.
       PushList12(c);
       test::MakeCell(c, {2, 1});
     },
     1, 1, "cell2x1{2,1}"},
    {"flipud list", kOpFlipud, PushList12, 1, 1, "{1,2}"},
    {"flipdim beyond", kOpFlipdim, [](auto c) { Push22(c); PushScalar(c, 3); }, 2, 1, "[1 2;3 4]"},
    {"flipdim pages", kOpFlipdim, [](auto c) { PushCube(c); PushScalar(c, 3); }, 2, 1,
     "double[2x2x2: 5 6 7 8 1 2 3 4]"},
    {"flipdim list", kOpFlipdim, [](auto c) { PushList12(c); PushScalar(c, 2); }, 2, 1,
     "cell1x2{2,1}"},
    {"flipdim 0", kOpFlipdim, [](auto c) { Push22(c); PushScalar(c, 0); }, 2, 1, "error 34"},
    // rot90
    {"rot90", kOpRot90, Push22, 1, 1, "[2 4;1 3]"},
    {"rot90 -1", kOpRot90, [](auto c) { Push22(c); PushScalar(c, -1); }, 2, 1, "[3 1;4 2]"},
    {"rot90 2", kOpRot90, [](auto c) { Push22(c); PushScalar(c, 2); }, 2, 1, "[4 3;2 1]"},
    {"rot90 4", kOpRot90, [](auto c) { Push22(c); PushScalar(c, 4); }, 2, 1, "[1 2;3 4]"},
    {"rot90 wide", kOpRot90, Push23, 1, 1, "[3 6;2 5;1 4]"},
    {"rot90 pages", kOpRot90, PushCube, 1, 1, "double[2x2x2: 2 4 1 3 6 8 5 7]"},
    {"rot90 complex", kOpRot90, [](auto c) { test::PushComplexRow(c, {1, 2}, {1, 0}); }, 1, 1,
     "[2+0i;1+1i]"},
    {"rot90 list", kOpRot90, PushList12, 1, 1, "cell2x1{2,1}"},
    {"rot90 list 4", kOpRot90, [](auto c) { PushList12(c); PushScalar(c, 4); }, 2, 1, "{1,2}"},
    {"rot90 empty", kOpRot90, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); PushScalar(c, 1.5); }, 2,
     1, "[]"},
    {"rot90 k not integer", kOpRot90, [](auto c) { Push22(c); PushScalar(c, 1.5); }, 2, 1,
     "error 102"},
    // triangles
    {"triu", kOpTriu, [](auto c) { test::PushDoubles(c, 3, 3, {8, 1, 6, 3, 5, 7, 4, 9, 2}); PushScalar(c, 1); },
     2, 1, "[0 1 6;0 0 7;0 0 0]"},
    {"tril", kOpTril, [](auto c) { test::PushDoubles(c, 2, 3, {1, 1, 1, 1, 1, 1}); PushScalar(c, -1); },
     2, 1, "[0 0 0;1 0 0]"},
    {"tril whole", kOpTril, [](auto c) { Push23(c); PushScalar(c, 5); }, 2, 1, "[1 2 3;4 5 6]"},
    {"triu whole", kOpTriu, [](auto c) { Push23(c); PushScalar(c, -5); }, 2, 1, "[1 2 3;4 5 6]"},
    {"tril far below", kOpTril, [](auto c) { Push23(c); PushScalar(c, -5); }, 2, 1, "[0 0 0;0 0 0]"},
    {"triu complex", kOpTriu, [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}, {1, 1, 1, 1}); },
     1, 1, "[1+1i 2+1i;0+0i 4+1i]"},
    {"tril int8", kOpTril, [](auto c) { test::PushInts<int8_t>(c, {2, 2}, {1, 2, 3, 4}); }, 1, 1,
     "int8[1 0;3 4]"},
    {"tril of pages", kOpTril, PushCube, 1, 1, "error 34"},
    {"tril of a list", kOpTril, PushList12, 1, 1, "error 46"},
    // diag
    {"diag above", kOpDiag, [](auto c) { PushRow(c, {1, 2}); PushScalar(c, 1); }, 2, 1,
     "[0 1 0;0 0 2;0 0 0]"},
    {"diag below", kOpDiag, [](auto c) { PushRow(c, {1, 2}); PushScalar(c, -1); }, 2, 1,
     "[0 0 0;1 0 0;0 2 0]"},
    {"diag column", kOpDiag, [](auto c) { test::PushDoubles(c, 2, 1, {1, 2}); }, 1, 1,
     "[1 0;0 2]"},
    {"diag scalar shifted", kOpDiag, [](auto c) { PushScalar(c, 5); PushScalar(c, 1); }, 2, 1,
     "[0 5;0 0]"},
    {"diag of a matrix", kOpDiag, Push22, 1, 1, "[1;4]"},
    {"diag of a matrix above", kOpDiag, [](auto c) { Push23(c); PushScalar(c, 1); }, 2, 1, "[2;6]"},
    {"diag of a matrix below", kOpDiag, [](auto c) { Push22(c); PushScalar(c, -1); }, 2, 1, "3"},
    {"diag beyond", kOpDiag, [](auto c) { Push22(c); PushScalar(c, 5); }, 2, 1, "[]"},
    {"diag empty", kOpDiag, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); }, 1, 1, "[]"},
    {"diag int8", kOpDiag, [](auto c) { test::PushInts<int8_t>(c, {1, 2}, {1, 2}); }, 1, 1,
     "int8[1 0;0 2]"},
    {"diag complex", kOpDiag, [](auto c) { test::PushComplexRow(c, {1, 2}, {1, 0}); }, 1, 1,
     "[1+1i 0+0i;0+0i 2+0i]"},
    {"diag of pages", kOpDiag, PushCube, 1, 1, "[1;4]"},
    {"diag of a list", kOpDiag, PushList12, 1, 1, "error 45"},
    // repmat
    {"repmat square", kOpRepmat, [](auto c) { PushRow(c, {1, 2}); PushScalar(c, 2); }, 2, 1,
     "[1 2 1 2;1 2 1 2]"},
    {"repmat pages", kOpRepmat, [](auto c) { PushScalar(c, 1); PushRow(c, {2, 1, 3}); }, 2, 1,
     "double[2x1x3: 1 1 1 1 1 1]"},
    {"repmat zero", kOpRepmat,
     [](auto c) {
       // A zero count is valid and gives an empty result, even though the other count is 3.
       PushRow(c, {1, 2});
       PushScalar(c, 0);
       PushScalar(c, 3);
     },
     3, 1, "[]"},
    {"repmat char", kOpRepmat,
     [](auto c) {
       // The text is one 1x2 row of characters, so two copies side by side read 'abab' and the
       // class stays char.
       PushText(c, "ab");
       PushScalar(c, 1);
       PushScalar(c, 2);
     },
     3, 1, "'abab'"},
    {"repmat column", kOpRepmat,
     [](auto c) {
       // The column is copied as a block, giving 1, 2, 1, 2 downwards. Repeating single elements
       // would give 1, 1, 2, 2 instead.
       test::PushDoubles(c, 2, 1, {1, 2});
       PushScalar(c, 2);
       PushScalar(c, 2);
     },
     3, 1, "[1 1;2 2;1 1;2 2]"},
    {"repmat matrix into pages", kOpRepmat, [](auto c) { Push22(c); PushRow(c, {1, 1, 2}); }, 2, 1,
     "double[2x2x2: 1 2 3 4 1 2 3 4]"},
    {"repmat pages of pages", kOpRepmat, [](auto c) { PushCube(c); PushRow(c, {1, 2}); }, 2, 1,
     "double[2x4x2: 1 2 1 2 3 4 3 4 5 6 5 6 7 8 7 8]"},
    {"repmat complex", kOpRepmat,
     [](auto c) {
       test::PushComplexRow(c, {1}, {2});
       // Counts may come as one vector in place of separate arguments; {1, 2} means one copy down
       // and two across.
       PushRow(c, {1, 2});
     },
     2, 1, "[1+2i 1+2i]"},
    {"repmat int16", kOpRepmat,
     [](auto c) {
       // The negative element shows that the sign survives tiling in an integer class.
       test::PushInts<int16_t>(c, {1, 2}, {-1, 2});
       PushScalar(c, 2);
       PushScalar(c, 1);
     },
     3, 1, "int16[-1 2;-1 2]"},
    {"repmat list", kOpRepmat,
     [](auto c) {
       // The list tiles as a 1x2 row. Two copies downwards no longer fit a flat list, so the
       // result is a 2x2 cell, while a zero count gives an empty list.
       PushList12(c);
       PushScalar(c, 2);
       PushScalar(c, 1);
     },
     3, 1, "cell2x2{1,2,1,2}"},
    {"repmat list zero", kOpRepmat, [](auto c) { PushList12(c); PushScalar(c, 0); }, 2, 1, "{}"},
    {"repmat structure", kOpRepmat, [](auto c) { PushAB(c); PushRow(c, {1, 2}); }, 2, 1,
     "struct1x2[2]{a=1,b=2;a=1,b=2}"},
    {"repmat structure zero", kOpRepmat, [](auto c) { PushAB(c); PushScalar(c, 0); }, 2, 1,
     "struct()"},
    {"repmat empty size", kOpRepmat, [](auto c) { PushScalar(c, 1); ASSERT_EQ(PushEmptyMatrix(c), 0); },
     2, 1, "error 103"},
    {"repmat 17 sizes", kOpRepmat,
     [](auto c) { PushScalar(c, 1); PushRow(c, std::vector<double>(17, 1)); }, 2, 1, "error 103"},
    {"repmat text size", kOpRepmat, [](auto c) { PushScalar(c, 1); PushText(c, "a"); }, 2, 1,
     "error 46"},
    {"repmat NaN", kOpRepmat, [](auto c) { PushScalar(c, 1); PushScalar(c, test::kNaN); }, 2, 1,
     "error 102"},
    {"repmat m not integer", kOpRepmat,
     [](auto c) {
       // Uses the form with separate counts, so the whole-number check is exercised there as well
       // as on a single count.
       PushScalar(c, 1);
       PushScalar(c, 2.5);
       PushScalar(c, 1);
     },
     3, 1, "error 102"},
    {"repmat too large", kOpRepmat, [](auto c) { PushScalar(c, 1); PushRow(c, {1e6, 1e6}); }, 2, 1,
     "error 109"},
    // grids
    {"meshgrid", kOpMeshgrid,
     [](auto c) {
       // The first input runs along the columns and the second down the rows, so lengths 3 and 2
       // give 2x3 outputs. The expected text starts with the second output, [1 1 1;2 2 2].
       PushRow(c, {1, 2, 3});
       PushRow(c, {1, 2});
     },
     2, 2, "[1 1 1;2 2 2] | [1 2 3;1 2 3]"},
    {"meshgrid one input", kOpMeshgrid, [](auto c) { PushRow(c, {1, 2}); }, 1, 1, "[1 2;1 2]"},
    {"meshgrid keeps classes", kOpMeshgrid,
     [](auto c) {
       // Each output keeps the class of its own input, char for the first and double for the
       // second. The second input is a column, so orientation does not matter here.
       PushText(c, "ab");
       test::PushDoubles(c, 2, 1, {1, 2});
     },
     2, 2, "[1 1;2 2] | char['ab';'ab']"},
    {"ndgrid", kOpNdgrid,
     [](auto c) {
       // Unlike meshgrid, the first input runs down the rows: lengths 2 and 3 give 2x3 outputs,
       // and the first output, [1 1 1;2 2 2], is again written last.
       PushRow(c, {1, 2});
       PushRow(c, {1, 2, 3});
     },
     2, 2, "[1 2 3;1 2 3] | [1 1 1;2 2 2]"},
    {"ndgrid one output", kOpNdgrid, [](auto c) { PushRow(c, {1, 2, 3}); }, 1, 1, "[1;2;3]"},
    {"ndgrid three of one", kOpNdgrid, [](auto c) { PushRow(c, {1, 2}); }, 1, 3,
     "double[2x2x2: 1 1 1 1 2 2 2 2] | double[2x2x2: 1 2 1 2 1 2 1 2] | "
     "double[2x2x2: 1 1 2 2 1 1 2 2]"},
    {"ndgrid of a list", kOpNdgrid, PushList12, 1, 1, "cell2x1{1,2}"},
    {"ndgrid fewer inputs", kOpNdgrid,
     [](auto c) {
       // A single input is reused for all outputs, as in the row with one input and three outputs,
       // but two inputs cannot serve three outputs.
       PushRow(c, {1, 2});
       PushRow(c, {1, 2});
     },
     2, 3, "error 126"},
    {"ndgrid of a marker", kOpNdgrid,
     [](auto c) { ASSERT_EQ(PushNamedArgMarker(c, 0), 0); }, 1, 1, "error 46"},
    // diff
    {"diff", kOpDiff, [](auto c) { PushRow(c, {1, 4, 9, 16}); }, 1, 1, "[3 5 7]"},
    {"diff 2", kOpDiff, [](auto c) { PushRow(c, {1, 4, 9, 16}); PushScalar(c, 2); }, 2, 1, "[2 2]"},
    {"diff too far", kOpDiff, [](auto c) { PushRow(c, {1, 2}); PushScalar(c, 5); }, 2, 1, "[]"},
    {"diff down rows", kOpDiff, [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 4, 8}); }, 1, 1,
     "[3 6]"},
    {"diff along rows", kOpDiff,
     [](auto c) {
       // The arguments are data, order and dimension. Along dimension 2 the rows give 2-1 = 1 and
       // 8-4 = 4, whereas the default for this matrix works down the rows and gives [3 6].
       test::PushDoubles(c, 2, 2, {1, 2, 4, 8});
       PushScalar(c, 1);
       PushScalar(c, 2);
     },
     3, 1, "[1;4]"},
    {"diff pages", kOpDiff,
     [](auto c) {
       // Subtracts page 1 from page 2, so all elements are 4. The one page left collapses to a
       // plain 2x2 matrix.
       PushCube(c);
       PushScalar(c, 1);
       PushScalar(c, 3);
     },
     3, 1, "[4 4;4 4]"},
    {"diff 0", kOpDiff, [](auto c) { PushRow(c, {1, 4}); PushScalar(c, 0); }, 2, 1, "[1 4]"},
    {"diff empty order", kOpDiff, [](auto c) { PushRow(c, {1, 4}); ASSERT_EQ(PushEmptyMatrix(c), 0); },
     2, 1, "3"},
    {"diff complex", kOpDiff, [](auto c) { test::PushComplexRow(c, {1, 2}, {0, 3}); }, 1, 1, "1+3i"},
    {"diff order vector", kOpDiff, [](auto c) { PushRow(c, {1, 4}); PushRow(c, {1, 2}); }, 2, 1,
     "error 21"},
    {"diff negative order", kOpDiff, [](auto c) { PushRow(c, {1, 4}); PushScalar(c, -1); }, 2, 1,
     "error 103"},
    {"diff NaN order", kOpDiff, [](auto c) { PushRow(c, {1, 4}); PushScalar(c, test::kNaN); }, 2, 1,
     "error 103"},
    {"diff dim 0", kOpDiff,
     [](auto c) {
       // Dimensions count from 1, so 0 is refused with the same code as in flipdim.
       PushRow(c, {1, 4});
       PushScalar(c, 1);
       PushScalar(c, 0);
     },
     3, 1, "error 34"},
    {"diff int8", kOpDiff, [](auto c) { test::PushInts<int8_t>(c, {1, 2}, {1, 2}); }, 1, 1,
     "error 46"},
    // kron
    {"kron", kOpKron, [](auto c) { PushRow(c, {1, 2}); test::PushDoubles(c, 2, 1, {1, 1}); }, 2, 1,
     "[1 2;1 2]"},
    {"kron blocks", kOpKron, [](auto c) { Push22(c); PushRow(c, {1, 10}); }, 2, 1,
     "[1 10 2 20;3 30 4 40]"},
    {"kron complex", kOpKron,
     [](auto c) {
       // The operands are i and [i 2], since the helper takes real parts and then imaginary parts.
       // The products are i*i = -1 and i*2 = 2i.
       test::PushComplexRow(c, {0}, {1});
       test::PushComplexRow(c, {0, 2}, {1, 0});
     },
     2, 1, "[-1+0i 0+2i]"},
    {"kron empty", kOpKron, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); PushRow(c, {1, 2}); }, 2, 1,
     "[]"},
    {"kron int8", kOpKron, [](auto c) { test::PushInts<int8_t>(c, {1, 1}, {1}); PushScalar(c, 2); }, 2,
     1, "error 46"},
    // sub2ind and ind2sub
    {"sub2ind", kOpSub2ind,
     [](auto c) {
       // Linear indices count from 1 along the rows: in a 2x3 array, row 2 and column 1 give
       // (2-1)*3 + 1 = 4.
       PushRow(c, {2, 3});
       PushScalar(c, 2);
       PushScalar(c, 1);
     },
     3, 1, "4"},
    {"sub2ind one subscript", kOpSub2ind, [](auto c) { PushRow(c, {2, 3}); PushScalar(c, 5); }, 2, 1,
     "5"},
    {"sub2ind arrays", kOpSub2ind,
     [](auto c) {
       // Subscript arrays pair up element by element: (1,3) gives 3 and (2,1) gives 4.
       PushRow(c, {2, 3});
       PushRow(c, {1, 2});
       PushRow(c, {3, 1});
     },
     3, 1, "[3 4]"},
    {"sub2ind broadcast", kOpSub2ind,
     [](auto c) {
       // The scalar row 2 is combined with each of the columns 1 to 3, which gives the whole
       // second row, 4 5 6.
       PushRow(c, {2, 3});
       PushScalar(c, 2);
       PushRow(c, {1, 2, 3});
     },
     3, 1, "[4 5 6]"},
    {"sub2ind pages", kOpSub2ind,
     [](auto c) {
       // A page holds 2*3 = 6 elements, so (2,3,2) gives (2-1)*6 + (2-1)*3 + 3 = 12.
       PushRow(c, {2, 3, 4});
       PushScalar(c, 2);
       PushScalar(c, 3);
       PushScalar(c, 2);
     },
     4, 1, "12"},
    {"sub2ind square size", kOpSub2ind,
     [](auto c) {
       // A scalar size stands for a square, here 3x3, so (2,2) gives (2-1)*3 + 2 = 5.
       PushScalar(c, 3);
       PushScalar(c, 2);
       PushScalar(c, 2);
     },
     3, 1, "5"},
    {"sub2ind sizes differ", kOpSub2ind,
     [](auto c) {
       // Lengths 2 and 3 do not match and neither is 1, so no broadcasting is possible.
       PushRow(c, {2, 3});
       PushRow(c, {1, 2});
       PushRow(c, {1, 2, 3});
     },
     3, 1, "error 20"},
    {"sub2ind too many sizes", kOpSub2ind,
     [](auto c) {
       // Two subscripts for three sizes are refused, while a single subscript for two sizes is
       // accepted and returned as the linear index.
       PushRow(c, {2, 3, 4});
       PushScalar(c, 1);
       PushScalar(c, 1);
     },
     3, 1, "error 125"},
    {"sub2ind alone", kOpSub2ind, [](auto c) { PushRow(c, {2, 3}); }, 1, 1, "error 125"},
    {"sub2ind text sizes", kOpSub2ind,
     [](auto c) {
       // Text is not converted to character codes to serve as sizes.
       PushText(c, "ab");
       PushScalar(c, 1);
       PushScalar(c, 1);
     },
     3, 1, "error 46"},
    {"sub2ind integer subscript", kOpSub2ind,
     [](auto c) {
       PushRow(c, {2, 3});
       // The value 1 would be in range, so it is the int8 class of the subscript that causes the
       // error.
       test::PushInt<int8_t>(c, 1);
       PushScalar(c, 1);
     },
     3, 1, "error 46"},
    {"ind2sub", kOpInd2sub, [](auto c) { PushRow(c, {2, 3}); PushScalar(c, 4); }, 2, 2, "1 | 2"},
    {"ind2sub beyond the sizes", kOpInd2sub, [](auto c) { PushRow(c, {2, 3}); PushScalar(c, 4); }, 2,
     3, "1 | 1 | 2"},
    {"ind2sub pages", kOpInd2sub, [](auto c) { PushRow(c, {2, 3, 4}); PushRow(c, {1, 18}); }, 2, 3,
     "[1 3] | [1 3] | [1 2]"},
    {"ind2sub square size", kOpInd2sub, [](auto c) { PushScalar(c, 3); PushScalar(c, 5); }, 2, 1,
     "2"},
    {"ind2sub too few outputs", kOpInd2sub, [](auto c) { PushRow(c, {2, 3}); PushScalar(c, 4); }, 2,
     1, "error 127"},
    {"ind2sub 17 outputs", kOpInd2sub, [](auto c) { PushScalar(c, 2); PushScalar(c, 1); }, 2, 17,
     "error 126"},
    {"ind2sub text index", kOpInd2sub, [](auto c) { PushRow(c, {2, 3}); PushText(c, "a"); }, 2, 2,
     "error 45"},
};

class RearrangeTest : public test::BuiltinCaseTest {};

TEST_F(RearrangeTest, BuiltIns) { RunCases(kCases); }

// repmat against element-by-element tiling for random shapes and counts.
TEST_F(RearrangeTest, TilingMatchesSubscriptArithmetic) {
  // The fixed seed makes a failing trial repeatable with one standard library. The mapping done by
  // uniform_int_distribution is left to the implementation, so another library may produce other
  // shapes.
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> side(1, 3);
  for (int trial = 0; trial < 200; ++trial) {
    // The source has 2 to 4 dimensions and the count vector 1 to 4 entries. The cycles of 3 and 4
    // share no factor, so every pairing occurs within 12 trials.
    int32_t nd = 2 + trial % 3;
    std::vector<int32_t> dims(nd);
    for (int32_t& d : dims) d = side(random);
    int32_t nc = 1 + trial % 4;
    std::vector<double> counts(nc);
    for (double& c : counts) c = side(random);
    int64_t count = 1;
    for (int32_t d : dims) count *= d;
    std::vector<int16_t> values(count);
    // An element's value is its own storage position, so a mismatch shows which source element was
    // copied. At most 3^4 = 81 elements exist, well inside int16.
    for (int64_t k = 0; k < count; ++k) values[k] = static_cast<int16_t>(k);
    test::PushInts<int16_t>(ctx, dims, values);
    PushRow(ctx, counts);
    ASSERT_EQ(test::CallOpcode(ctx, kOpRepmat, 2), kOk);
    test::ArrayValue tiled = test::ReadArray(ctx);
    // Expected: the result subscripts reduced modulo the source dimensions;
    // a single count m means m x m.
    if (nc == 1) {
      // Done after the call, so repmat still receives the single count and has to expand it
      // itself.
      counts.push_back(counts[0]);
      nc = 2;
    }
    // Shapes and counts of different length are padded with ones. A 2x3 source with counts {2, 1,
    // 3} gives a 4x3x3 result.
    int32_t rd = std::max<int32_t>(nd, nc);
    std::vector<int32_t> src(rd, 1);
    std::vector<int32_t> res(rd, 1);
    for (int32_t i = 0; i < rd; ++i) {
      src[i] = i < nd ? dims[i] : 1;
      res[i] = src[i] * (i < nc ? static_cast<int32_t>(counts[i]) : 1);
    }
    auto strides = [](const std::vector<int32_t>& d) {
      std::vector<int64_t> s(d.size());
      // Columns are adjacent, a row step skips all columns, and later dimensions step over whole
      // pages: sizes {2, 3, 4} give strides {3, 1, 6}. Needs at least two dimensions, which the
      // source always has.
      s[1] = 1;
      s[0] = d[1];
      int64_t step = int64_t{d[0]} * d[1];
      for (size_t i = 2; i < d.size(); ++i) {
        s[i] = step;
        step *= d[i];
      }
      return s;
    };
    std::vector<int64_t> rs = strides(res);
    std::vector<int64_t> ss = strides(src);
    int64_t total = 1;
    for (int32_t d : res) total *= d;
    // Must stop the test on a mismatch, because the loop below indexes tiled.re up to total.
    ASSERT_EQ(tiled.re.size(), static_cast<size_t>(total));
    for (int64_t r = 0; r < total; ++r) {
      int64_t s = 0;
      // Recovers the result subscript, wraps it into the source, and adds its stride. For a 1x2
      // source with counts 2x2, the result is 2x4; element 7 is row 1, column 3, which wraps to
      // row 0, column 1, so s = 1.
      for (int32_t i = 0; i < rd; ++i) s += ((r / rs[i]) % res[i]) % src[i] * ss[i];
      ASSERT_EQ(tiled.re[r], values[s]) << "trial " << trial << " element " << r;
    }
    // Keeps the stack from growing over the 200 trials.
    DropValues(ctx, 0, 1);
  }
}

}  // namespace
}  // namespace qel

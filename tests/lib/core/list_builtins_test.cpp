// Lists, cells and structures: conversions from and to arrays, building
// structures and structure arrays, and the field built-ins.
#include "lib/core/list_builtins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
using test::PushStrings;
using test::PushText;

using test::Pusher;

// struct('a', 1, 'b', 2).
void PushAB(EngineContext* c) {
  // The values go on the stack first and PackStruct pairs them with the names in push order, so a
  // gets 1 and b gets 2.
  PushScalar(c, 1);
  PushScalar(c, 2);
  test::PackStruct(c, {"a", "b"});
}

// The arguments of structarray('a', {1, 2, 3}, 'b', {4, 5, 6}).
void PushStructRowArguments(EngineContext* c) {
  // Names and lists alternate, and each packed list counts as one argument, so callers pass 4 as
  // the argument count.
  PushText(c, "a");
  for (double x : {1, 2, 3}) PushScalar(c, x);
  test::PackList(c, 3);
  PushText(c, "b");
  for (double x : {4, 5, 6}) PushScalar(c, x);
  test::PackList(c, 3);
}

// That 1 x 3 structure array.
void PushStructRow(EngineContext* c) {
  PushStructRowArguments(c);
  // A failing ASSERT returns from this helper only; the calling test goes on with whatever is on
  // the stack.
  ASSERT_EQ(test::CallOpcode(c, kOpStructarray, 4), kOk);
}

// A 0 x 0 structure array with the field a: its element records do not
// exist, only its dimension record.
void PushEmptyStructArray(EngineContext* c) {
  // One name with an empty list: the list has no elements, so the array has none either, yet the
  // field was named.
  PushText(c, "a");
  test::PackList(c, 0);
  ASSERT_EQ(test::CallOpcode(c, kOpStructarray, 2), kOk);
}

// A cell array {1, 2; 3, 4}.
void PushCell22(EngineContext* c) {
  // The elements are given row by row, so 1 and 2 form the first row once the list of four is
  // reshaped.
  for (double x : {1, 2, 3, 4}) PushScalar(c, x);
  test::PackList(c, 4);
  test::MakeCell(c, {2, 2});
}

// The 2 x 3 matrix [1 2 3; 4 5 6].
void PushMatrix23(EngineContext* c) { test::PushDoubles(c, 2, 3, {1, 2, 3, 4, 5, 6}); }

// The values run row by row within a page and then page by page: page 1 is [1 2; 3 4] and page 2
// is [5 6; 7 8].
void PushCube(EngineContext* c) { test::PushNdDoubles(c, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}); }

// A case holds a label, the opcode, a function that pushes the arguments, the argument count, the
// result count and the expected text. The argument count must match what the function leaves on
// the stack. A text "error N" stands for a call that fails with that code. Cell contents are
// listed row by row, page after page, and the number in brackets after a structure array's size is
// its field count.
const test::BuiltinCase kCases[] = {
    // num2cell
    {"num2cell", kOpNum2cell, [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); }, 1, 1,
     "cell2x2{1,2,3,4}"},
    {"num2cell empty", kOpNum2cell, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); }, 1, 1, "{}"},
    {"num2cell empty with dims", kOpNum2cell,
     [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); PushScalar(c, 0); }, 2, 1, "{}"},
    {"num2cell complex", kOpNum2cell, [](auto c) { test::PushComplexRow(c, {1, 3}, {2, 0}); }, 1, 1,
     "cell1x2{1+2i,3}"},
    {"num2cell int8", kOpNum2cell, [](auto c) { test::PushInts<int8_t>(c, {1, 2}, {1, -2}); }, 1, 1,
     "cell1x2{int8[1],int8[-2]}"},
    {"num2cell char", kOpNum2cell, [](auto c) { PushText(c, "ab"); }, 1, 1, "cell1x2{'a','b'}"},
    {"num2cell logical", kOpNum2cell, [](auto c) { test::PushLogicals(c, {2, 1}, {1, 0}); }, 1, 1,
     "cell2x1{logical[1],logical[0]}"},
    {"num2cell columns", kOpNum2cell, [](auto c) { PushMatrix23(c); PushScalar(c, 1); }, 2, 1,
     "cell1x3{[1;4],[2;5],[3;6]}"},
    {"num2cell rows", kOpNum2cell, [](auto c) { PushMatrix23(c); PushScalar(c, 2); }, 2, 1,
     "cell2x1{[1 2 3],[4 5 6]}"},
    {"num2cell whole", kOpNum2cell, [](auto c) { PushMatrix23(c); PushRow(c, {1, 2}); }, 2, 1,
     "cell1x1{[1 2 3;4 5 6]}"},
    {"num2cell dimension beyond", kOpNum2cell, [](auto c) { PushMatrix23(c); PushScalar(c, 3); }, 2,
     1, "cell2x3{1,2,3,4,5,6}"},
    {"num2cell pages", kOpNum2cell, [](auto c) { PushCube(c); PushScalar(c, 3); }, 2, 1,
     "cell2x2{double[1x1x2: 1 5],double[1x1x2: 2 6],double[1x1x2: 3 7],double[1x1x2: 4 8]}"},
    {"num2cell complex single columns", kOpNum2cell,
     [](auto c) {
       // The real parts come first, then the imaginary ones. Dimension 1 keeps the column whole,
       // so the cell has one element and its value is still single and complex.
       test::PushSingles(c, {2, 1}, {1, 2}, {3, 4});
       PushScalar(c, 1);
     },
     2, 1, "cell1x1{single[1+3i;2+4i]}"},
    {"num2cell dimension 0", kOpNum2cell, [](auto c) { PushMatrix23(c); PushScalar(c, 0); }, 2, 1,
     "error 34"},
    {"num2cell of a list", kOpNum2cell, [](auto c) { PushStrings(c, {"a"}); }, 1, 1, "error 46"},
    // num2list
    {"num2list", kOpNum2list, [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); }, 1, 1,
     "{1,2,3,4}"},
    {"num2list rows", kOpNum2list,
     [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); PushScalar(c, 1); }, 2, 1,
     "{[1 2],[3 4]}"},
    {"num2list columns", kOpNum2list,
     [](auto c) { test::PushDoubles(c, 2, 2, {1, 2, 3, 4}); PushScalar(c, 2); }, 2, 1,
     "{[1;3],[2;4]}"},
    {"num2list beyond", kOpNum2list, [](auto c) { PushScalar(c, 5); PushScalar(c, 3); }, 2, 1,
     "{5}"},
    {"num2list pages", kOpNum2list, [](auto c) { PushCube(c); PushScalar(c, 3); }, 2, 1,
     "{[1 2;3 4],[5 6;7 8]}"},
    {"num2list rows of pages", kOpNum2list, [](auto c) { PushCube(c); PushScalar(c, 1); }, 2, 1,
     "{double[1x2x2: 1 2 5 6],double[1x2x2: 3 4 7 8]}"},
    {"num2list char", kOpNum2list, [](auto c) { PushText(c, "xy"); }, 1, 1, "{'x','y'}"},
    {"num2list empty", kOpNum2list, [](auto c) { ASSERT_EQ(PushEmptyMatrix(c), 0); PushScalar(c, 1); },
     2, 1, "{}"},
    {"num2list dimension 0", kOpNum2list, [](auto c) { PushScalar(c, 5); PushScalar(c, 0); }, 2, 1,
     "error 34"},
    {"num2list dimension 1.5", kOpNum2list, [](auto c) { PushScalar(c, 5); PushScalar(c, 1.5); }, 2,
     1, "error 102"},
    // list2num
    {"list2num", kOpList2num,
     [](auto c) {
       // Elements of 1, 2 and 1 columns join side by side into a 1 x 4 row, so the pieces need not
       // be equally wide.
       PushScalar(c, 1);
       PushRow(c, {2, 3});
       PushScalar(c, 4);
       test::PackList(c, 3);
     },
     1, 1, "[1 2 3 4]"},
    {"list2num empty", kOpList2num, [](auto c) { test::PackList(c, 0); }, 1, 1, "[]"},
    {"list2num one element", kOpList2num, [](auto c) { PushText(c, "ab"); test::PackList(c, 1); },
     1, 1, "'ab'"},
    {"list2num cell", kOpList2num, PushCell22, 1, 1, "[1 2 3 4]"},
    {"list2num structure", kOpList2num, PushAB, 1, 1, "[1 2]"},
    {"list2num sizes differ", kOpList2num,
     [](auto c) {
       // Joining side by side needs equal row counts; here 1 row meets 2.
       PushRow(c, {1, 2});
       test::PushDoubles(c, 2, 1, {3, 4});
       test::PackList(c, 2);
     },
     1, 1, "error 20"},
    {"list2num of an array", kOpList2num, [](auto c) { PushScalar(c, 5); }, 1, 1, "error 45"},
    // kinds
    {"islist list", kOpIslist, [](auto c) { test::PackList(c, 0); }, 1, 1, "logical[1]"},
    {"islist cell", kOpIslist, PushCell22, 1, 1, "logical[0]"},
    {"iscell list", kOpIscell, [](auto c) { test::PackList(c, 0); }, 1, 1, "logical[1]"},
    {"iscell structure", kOpIscell, PushAB, 1, 1, "logical[0]"},
    {"isstruct array", kOpIsstruct, PushStructRow, 1, 1, "logical[1]"},
    {"isstruct list", kOpIsstruct, [](auto c) { test::PackList(c, 0); }, 1, 1, "logical[0]"},
    // replist
    {"replist", kOpReplist,
     [](auto c) {
       // The list lies below its count. Three copies of two elements give one flat list of six,
       // not a list of three lists.
       PushScalar(c, 1);
       PushScalar(c, 2);
       test::PackList(c, 2);
       PushScalar(c, 3);
     },
     2, 1, "{1,2,1,2,1,2}"},
    {"replist zero", kOpReplist, [](auto c) { PushStrings(c, {"a"}); PushScalar(c, 0); }, 2, 1,
     "{}"},
    {"replist cell", kOpReplist, [](auto c) { PushCell22(c); PushScalar(c, 2); }, 2, 1, "error 46"},
    // struct
    {"struct", kOpStruct,
     [](auto c) {
       // The one-element list is stored as the value of b just as it is. structarray, in contrast,
       // would take the list apart into elements.
       PushText(c, "a");
       PushScalar(c, 1);
       PushText(c, "b");
       PushScalar(c, 2);
       test::PackList(c, 1);
     },
     4, 1, "struct(a=1,b={2})"},
    {"struct none", kOpStruct, [](auto) {}, 0, 1, "struct()"},
    {"struct duplicate names", kOpStruct,
     [](auto c) {
       // Repeated names are kept as two separate fields, with no merging and no error. Code that
       // looks fields up by name must therefore allow for more than one match.
       PushText(c, "a");
       PushScalar(c, 1);
       PushText(c, "a");
       PushScalar(c, 2);
     },
     4, 1, "struct(a=1,a=2)"},
    {"struct named argument", kOpStruct,
     [](auto c) {
       // A marker made from a symbol can stand where a text name would. It counts as an argument
       // of its own, hence 2 for one field.
       ASSERT_EQ(PushNamedArgMarker(c, test::Symbol(c, "k")), 0);
       PushScalar(c, 3);
     },
     2, 1, "struct(k=3)"},
    {"struct name alone", kOpStruct, [](auto c) { PushText(c, "a"); }, 1, 1, "error 125"},
    {"struct odd", kOpStruct,
     [](auto c) {
       // The last name has no value, so three arguments cannot be split into pairs.
       PushText(c, "a");
       PushScalar(c, 1);
       PushText(c, "b");
     },
     3, 1, "error 125"},
    {"struct empty name", kOpStruct, [](auto c) { PushText(c, ""); PushScalar(c, 1); }, 2, 1,
     "error 211"},
    {"struct long name", kOpStruct, [](auto c) { PushText(c, std::string(33, 'n')); PushScalar(c, 1); },
     2, 1, "error 212"},
    {"struct name of 32", kOpStruct,
     [](auto c) { PushText(c, std::string(32, 'n')); PushScalar(c, 1); }, 2, 1,
     "struct(nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn=1)"},
    {"struct number as name", kOpStruct, [](auto c) { PushScalar(c, 5); PushScalar(c, 1); }, 2, 1,
     "error 45"},
    {"struct of a structure", kOpStruct, PushAB, 1, 1, "struct(a=1,b=2)"},
    {"struct of a structure array", kOpStruct, PushStructRow, 1, 1,
     "struct1x3[2]{a=1,b=4;a=2,b=5;a=3,b=6}"},
    {"struct of a list", kOpStruct, [](auto c) { test::PackList(c, 0); }, 1, 1, "error 46"},
    // structarray
    {"structarray", kOpStructarray, PushStructRowArguments, 4, 1, "struct1x3[2]{a=1,b=4;a=2,b=5;a=3,b=6}"},
    {"structarray of cells", kOpStructarray,
     [](auto c) {
       // The shape of the cell becomes the shape of the structure array, and elements keep their
       // row by row order.
       PushText(c, "p");
       PushCell22(c);
     },
     2, 1, "struct2x2[1]{p=1;p=2;p=3;p=4}"},
    {"structarray one element", kOpStructarray,
     [](auto c) {
       // A single element yields a plain structure, not a 1 x 1 structure array, so the expected
       // text has no size in it.
       PushText(c, "a");
       PushScalar(c, 7);
       test::PackList(c, 1);
     },
     2, 1, "struct(a=7)"},
    {"structarray none", kOpStructarray, [](auto) {}, 0, 1, "struct0x0[0]{}"},
    {"structarray sizes differ", kOpStructarray,
     [](auto c) {
       // Both lists have the same rank but hold 2 and 3 elements, which is the error for sizes,
       // 20.
       PushText(c, "a");
       PushScalar(c, 1);
       PushScalar(c, 2);
       test::PackList(c, 2);
       PushText(c, "b");
       PushScalar(c, 1);
       PushScalar(c, 2);
       PushScalar(c, 3);
       test::PackList(c, 3);
     },
     4, 1, "error 20"},
    {"structarray ranks differ", kOpStructarray,
     [](auto c) {
       // Both values hold two elements, but one is a 1 x 1 x 2 cell and the other a plain list.
       // The differing number of dimensions has its own error, 21, apart from the 20 for differing
       // sizes.
       PushText(c, "a");
       for (double x : {1, 2}) PushScalar(c, x);
       test::PackList(c, 2);
       test::MakeCell(c, {1, 1, 2});
       PushText(c, "b");
       for (double x : {1, 2}) PushScalar(c, x);
       test::PackList(c, 2);
     },
     4, 1, "error 21"},
    {"structarray value not a list", kOpStructarray, [](auto c) { PushText(c, "a"); PushScalar(c, 1); },
     2, 1, "error 46"},
    {"structarray odd", kOpStructarray, [](auto c) { PushText(c, "a"); }, 1, 1, "error 125"},
    // struct2cell
    {"struct2cell", kOpStruct2cell, PushAB, 1, 1, "cell2x1{1,2}"},
    {"struct2cell array", kOpStruct2cell, PushStructRow, 1, 1, "cell2x1x3{1,4,2,5,3,6}"},
    {"struct2cell 2x2", kOpStruct2cell,
     [](auto c) {
       // The fields make up the first dimension and the array's own dimensions follow, so one
       // field of a 2 x 2 array gives 1 x 2 x 2. Page 1 holds the array's first column, 1 and 3,
       // and page 2 its second, 2 and 4.
       PushText(c, "p");
       PushCell22(c);
       ASSERT_EQ(test::CallOpcode(c, kOpStructarray, 2), kOk);
     },
     1, 1, "cell1x2x2{1,3,2,4}"},
    {"struct2cell no fields", kOpStruct2cell, [](auto c) { ASSERT_EQ(PushEmptyStruct(c), 0); }, 1, 1,
     "cell0x0{}"},
    {"struct2cell list", kOpStruct2cell, PushCell22, 1, 1, "error 46"},
    // cell2struct
    {"cell2struct column", kOpCell2struct,
     [](auto c) {
       // Dimension 1 has two values for two names and is used up by the fields. One element
       // remains, so the result is a plain structure. The names come in a cell here, where other
       // cases pass a list.
       PushScalar(c, 1);
       PushScalar(c, 2);
       test::PackList(c, 2);
       test::MakeCell(c, {2, 1});
       PushStrings(c, {"a", "b"});
       test::MakeCell(c, {2, 1});
       PushScalar(c, 1);
     },
     3, 1, "struct(a=1,b=2)"},
    {"cell2struct along rows", kOpCell2struct,
     [](auto c) {
       // Along dimension 2 the columns become the fields, so the first row {1, 2} turns into a=1,
       // b=2.
       PushCell22(c);
       PushStrings(c, {"a", "b"});
       PushScalar(c, 2);
     },
     3, 1, "struct2x1[2]{a=1,b=2;a=3,b=4}"},
    {"cell2struct along columns", kOpCell2struct,
     [](auto c) {
       // With the dimension left out, dimension 1 is used: the rows become the fields, and the
       // first column 1, 3 turns into a=1, b=3.
       PushCell22(c);
       PushStrings(c, {"a", "b"});
     },
     2, 1, "struct2x1[2]{a=1,b=3;a=2,b=4}"},
    {"cell2struct pages", kOpCell2struct,
     [](auto c) {
       // Page 1 holds 1 and 2, page 2 holds 3 and 4. Along dimension 3 the pages become the
       // fields, so the first element takes 1 from page 1 as p and 3 from page 2 as q.
       for (double x : {1, 2, 3, 4}) PushScalar(c, x);
       test::PackList(c, 4);
       test::MakeCell(c, {2, 1, 2});
       PushStrings(c, {"p", "q"});
       PushScalar(c, 3);
     },
     3, 1, "struct2x1[2]{p=1,q=3;p=2,q=4}"},
    {"cell2struct list", kOpCell2struct,
     [](auto c) {
       // A list is taken as a single row, so its elements lie along dimension 2 and fill the
       // fields of one structure.
       PushScalar(c, 1);
       PushScalar(c, 2);
       test::PackList(c, 2);
       PushStrings(c, {"a", "b"});
       PushScalar(c, 2);
     },
     3, 1, "struct(a=1,b=2)"},
    {"cell2struct count differs", kOpCell2struct,
     [](auto c) {
       // Two values lie along the dimension but there is only one name; the counts must be equal.
       PushScalar(c, 1);
       PushScalar(c, 2);
       test::PackList(c, 2);
       PushStrings(c, {"a"});
       PushScalar(c, 2);
     },
     3, 1, "error 20"},
    {"cell2struct dimension 0", kOpCell2struct,
     [](auto c) {
       // Dimensions count from 1, so 0 is refused even though names and values would fit.
       PushCell22(c);
       PushStrings(c, {"a", "b"});
       PushScalar(c, 0);
     },
     3, 1, "error 34"},
    {"cell2struct name not text", kOpCell2struct,
     [](auto c) {
       // The number of names is right, so it is the number in second place that causes the error,
       // not the count.
       PushCell22(c);
       PushText(c, "a");
       PushScalar(c, 1);
       test::PackList(c, 2);
     },
     2, 1, "error 45"},
    // fields
    {"isfield", kOpIsfield, [](auto c) { PushAB(c); PushText(c, "b"); }, 2, 1, "logical[1]"},
    {"isfield absent", kOpIsfield, [](auto c) { PushAB(c); PushText(c, "never_a_field"); }, 2, 1,
     "logical[0]"},
    {"isfield of an array", kOpIsfield, [](auto c) { PushStructRow(c); PushText(c, "a"); }, 2, 1,
     "error 46"},
    {"getfield", kOpGetfield, [](auto c) { PushAB(c); PushText(c, "b"); }, 2, 1, "2"},
    {"getfield absent", kOpGetfield, [](auto c) { PushAB(c); PushText(c, "zz_never"); }, 2, 1,
     "error 39"},
    {"getfield wide name", kOpGetfield,
     [](auto c) {
       // Looking up a name cut down to its low bytes would find the field a and return 1. The name
       // must be compared at full width, which gives the error for an absent field.
       PushAB(c);
       uint16_t* p = nullptr;
       ASSERT_EQ(PushCharRow(c, 1, &p), 0);
       p[0] = 0x0161;  // low byte 'a'
     },
     2, 1, "error 39"},
    {"getfield of an array", kOpGetfield, [](auto c) { PushStructRow(c); PushText(c, "a"); }, 2, 1,
     "error 46"},
    {"setfield replaces in place", kOpSetfield,
     [](auto c) {
       // The new value may be of another class. The field keeps its place before b, and b is
       // untouched.
       PushAB(c);
       PushText(c, "a");
       PushText(c, "x");
     },
     3, 1, "struct(a='x',b=2)"},
    {"setfield appends", kOpSetfield,
     [](auto c) {
       // A name not yet present is added behind the existing fields.
       PushAB(c);
       PushText(c, "c");
       PushScalar(c, 5);
     },
     3, 1, "struct(a=1,b=2,c=5)"},
    {"setfield empty name", kOpSetfield,
     [](auto c) {
       // Storing applies the same name rules as building a structure: an empty name gives 211 here
       // too.
       PushAB(c);
       PushText(c, "");
       PushScalar(c, 5);
     },
     3, 1, "error 211"},
    {"setfield long name", kOpSetfield,
     [](auto c) {
       // Forty characters exceed the limit of 32 that the struct cases pin down from both sides.
       PushAB(c);
       PushText(c, std::string(40, 'x'));
       PushScalar(c, 5);
     },
     3, 1, "error 212"},
    {"setfield wide name", kOpSetfield,
     [](auto c) {
       // Reading a wide name merely reports an absent field, but storing would have to create it,
       // so the name itself is refused with 107.
       PushAB(c);
       uint16_t* p = nullptr;
       ASSERT_EQ(PushCharRow(c, 1, &p), 0);
       p[0] = 0x0163;
       PushScalar(c, 5);
     },
     3, 1, "error 107"},
    {"rmfield names", kOpRmfield,
     [](auto c) {
       // A name that is not a field is skipped without an error, and the names that do match are
       // still removed.
       PushAB(c);
       PushStrings(c, {"a", "nosuch"});
     },
     2, 1, "struct(b=2)"},
    {"rmfield one name", kOpRmfield, [](auto c) { PushAB(c); PushText(c, "b"); }, 2, 1,
     "struct(a=1)"},
    {"rmfield array", kOpRmfield, [](auto c) { PushStructRow(c); PushText(c, "a"); }, 2, 1,
     "struct1x3[1]{b=4;b=5;b=6}"},
    {"rmfield name not text", kOpRmfield, [](auto c) { PushAB(c); PushScalar(c, 1); }, 2, 1,
     "error 45"},
    {"rmfield of a list", kOpRmfield, [](auto c) { test::PackList(c, 0); PushText(c, "a"); }, 2, 1,
     "error 46"},
    {"fieldnames", kOpFieldnames, PushAB, 1, 1, "{'a','b'}"},
    {"fieldnames none", kOpFieldnames, [](auto c) { ASSERT_EQ(PushEmptyStruct(c), 0); }, 1, 1, "{}"},
    {"fieldnames array", kOpFieldnames, PushStructRow, 1, 1, "{'a','b'}"},
    {"fieldnames of a cell", kOpFieldnames, PushCell22, 1, 1, "error 46"},
};

// Adds no state of its own; the engine context and the Run and RunCases helpers come from the base
// class.
class ListBuiltinTest : public test::BuiltinCaseTest {};

// The cases push their own arguments and do not build on each other, so the table can be extended
// or reordered freely.
TEST_F(ListBuiltinTest, BuiltIns) { RunCases(kCases); }

// Covers the forms the order can take: left out, a vector of positions, a list of names or another
// structure. The refused forms and the structure without fields follow.
TEST_F(ListBuiltinTest, OrderFields) {
  auto bAa = [](EngineContext* c) {
    // The fields are b=1, A=2 and a=3, an order that is unsorted and has names differing only in
    // case. Sorting by byte value puts A before a, and a before b.
    for (double x : {1, 2, 3}) PushScalar(c, x);
    test::PackStruct(c, {"b", "A", "a"});
  };
  EXPECT_EQ(Run(kOpOrderfields, bAa, 1, 1), "struct(A=2,a=3,b=1)");
  // The second result is the permutation as a column, shown ahead of the structure. Its entries
  // are old positions: the new first field A was in place 2, a in 3 and b in 1.
  EXPECT_EQ(Run(kOpOrderfields, bAa, 1, 2), "[2;3;1] | struct(A=2,a=3,b=1)");
  auto with = [&](Pusher order) {
    // The inner function outlives this call, so it must hold copies; a reference to the parameter
    // order would dangle once with returns.
    return [=](EngineContext* c) {
      bAa(c);
      order(c);
    };
  };
  // Entry k names the old position of the field that moves to place k, so 3, 1, 2 picks a, b, A.
  // The row comes back as a column.
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushRow(c, {3, 1, 2}); }), 2, 2),
            "[3;1;2] | struct(a=3,b=1,A=2)");
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushStrings(c, {"a", "A", "b"}); }), 2, 1),
            "struct(a=3,A=2,b=1)");
  EXPECT_EQ(Run(kOpOrderfields,
                with([](auto c) {
                  // Only the field names of the second structure matter. Its zeros do not show up
                  // in the result, which keeps the values 2, 1 and 3.
                  for (double x : {0, 0, 0}) PushScalar(c, x);
                  test::PackStruct(c, {"A", "b", "a"});
                }),
                2, 1),
            "struct(A=2,b=1,a=3)");
  // Position 1 occurs twice, so this is no permutation: field 3 would be lost.
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushRow(c, {1, 1, 2}); }), 2, 1), "error 107");
  // There are only three fields, so position 4 is out of range and gives the same error as a
  // repeated one.
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushRow(c, {1, 4, 2}); }), 2, 1), "error 107");
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushRow(c, {1.5, 2, 3}); }), 2, 1), "error 102");
  // The order must cover all three fields; a shorter vector is a size error rather than a partial
  // reordering.
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushRow(c, {1, 2}); }), 2, 1), "error 21");
  // The number of names fits, so the error comes from the one name that is not a field.
  EXPECT_EQ(Run(kOpOrderfields, with([](auto c) { PushStrings(c, {"a", "A", "zz_unknown"}); }), 2, 1),
            "error 107");
  EXPECT_EQ(Run(kOpOrderfields,
                with([](auto c) {
                  // These names are accepted as a list but not as a 3 x 1 cell, unlike in
                  // cell2struct, which takes both.
                  PushStrings(c, {"a", "A", "b"});
                  test::MakeCell(c, {3, 1});
                }),
                2, 1),
            "error 45");
  EXPECT_EQ(Run(kOpOrderfields, PushStructRow, 1, 1), "error 46");
  // Without fields the permutation is an empty matrix and the structure comes back empty, with no
  // error.
  EXPECT_EQ(Run(kOpOrderfields, [](auto c) { ASSERT_EQ(PushEmptyStruct(c), 0); }, 1, 2),
            "[] | struct()");
}

// Names compare as signed bytes: a byte above 127 sorts before the ASCII ones.
TEST_F(ListBuiltinTest, OrderFieldsComparesSignedBytes) {
  // As a signed byte \xe9 is -23, below the 97 of 'a', so it goes first and the permutation is 2,
  // 3, 1. Unsigned it would be 233, go last and give 3, 1, 2.
  auto push = [](EngineContext* c) {
    PushScalar(c, 1);
    PushScalar(c, 2);
    PushScalar(c, 3);
    test::PackStruct(c, {"b", "\xe9", "ab"});
  };
  EXPECT_EQ(Run(kOpOrderfields, push, 1, 2), "[2;3;1] | struct(\xe9=2,ab=3,b=1)");
}

// A structure may hold two fields of one name; reordering must move each
// of them, not copy the first one twice.
TEST_F(ListBuiltinTest, OrderfieldsKeepsFieldsOfTheSameName) {
  // The fields hold 1 and 2, so swapping them must give 2, 1. Finding fields by name instead of
  // position would yield 1 twice.
  auto push = [](EngineContext* c) {
    PushScalar(c, 1);
    PushScalar(c, 2);
    test::PackStruct(c, {"a", "a"});
    PushRow(c, {2, 1});
  };
  EXPECT_EQ(Run(kOpOrderfields, push, 2, 1), "struct(a=2,a=1)");
}

// With no element records to read, fieldnames gives an empty list although the array was built
// with the field a, and struct2cell gives a 0 x 0 cell. rmfield returns the array still empty and
// with its field count still 1.
TEST_F(ListBuiltinTest, FieldnamesOfEmptyStructArrayReadsNoDimensionRecord) {
  EXPECT_EQ(Run(kOpFieldnames, PushEmptyStructArray, 1, 1), "{}");
  EXPECT_EQ(Run(kOpStruct2cell, PushEmptyStructArray, 1, 1), "cell0x0{}");
  EXPECT_EQ(Run(kOpRmfield, [](auto c) { PushEmptyStructArray(c); PushText(c, "a"); }, 2, 1),
            "struct0x0[1]{}");
}

// As a lone argument struct accepts a structure or a structure array; a cell is neither and is
// refused like a list.
TEST_F(ListBuiltinTest, StructOfCellArrayIsRefused) {
  EXPECT_EQ(Run(kOpStruct, PushCell22, 1, 1), "error 46");
}

// A plain structure is joined like a list of its values, but a structure array is not, and having
// no elements makes no difference.
TEST_F(ListBuiltinTest, List2numOfStructArrayIsRefused) {
  EXPECT_EQ(Run(kOpList2num, PushStructRow, 1, 1), "error 45");
  EXPECT_EQ(Run(kOpList2num, PushEmptyStructArray, 1, 1), "error 45");
}

// The record must point at the very functions of this library, and calling through it must follow
// their stack order: structure, then name, then value.
TEST_F(ListBuiltinTest, FieldAccessThroughTheServicesRecord) {
  const EngineServices* services = CoreEngineServices();
  EXPECT_EQ(services->fetchStructField, &FetchStructField);
  EXPECT_EQ(services->storeStructField, &StoreStructField);
  PushAB(ctx);
  PushText(ctx, "a");
  PushScalar(ctx, 9);
  ASSERT_EQ(services->storeStructField(ctx), kOk);
  // Storing took the name and the value off the stack and left the changed structure on top, so
  // fetching needs only a name pushed. It then returns the 9 that replaced 1.
  PushText(ctx, "a");
  ASSERT_EQ(services->fetchStructField(ctx), kOk);
  EXPECT_EQ(test::Describe(ctx), "9");
}

// A large array splits and joins back without a quadratic walk.
TEST_F(ListBuiltinTest, LargeArraysSplitAndJoin) {
  // Big enough for a walk from the start for each element to be felt: about 200 million steps
  // instead of 20000.
  const int32_t n = 20000;
  std::vector<double> xs(n);
  for (int32_t k = 0; k < n; ++k) xs[k] = k;
  PushRow(ctx, xs);
  // The result stays on the stack and serves as the argument of the next call, so the cell of
  // 20000 scalars goes straight into list2num.
  ASSERT_EQ(test::CallOpcode(ctx, kOpNum2cell, 1), kOk);
  ASSERT_EQ(test::CallOpcode(ctx, kOpList2num, 1), kOk);
  test::ArrayValue back = test::ReadArray(ctx);
  // Shape and values are both compared, as a column with the same numbers would pass on the values
  // alone.
  EXPECT_EQ(back.dims, (std::vector<int32_t>{1, n}));
  EXPECT_EQ(back.re, xs);
}

}  // namespace
}  // namespace qel

// The name table: 32-byte slots giving every variable, handler function and
// special variable of the loaded applications a numeric id, its hashed
// index, and the table of special names that every reset puts into it.
#pragma once

#include <cstdint>

namespace qel {

inline constexpr int32_t kNameSlotBytes = 32;
inline constexpr int32_t kNameChars = 28;          // names compare on at most 28 characters
inline constexpr int32_t kNameTableHeaderBytes = 8;
inline constexpr int32_t kMinNameTableBytes = 256;  // 5 slots
// Behind the capacity slots the region holds the table's index, which is
// never stored (a resize builds it again from the slots): the largest id
// and the bucket count, then two rows of buckets, twice as many as slots so
// that a probe ends soon, holding slot numbers plus one (0 empty) hashed
// by name and by id. It costs 16 bytes per slot.
inline constexpr int32_t kNameIndexHeaderBytes = 8;
inline constexpr int32_t kNameIndexBytesPerSlot = 16;
// Bytes of a name region whose table holds `capacity` slots.
inline constexpr int64_t NameRegionBytesFor(int64_t capacity) {
  return kNameTableHeaderBytes + kNameIndexHeaderBytes +
         capacity * (kNameSlotBytes + kNameIndexBytesPerSlot);
}
// Ids lie in -2^30 .. 2^30 - 1.
inline constexpr int32_t kMinNameId = -(1 << 30);
inline constexpr int32_t kMaxNameId = (1 << 30) - 1;
// The first id given to an application's own names.
inline constexpr int32_t kFirstApplicationNameId = 106;

struct NameTableSlot {
  int32_t id;
  char name[kNameChars];  // NUL-terminated when shorter than 28
};
static_assert(sizeof(NameTableSlot) == kNameSlotBytes);

struct NameTable {
  int32_t capacity;
  int32_t count;
  NameTableSlot slots[1];  // capacity slots follow the header
};
static_assert(sizeof(NameTable) == kNameTableHeaderBytes + kNameSlotBytes);

// One row of the special-name table.
struct SpecialName {
  int32_t id;
  const char* name;
};
// The handlers' special variables (2-42) and the instances' standard
// variables (100-105), in the order a reset adds them.
inline constexpr SpecialName kSpecialNames[] = {
    {2, "_z"},        {3, "_z0"},      {4, "_z1"},         {5, "_x"},         {6, "_x0"},
    {7, "_x1"},       {8, "_y"},       {9, "_y0"},         {10, "_y1"},       {11, "_theta"},
    {12, "_theta0"},  {13, "_theta1"}, {14, "_rho"},       {15, "_rho0"},     {16, "_rho1"},
    {17, "_p0"},      {18, "_p1"},     {19, "_kx"},        {20, "_ky"},       {21, "_kz"},
    {22, "_dx"},      {23, "_dy"},     {24, "_dz"},        {25, "_q"},        {28, "_id"},
    {29, "_nb"},      {30, "_ix"},     {26, "_m"},         {27, "_event"},    {31, "_param"},
    {32, "_key"},     {33, "_fd"},     {34, "_path"},      {35, "_width"},    {36, "_height"},
    {37, "_xdata"},   {38, "_xdatatype"}, {39, "_msg"},    {40, "_cursor"},   {41, "_idlerate"},
    {42, "_idleamount"}, {100, "_pl"}, {101, "_ppl"},      {102, "_3d"},      {103, "_title"},
    {104, "_version"}, {105, "_help"},
};
inline constexpr int32_t kSpecialNameCount = sizeof(kSpecialNames) / sizeof(kSpecialNames[0]);
static_assert(kSpecialNameCount == 47);

// Ids of the standard variables of every instance.
inline constexpr int32_t kVarLayout = 100;      // "_pl"
inline constexpr int32_t kVarParams = 101;      // "_ppl"
inline constexpr int32_t kVar3d = 102;          // "_3d"
inline constexpr int32_t kVarTitle = 103;       // "_title"
inline constexpr int32_t kVarVersion = 104;     // "_version"
inline constexpr int32_t kVarHelp = 105;        // "_help"

// Lookups by name and by id take constant time through the index; the
// slots keep their order of insertion, which images store.

// 0, or 10002 tooSmallNameBuf below 256 bytes. The capacity is the number
// of slots that fit beside their index.
[[nodiscard]] int InitNameTable(void* region, int64_t bytes);
// The bytes an image stores: the header and the slots in use.
int32_t GetNameTableBytesUsed(const NameTable* table);
// 0, or 10002 when the new capacity is below the count. Builds the index
// again from the slots: called after the region moved or grew and after
// the slots were restored.
[[nodiscard]] int ResizeNameTable(NameTable* table, int64_t bytes);
// A length of 0 or less means NUL-terminated. 10003 full; 10011 for an id
// out of range, a used id or a used name.
[[nodiscard]] int AddNameWithId(NameTable* table, int32_t id, const char* name, int32_t length);
// 0 with a new id (one more than the largest); 10003 when full; 10011 with
// the existing id when the name is there.
[[nodiscard]] int AddName(NameTable* table, const char* name, int32_t length, int32_t* id);
// 0, or 10010 varNotFound.
[[nodiscard]] int FindNameTableId(const NameTable* table, const char* name, int32_t length,
                                  int32_t* id);
// 0 with the slot's 28-byte name, or 10010.
[[nodiscard]] int GetNameById(const NameTable* table, int32_t id, const char** name);
// Adds every special name with its id; the first failure.
[[nodiscard]] int AddSpecialNames(NameTable* table);

}  // namespace qel

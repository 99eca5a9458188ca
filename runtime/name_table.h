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
// and the bucket count, then two rows of buckets, at least twice as many as
// names so that a probe ends soon, holding slot numbers plus one (0 empty)
// hashed by name and by id. The rows double as names come, up to twice the
// capacity: the room costs 16 bytes per slot.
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

// The ids of the handlers' special variables (the selector of
// GetEventVariable); their names are in kSpecialNames.
enum EventVariable : int32_t {
  kVarZ = 2, kVarZ0 = 3, kVarZ1 = 4,
  kVarX = 5, kVarX0 = 6, kVarX1 = 7,
  kVarY = 8, kVarY0 = 9, kVarY1 = 10,
  kVarTheta = 11, kVarTheta0 = 12, kVarTheta1 = 13,
  kVarRho = 14, kVarRho0 = 15, kVarRho1 = 16,
  kVarP0 = 17, kVarP1 = 18,
  kVarKx = 19, kVarKy = 20, kVarKz = 21,
  kVarDx = 22, kVarDy = 23, kVarDz = 24,
  kVarQ = 25, kVarM = 26, kVarEvent = 27,
  kVarId = 28, kVarNb = 29, kVarIx = 30, kVarParam = 31,
  kVarKey = 32, kVarFd = 33, kVarPath = 34, kVarWidth = 35, kVarHeight = 36,
  kVarXData = 37, kVarXDataType = 38, kVarMsg = 39, kVarCursor = 40,
  kVarIdleRate = 41, kVarIdleAmount = 42,
};

// Ids the special variables may take: no variable of an application has
// one (1 and 43 are unnamed).
inline constexpr int32_t kFirstSpecialId = 1;
inline constexpr int32_t kLastSpecialId = 43;
constexpr bool IsSpecialVariableId(int32_t id) {
  return id >= kFirstSpecialId && id <= kLastSpecialId;
}
// Handler outputs that go to the special channels (_xdata to _idleamount),
// not to a variable.
constexpr bool IsSpecialOutputId(int32_t id) { return id >= kVarXData && id <= kLastSpecialId; }

// Ids of the standard variables of every instance.
inline constexpr int32_t kVarLayout = 100;      // "_pl"
inline constexpr int32_t kVarParams = 101;      // "_ppl"
inline constexpr int32_t kVar3d = 102;          // "_3d"
inline constexpr int32_t kVarTitle = 103;       // "_title"
inline constexpr int32_t kVarVersion = 104;     // "_version"
inline constexpr int32_t kVarHelp = 105;        // "_help"

// One row of the special-name table.
struct SpecialName {
  int32_t id;
  const char* name;
};
// The handlers' special variables (2-42) and the instances' standard
// variables (100-105), in the order a reset adds them.
inline constexpr SpecialName kSpecialNames[] = {
    {kVarZ, "_z"},                   {kVarZ0, "_z0"},                 {kVarZ1, "_z1"},
    {kVarX, "_x"},                   {kVarX0, "_x0"},                 {kVarX1, "_x1"},
    {kVarY, "_y"},                   {kVarY0, "_y0"},                 {kVarY1, "_y1"},
    {kVarTheta, "_theta"},           {kVarTheta0, "_theta0"},         {kVarTheta1, "_theta1"},
    {kVarRho, "_rho"},               {kVarRho0, "_rho0"},             {kVarRho1, "_rho1"},
    {kVarP0, "_p0"},                 {kVarP1, "_p1"},                 {kVarKx, "_kx"},
    {kVarKy, "_ky"},                 {kVarKz, "_kz"},                 {kVarDx, "_dx"},
    {kVarDy, "_dy"},                 {kVarDz, "_dz"},                 {kVarQ, "_q"},
    {kVarId, "_id"},                 {kVarNb, "_nb"},                 {kVarIx, "_ix"},
    {kVarM, "_m"},                   {kVarEvent, "_event"},           {kVarParam, "_param"},
    {kVarKey, "_key"},               {kVarFd, "_fd"},                 {kVarPath, "_path"},
    {kVarWidth, "_width"},           {kVarHeight, "_height"},         {kVarXData, "_xdata"},
    {kVarXDataType, "_xdatatype"},   {kVarMsg, "_msg"},               {kVarCursor, "_cursor"},
    {kVarIdleRate, "_idlerate"},     {kVarIdleAmount, "_idleamount"}, {kVarLayout, "_pl"},
    {kVarParams, "_ppl"},            {kVar3d, "_3d"},                 {kVarTitle, "_title"},
    {kVarVersion, "_version"},       {kVarHelp, "_help"},
};
inline constexpr int32_t kSpecialNameCount = sizeof(kSpecialNames) / sizeof(kSpecialNames[0]);
static_assert(kSpecialNameCount == 47);

// Lookups by name and by id take constant time through the index; the
// slots keep their order of insertion, which images store.

// 0, or kErrTooSmallNameBuf below 256 bytes. The capacity is the number
// of slots that fit beside their index.
[[nodiscard]] int InitNameTable(void* region, int64_t bytes);
// The bytes an image stores: the header and the slots in use.
int32_t GetNameTableBytesUsed(const NameTable* table);
// 0, or kErrTooSmallNameBuf when the new capacity is below the count. Builds
// the index again from the slots: called after the region moved or grew and
// after the slots were restored.
[[nodiscard]] int ResizeNameTable(NameTable* table, int64_t bytes);
// A length of 0 or less means NUL-terminated. kErrNoMoreNameSlot full;
// kErrVarDuplicate for an id out of range, a used id or a used name.
[[nodiscard]] int AddNameWithId(NameTable* table, int32_t id, const char* name, int32_t length);
// 0 with a new id (one more than the largest); kErrNoMoreNameSlot when full;
// kErrVarDuplicate with the existing id when the name is there.
[[nodiscard]] int AddName(NameTable* table, const char* name, int32_t length, int32_t* id);
// 0, or kErrVarNotFound.
[[nodiscard]] int FindNameTableId(const NameTable* table, const char* name, int32_t length,
                                  int32_t* id);
// 0 with the slot's 28-byte name, or kErrVarNotFound.
[[nodiscard]] int GetNameById(const NameTable* table, int32_t id, const char** name);
// Adds every special name with its id; the first failure.
[[nodiscard]] int AddSpecialNames(NameTable* table);

}  // namespace qel

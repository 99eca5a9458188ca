// The label families of the interpreter's main loop (see the comment above
// RunBytecode in interpreter.cpp): groups of labels that share what lives in
// registers and on the stacks when they are entered.
//
// A build that defines QEL_COUNT_RUN_FAMILIES counts every entry into each
// family, so that a test can show that a piece of code reached the family
// it is meant to reach, and a replay where a run went; in every other build
// the counting is nothing.
#pragma once

#include <cstdint>

namespace qel {

// X(name, what): the enumerator k<name> and what the family holds.
#define QEL_RUN_FAMILIES(X)                                                        \
  X(Dispatch, "next: one instruction, no register run open")                       \
  X(RoomyDispatch, "nextRoomy and the roomy paths: room for two scalars known")    \
  X(Constant, "true, false, pi, inf, nan, eps and pop in line")                    \
  X(StackOperator, "operators and comparisons on two scalars on the stack")        \
  X(SmallOperator, "operators and comparisons on a few real elements a side")      \
  X(SmallLoad, "a variable's small real matrix loaded in line")                    \
  X(JoinedRows, "[a b ...] of real rows joined where they lie")                    \
  X(StackStore, "storeVar of the value on top")                                    \
  X(Jump, "jumps, && and ||, conditional jumps on a popped test")                  \
  X(LoopStep, "a range loop's step without a register run's room known")           \
  X(Call, "a user function's plain call")                                          \
  X(Return, "its plain return")                                                    \
  X(LineMarker, "a line marker dispatched on its own")                             \
  X(ElementStep, "x(i), x(i, j) read or written in one step")                      \
  X(PushReference, "a variable's reference pushed in line")                        \
  X(FieldStep, "s.f read or written in one step")                                  \
  X(ListElementStep, "c{k}, s(k).f read or written, x(k) of a list kind read")     \
  X(IndexRead, "indexOrCallReference on computed subscripts")                      \
  X(IndexAssign, "indexAssignSubscripts on computed subscripts")                   \
  X(IndexEnd, "`end` of a variable's real matrix pushed")                          \
  X(Text, "pushText8 of a text")                                                   \
  X(BoundCall, "a call by name bound to a core built-in")                          \
  X(Library, "a library instruction (\"!lapack\" divisions of scalars)")           \
  X(RegisterRun, "scalarChain: one scalar in a register")                          \
  X(SecondOperand, "a pushed scalar and its operator with the register")           \
  X(PairedOperator, "an operator whose first operand lies on the stack")           \
  X(RunStore, "the register stored into a variable")                               \
  X(RunJump, "a register run's comparison deciding a jump")                        \
  X(RunEnd, "the register pushed: the run ends")                                   \
  X(RegisterPair, "scalarChain2: two scalars in registers")                        \
  X(SecondOperand2, "a pushed scalar and its operator with two registers")         \
  X(PairOperator2, "an operator on the two registers")                             \
  X(Spill, "a pushed scalar takes the register's place")                           \
  X(Demote, "the lower register goes on the stack")                                \
  X(RunElementRead, "a simple element or scalar field read in a run")              \
  X(RunElementWrite, "the register written to an element or field")                \
  X(RunIndexRead, "the register as the last subscript of a read")                  \
  X(RunIndexAssign, "the register as the last subscript of a write")               \
  X(Slow, "ExecuteInstruction")                                                    \
  X(Polls, "pending calls and the abort poll")                                     \
  X(Failed, "a failure or control result handled")

#define QEL_RUN_FAMILY_ENUMERATOR(name, what) k##name,
enum class RunFamily : uint8_t { QEL_RUN_FAMILIES(QEL_RUN_FAMILY_ENUMERATOR) kCount };
#undef QEL_RUN_FAMILY_ENUMERATOR

// Each family's name (its enumerator's, without the k), by enumerator.
#define QEL_RUN_FAMILY_NAME(name, what) #name,
inline constexpr const char* kRunFamilyNames[] = {QEL_RUN_FAMILIES(QEL_RUN_FAMILY_NAME)};
#undef QEL_RUN_FAMILY_NAME
static_assert(sizeof kRunFamilyNames / sizeof kRunFamilyNames[0] == static_cast<int>(RunFamily::kCount));

#if defined(QEL_COUNT_RUN_FAMILIES)
// Entries into each family since the program started: instrumentation of
// the counting builds only, which have no engine context at hand where the
// families are entered.
extern uint64_t runFamilyEntries[static_cast<int>(RunFamily::kCount)];
[[gnu::always_inline]] inline void CountRunFamily(RunFamily family) {
  ++runFamilyEntries[static_cast<int>(family)];
}
#else
[[gnu::always_inline]] inline void CountRunFamily(RunFamily) {}
#endif

}  // namespace qel

// The label families of the interpreter's main loop (see the comment above
// RunBytecode in interpreter.cpp): groups of labels that share what lives in
// registers and on the stacks when they are entered.
//
// A build that defines QEL_COUNT_RUN_FAMILIES counts every entry into each
// family, so that a test can show that a piece of code reached the family
// it is meant to reach; in every other build the counting is nothing.
#pragma once

#include <cstdint>

namespace qel {

enum class RunFamily : uint8_t {
  kDispatch,        // next: one instruction, no register run open
  kRoomyDispatch,   // nextRoomy and the roomy paths: room for two scalars known
  kConstant,        // true, false, pi, inf, nan, eps and pop in line
  kStackOperator,   // operators and comparisons on two scalars on the stack
  kStackStore,      // storeVar of the value on top
  kJump,            // jumps, && and ||, conditional jumps on a popped test
  kLoopStep,        // a range loop's step without a register run's room known
  kCall,            // a user function's plain call
  kReturn,          // its plain return
  kLineMarker,      // a line marker dispatched on its own
  kElementStep,     // x(i), x(i, j) read or written in one step
  kPushReference,   // a variable's reference pushed in line
  kFieldStep,       // s.f read or written in one step
  kIndexRead,       // indexOrCallReference on computed subscripts
  kIndexAssign,     // indexAssignSubscripts on computed subscripts
  kIndexEnd,        // `end` of a variable's real matrix pushed
  kText,            // pushText8 of a text
  kBoundCall,       // a call by name bound to a core built-in
  kLibrary,         // a library instruction ("!lapack" divisions of scalars)
  kRegisterRun,     // scalarChain: one scalar in a register
  kSecondOperand,   // a pushed scalar and its operator with the register
  kPairedOperator,  // an operator whose first operand lies on the stack
  kRunStore,        // the register stored into a variable
  kRunJump,         // a register run's comparison deciding a jump
  kRunEnd,          // the register pushed: the run ends
  kRegisterPair,    // scalarChain2: two scalars in registers
  kSecondOperand2,  // a pushed scalar and its operator with two registers
  kPairOperator2,   // an operator on the two registers
  kSpill,           // a pushed scalar takes the register's place
  kDemote,          // the lower register goes on the stack
  kRunElementRead,  // a simple element or scalar field read in a run
  kRunElementWrite, // the register written to an element or field
  kRunIndexRead,    // the register as the last subscript of a read
  kRunIndexAssign,  // the register as the last subscript of a write
  kSlow,            // ExecuteInstruction
  kPolls,           // pending calls and the abort poll
  kFailed,          // a failure or control result handled
  kCount
};

#if defined(QEL_COUNT_RUN_FAMILIES)
// Entries into each family since the test program started: instrumentation
// of the test build only, which has no engine context at hand where the
// families are entered.
extern uint64_t runFamilyEntries[static_cast<int>(RunFamily::kCount)];
[[gnu::always_inline]] inline void CountRunFamily(RunFamily family) {
  ++runFamilyEntries[static_cast<int>(family)];
}
#else
[[gnu::always_inline]] inline void CountRunFamily(RunFamily) {}
#endif

}  // namespace qel

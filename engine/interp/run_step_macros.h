// The steps RunBytecode (interpreter.cpp) writes out at its labels: the
// macros that stamp a label for each binary operator and scalar source of
// each register state from the lists of inline_path_rows.h, and the ends
// those steps share (dispatches, tails, decided jumps). Included by
// interpreter.cpp alone, which undefines them after RunBytecode.
#pragma once

// The binary operators' labels in RunBytecode, stamped from
// QEL_SCALAR_ARITHMETIC_OPERATORS and QEL_SCALAR_COMPARISONS:
// QEL_<FAMILY>_<KIND>(name, result) writes the label <family><name>, which
// takes a and b from where the family holds them, computes `result` and
// goes on as the family goes on. Labels cannot come from functions; these
// macros exist only for RunBytecode, whose locals they name.
//
// Two scalars on the stack: the result replaces the first, or a
// comparison's truth decides the conditional jump after it. Both take
// their operands alike and differ in what they do with the result
// (`effect`, which names a and b) and where they go on.
#define QEL_STACK_OPERATOR(name, effect, then)              \
  path##name:                                               \
  CountRunFamily(RunFamily::kStackOperator);                \
  if (!TopTwoAreScalars(ctx, slots.valuesStart)) {          \
    goto smallOperator;                                     \
  }                                                         \
  cell = ctx->dataBase + ctx->dataUsed - 2;                 \
  {                                                         \
    const double a = CellDouble(cell);                      \
    const double b = CellDouble(cell + 1);                  \
    effect;                                                 \
  }                                                         \
  goto then;
#define QEL_STACK_ARITHMETIC(name, result) \
  QEL_STACK_OPERATOR(name, SetCellDouble(cell, result), arithmeticDone)
#define QEL_STACK_COMPARISON(name, result) QEL_STACK_OPERATOR(name, truth = (result), compared)
// The first operand a real scalar of this frame on top, the register the
// second: the first goes, the result stays in the register.
#define QEL_PAIRED_ARITHMETIC(name, result)         \
  paired##name:                                     \
  CountRunFamily(RunFamily::kPairedOperator);       \
  if (!TopIsScalar(ctx, slots)) goto pushOperand;   \
  cell = ctx->dataBase + ctx->dataUsed - 1;         \
  {                                                 \
    const double a = CellDouble(cell);              \
    const double b = operand;                       \
    operand = result;                               \
  }                                                 \
  goto firstOperandGone;
#define QEL_PAIRED_COMPARISON(name, result)                                    \
  paired##name:                                                                \
  CountRunFamily(RunFamily::kPairedOperator);                                  \
  if (!IsTruthJump(pc + kOperatorWords) || !TopIsScalar(ctx, slots)) {        \
    goto pushOperand;                                                          \
  }                                                                            \
  cell = ctx->dataBase + ctx->dataUsed - 1;                                    \
  {                                                                            \
    const double a = CellDouble(cell);                                         \
    const double b = operand;                                                  \
    truth = result;                                                            \
  }                                                                            \
  /* The first operand goes; the jump after the comparison is taken or     \
     not (IsTruthJump). */                                                     \
  ctx->dataUsed -= 1;                                                          \
  ctx->descTop -= kDescriptorWords;                                            \
  op = pc + kOperatorWords;                                                    \
  QEL_DECIDE_TRUTH_JUMP_HERE(paired##name)
// A register run's dispatch of the instruction at `pc` in one family:
// counted as `family`, a library word to `library`, any other opcode
// through `targets`. Written out at the end of the run's most frequent
// steps (see chain2LoadVar): the compiler keeps one dispatch per family,
// reached by a jump from each step, and a step of its own saves that jump.
#define QEL_RUN_DISPATCH(family, library, targets)                                     \
  do {                                                                                 \
    CountRunFamily(RunFamily::family);                                                 \
    const uint32_t runOpcode = static_cast<uint16_t>(*pc);                             \
    if (__builtin_expect(runOpcode >= kFirstLibraryOpcode, 0)) goto library;           \
    goto *targets[runOpcode];                                                          \
  } while (false)
#define QEL_DISPATCH_SECOND() QEL_RUN_DISPATCH(kSecondOperand, secondLibrary, secondTargets)
#define QEL_DISPATCH_SECOND2() QEL_RUN_DISPATCH(kSecondOperand2, second2Library, second2Targets)
#define QEL_DISPATCH_CHAIN2() QEL_RUN_DISPATCH(kRegisterPair, pair2Library, chain2Targets)
#define QEL_DISPATCH_CHAIN() QEL_RUN_DISPATCH(kRegisterRun, pairedLibrary, chainTargets)
// The end of a step after which two scalars are known to fit, `pc` the
// next instruction, stamped where such a step ends: a line marker passed while nothing watches lines, a load at a
// statement's start taken by a branch of its own (the commonest start
// after a store or a jump), any other instruction through the roomy
// dispatch (nextRoomy's). Each step that ends so has its own copy of the
// two tests and the dispatch, so that each is a branch of its own, which
// the processor predicts from that step's history alone: shared by every
// store and jump of a loop, the load's test and the dispatch mispredicted
// a fifth of b_mandel's passes (callgrind's branch simulation). Nothing
// to mirror: a marker passed is written later (see WriteMarkedLine).
#define QEL_ROOMY_TAIL()                                                       \
  do {                                                                         \
    if (*pc == slots.passedMarker) [[likely]] {                                \
      marker = pc;                                                             \
      pc += WordsOf(kOpLineMarker);                                            \
    }                                                                          \
    CountRunFamily(RunFamily::kRoomyDispatch);                                 \
    op = pc;                                                                   \
    const uint32_t tailOpcode = static_cast<uint16_t>(*op);                    \
    if (__builtin_expect(tailOpcode >= kFirstLibraryOpcode, 0)) goto pathLibrary; \
    ForgetRunScalars(operand, first, second);                                  \
    goto *roomyTargets[tailOpcode];                                            \
  } while (false)
// A register run's comparison decided the conditional jump at `op`:
// taken (a backward jump through backward) or passed, then the roomy tail.
// Mirrors the jump's general steps (PopTruthValue's truth, then the jump).
#define QEL_RUN_JUMP_TAKEN()                    \
  do {                                          \
    CountRunFamily(RunFamily::kRunJump);        \
    pc = JumpTarget(op + 1);                    \
    if (op[1] < 0) goto backward;               \
    QEL_ROOMY_TAIL();                           \
  } while (false)
#define QEL_RUN_JUMP_PASSED()                   \
  do {                                          \
    CountRunFamily(RunFamily::kRunJump);        \
    pc = op + WordsOf(kOpJumpIfTrue);           \
    QEL_ROOMY_TAIL();                           \
  } while (false)
// The two ends of one comparison's jump, label##Taken and label##Passed,
// written out for each comparison of each family: every comparison then
// decides at a branch of its own and goes on through a tail of its own,
// which the processor predicts from that comparison's history alone.
// Shared by the comparisons of a loop's condition (`k < m && r <= 4`),
// the decision and the tails' dispatch met the two conditions in turn and
// mispredicted nearly every pass (callgrind's branch simulation).
#define QEL_RUN_JUMP_ENDS(label) \
  label##Taken:                  \
  QEL_RUN_JUMP_TAKEN();          \
  label##Passed:                 \
  QEL_RUN_JUMP_PASSED();
// `truth` decides the jump at `op` (IsTruthJump), at label's own ends:
// DecideTruthJump's steps written out here. A conditional jump decides
// itself, a keep jump as QEL_DECIDE_KEPT_TRUTH.
#define QEL_DECIDE_TRUTH_JUMP_HERE(label)                              \
  if (op[0] == kOpJumpKeepIfFalse || op[0] == kOpJumpKeepIfTrue) {     \
    QEL_DECIDE_KEPT_TRUTH(label, truth, op[0] == kOpJumpKeepIfTrue);   \
  }                                                                    \
  if (truth == (op[0] == kOpJumpIfTrue)) goto label##Taken;            \
  goto label##Passed;                                                  \
  QEL_RUN_JUMP_ENDS(label)
// The keep jump of && or || at `op` (`keepsIfTrue` for ||) decided by
// `truth`, at label's ends: one that passes pops the truth and is not
// taken; one that is taken hands the truth to the conditional jump at its
// target, which decides.
#define QEL_DECIDE_KEPT_TRUTH(label, truth, keepsIfTrue)       \
  do {                                                         \
    if ((truth) != (keepsIfTrue)) goto label##Passed;          \
    op = JumpTarget(op + 1);                                   \
    if ((truth) == (op[0] == kOpJumpIfTrue)) goto label##Taken; \
    goto label##Passed;                                        \
  } while (false)
// A register run's comparison `result` decides the conditional jump after
// the operator at `pc` (which becomes `op`), read once, at label's own
// ends (QEL_RUN_JUMP_ENDS); the jump of && or || whose target tests its
// kept truth (IsKeptTruthJump) is decided there as well. Without such a
// jump after it the comparison goes to `otherwise`Truth, `op` unchanged:
// an element write of the truth there is taken at once (see
// runTruthStore), anything else goes on at `otherwise`.
#define QEL_DECIDE_RUN_JUMP(label, result, otherwise)  \
  do {                                                 \
    const int16_t jump = pc[kOperatorWords];           \
    if (jump == kOpJumpIfFalse) {                      \
      op = pc + kOperatorWords;                        \
      if (result) goto label##Passed;                  \
      goto label##Taken;                               \
    }                                                  \
    if (jump != kOpJumpIfTrue) {                       \
      if (!IsKeptTruthJump(pc + kOperatorWords)) {     \
        goto otherwise##Truth;                         \
      }                                                \
      op = pc + kOperatorWords;                        \
      QEL_DECIDE_KEPT_TRUTH(label, (result),           \
                            jump == kOpJumpKeepIfTrue); \
    }                                                  \
    op = pc + kOperatorWords;                          \
    if (result) goto label##Taken;                     \
    goto label##Passed;                                \
  } while (false);                                     \
  QEL_RUN_JUMP_ENDS(label)
// The register the first operand, the scalar pushed at `op` (`second`) the
// second. A store after the operator, the end of most statements, is
// taken by a branch of this step's own rather than the run's dispatch: an
// indirect jump fewer per statement, which the scalar loops feel more
// than the one compare it costs the other steps.
#define QEL_SECOND_ARITHMETIC(name, result) \
  second##name : {                          \
    const double a = operand;               \
    const double b = second;                \
    operand = result;                       \
  }                                         \
  pc += kOperatorWords;                     \
  if (*pc == kOpStoreVar) goto pairedStore; \
  QEL_DISPATCH_CHAIN();
#define QEL_SECOND_COMPARISON(name, result)          \
  second##name : {                                   \
    const double a = operand;                        \
    const double b = second;                         \
    QEL_DECIDE_RUN_JUMP(second##name, result, spillRegister); \
  }
// `first` and the register: one register is left; a store after it is
// taken at once, as after QEL_SECOND_ARITHMETIC.
#define QEL_PAIR2_ARITHMETIC(name, result)     \
  pair2##name:                                 \
  CountRunFamily(RunFamily::kPairOperator2);   \
  {                                            \
    const double a = first;                    \
    const double b = operand;                  \
    operand = result;                          \
  }                                            \
  pc += kOperatorWords;                        \
  if (*pc == kOpStoreVar) goto pairedStore;    \
  QEL_DISPATCH_CHAIN();
// A comparison of `first` and the register decides the conditional jump
// after it, as a comparison of a pushed operand does; without such a jump
// `first` goes on the stack.
#define QEL_PAIR2_COMPARISON(name, result)       \
  pair2##name:                                   \
  CountRunFamily(RunFamily::kPairOperator2);     \
  {                                              \
    const double a = first;                      \
    const double b = operand;                    \
    QEL_DECIDE_RUN_JUMP(pair2##name, result, demoteFirst); \
  }
// The register and the scalar pushed at `op`, `first` kept; comparisons
// all go to second2Compare.
#define QEL_SECOND2_ARITHMETIC(name, result) \
  second2##name : {                          \
    const double a = operand;                \
    const double b = second;                 \
    operand = result;                        \
  }                                          \
  pc += kOperatorWords;                      \
  QEL_DISPATCH_CHAIN2();

// The other steps that live in more than one dispatch state, stamped once
// per state: each state's macro keeps only where the step's operands come
// from, where it goes on and where a failure goes; the shared bodies are
// the steps of inline_steps.h and inline_elements.h.
//
// The scalar sources' labels <state><name> (see QEL_SCALAR_SOURCES), each
// mirroring the general function its `read` step names. With no run open
// (path*) the instruction at `op` gives the register, pushed through
// scalarOperand, which opens a run where there is room; where two scalars
// are known to fit (roomy*) the run opens at once; in a run (chain*) the
// instruction at `pc`, after the register, gives the second operand of the
// operator after it, and with `first` held (chain2*) the same. A source
// that does not give a real scalar goes to loadOther (a small real matrix
// loaded in line, anything else on the slow path), the roomy one through
// its path* label (which reads it again: a direct jump to loadOther from
// there placed b_mandel's loops 5-9% slower), or ends the run
// (pushOperand, demoteFirst) with nothing changed.
#define QEL_PATH_SOURCE(name, opcode, read)                \
  path##name:                                              \
  if (!read(op, slots, varBase, &operand)) goto loadOther; \
  pc = op + WordsOf(opcode);                               \
  goto scalarOperand;
#define QEL_ROOMY_SOURCE(name, opcode, read)                \
  roomy##name:                                              \
  if (!read(op, slots, varBase, &operand)) goto path##name; \
  pc = op + WordsOf(opcode);                                \
  QEL_DISPATCH_CHAIN();
#define QEL_CHAIN_SOURCE(name, opcode, read)                  \
  chain##name:                                                \
  if (!read(pc, slots, varBase, &second)) goto pushOperand;   \
  op = pc;                                                    \
  pc += WordsOf(opcode);                                      \
  QEL_DISPATCH_SECOND();
#define QEL_CHAIN2_SOURCE(name, opcode, read)                 \
  chain2##name:                                               \
  if (!read(pc, slots, varBase, &second)) goto demoteFirst;   \
  op = pc;                                                    \
  pc += WordsOf(opcode);                                      \
  QEL_DISPATCH_SECOND2();
// A run of nops (the compiler's padding) in one step of `state`, which
// goes on at `then` after `take` (which sets `op` where the state's steps
// read it); `pc` is at the first nop, so the test starts at the second.
// The compiler pads only in front of an instruction with a double operand,
// most often a pushDouble, which is then taken without a second dispatch.
// Nothing to mirror: a nop does nothing.
#define QEL_NOP_RUN(state, then, ...)               \
  state##Nop:                                       \
  do ++pc;                                          \
  while (*pc == kOpNop);                            \
  __VA_ARGS__;                                      \
  if (*pc == kOpPushDouble) goto state##PushDouble; \
  goto then;
// The push or load at `op` is followed by no operator that takes the
// register (`operand`): the register moves to `first` and the pushed value
// `second` takes its place, the run going on at `then` with two registers.
// With one register (spillRegister) the stacks have room for both; with
// two (spill2) `first` is pushed when three scalars fit, else the run goes
// on with one register from the push or load.
#define QEL_SPILL_STEP(label, then)      \
  label:                                 \
  CountRunFamily(RunFamily::kSpill);     \
  first = operand;                       \
  operand = second;                      \
  then;
#define QEL_SPILL2_STEP(label, then)           \
  label:                                       \
  CountRunFamily(RunFamily::kSpill);           \
  if (!HasRoomForScalars(ctx, slots, 3)) {     \
    pc = op;                                   \
    goto demoteFirst;                          \
  }                                            \
  PushScalarUnchecked(ctx, first);             \
  first = operand;                             \
  operand = second;                            \
  then;
// The conditional jump at `op` decided by `taken`, its test off the
// stack: on at `then` from the target or the next instruction, a backward
// jump through backward. Mirrors the jump's general steps
// (PopTruthValue's truth, then the jump).
#define QEL_DECIDED_JUMP(taken, then)             \
  if (taken) {                                    \
    pc = JumpTarget(op + 1);                      \
    if (op[1] < 0) goto backward;                 \
  } else {                                        \
    pc = op + WordsOf(kOpJumpIfTrue);             \
  }                                               \
  goto then;
// A step of access_steps.h: `step` called with the arguments after it and
// an AccessStep, its AccessEnd the label the loop goes on at, with what
// it read.
#define QEL_ACCESS_NEXT(step, ...)             \
  do {                                         \
    AccessStep taken;                          \
    switch (step(__VA_ARGS__, taken)) {        \
      case AccessEnd::kAfter:                  \
        pc = taken.pc;                         \
        goto after;                            \
      case AccessEnd::kScalarOperand:          \
        pc = taken.pc;                         \
        operand = taken.operand;               \
        goto scalarOperand;                    \
      case AccessEnd::kPushReference:          \
        goto pushReference;                    \
      case AccessEnd::kDecidedJump:            \
        pc = taken.pc;                         \
        truth = taken.truth;                   \
        op = pc;                               \
        goto conditionalJump;                  \
    }                                          \
    __builtin_unreachable();                   \
  } while (false)
static_assert(WordsOf(kOpJumpIfTrue) == WordsOf(kOpJumpIfFalse));
// A step of stack_steps.h that gives the next instruction, or null when
// the instruction goes to the slow path (nothing changed); on at `label`.
#define QEL_STACK_STEP(step, label)          \
  do {                                       \
    const int16_t* const stepped = (step);   \
    if (stepped == nullptr) goto slow;       \
    pc = stepped;                            \
    goto label;                              \
  } while (false)

// The end the two returns taken with a store share (returnedWithOutput,
// returnedInRegister): the caller's next instruction and slots from the
// return point `returned` (ResumeAtReturnPoint); the marker of the
// callee's line goes with its frame, and the return is a pass toward the
// abort poll, as a plain return is. A macro, not a function: a step given
// the addresses of the abort counter and the marker moves the main loop's
// register choices (b_fib's calls 1.6 % dearer).
#define QEL_RETURN_AT_POINT()                                  \
  do {                                                         \
    CountRunFamily(RunFamily::kReturn);                        \
    pc = ResumeAtReturnPoint(returned, &slots, &plainCalls);   \
    marker = nullptr;                                          \
    ++abortCounter;                                            \
  } while (false)

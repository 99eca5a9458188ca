// The growth-retry contract: what every instruction and built-in follows so
// that a run stopped for the host to grow the block runs it again right.
// The other headers that take part point here.
//
// A request for room that the block cannot meet (a push, RoomAhead, a call
// frame, a variable block) fails with a growth code (IsGrowthCode,
// kStackOverflow to kCodeOverflow; RequestRefused makes a test host refuse
// one). A host that grows the block (SetHostGrowsMemory) then stops the run
// on the instruction, unreported, grows the block and runs the instruction
// again from its start. In the interpreter: IsGrowthStop tells the general
// path to put the operands back, RewoundForGrowth rewinds the stack and
// EndRunForGrowth ends the run at the instruction.
//
// Before the second run the stack is put back as the instruction found it:
// - what it pushed since its start goes (RewindToInstructionStart,
//   instruction_start.h);
// - its operands stand as they came, either from the copy the general path
//   kept of them (KeepInstructionOperands: only of few small operands,
//   kKeptOperandsMost and kKeptOperandCellsMost), or because the built-in
//   left them so. An opcode whose row in kOperandCopyRows
//   (engine/interp/opcode_table.h) says it keeps no copy promises the
//   latter on every operand; the call by opcode and the bound call by name
//   read the same row (KeptOperandsOfCall, engine/interp/core_calls.h).
//
// A built-in therefore takes one of two forms:
// 1. The model form: check the arguments, push the results above them,
//    then ReplaceArguments(ctx, n, results, rc) (value_stack.h). Every
//    request for room comes while the arguments stand as they came, and
//    nothing asks for room once they go.
// 2. In-place work (converting an argument, writing over its elements):
//    ask first for all the room the built-in will take (RoomAhead, or
//    RoomForPush and then PushIntoRoom, which cannot fail), then change the
//    arguments; no request for room follows the first change.
// A built-in that drops or changes an argument and then asks for room runs
// again right only while the copy covers its operands; with a large
// argument it fails instead, so every built-in is written in one of the two
// forms. A failure that is not growth may leave the arguments as they are
// but never half-written where a fallback reads them again (the overloading
// fallback, a bound call retried by name).
//
// Families with a protocol of their own keep the same promise:
// - built-ins that evaluate a user function and are entered again when it
//   returns (lib/numeric/reentrant_eval.h): a first entry that fails after
//   changing anything goes back to its mark (AbandonSolverEntry), and a
//   re-entry runs again with the returned values on top (reentryResults);
// - plot commands (plot/plot_frame.h): every element of a call must fit in
//   the display list before the first is written (ElementFits, PlotLines
//   in plot/line_plots.cpp), the room lacking noted for the growth
//   (NoteGrowthNeed).
//
// The growth sweep (fuzz/growth_sweep.h, build/bin/qel_growth_sweep and the
// GrowthSweepTest cases) refuses each request for room in turn and
// compares the output with that of a run that was never refused. The copy
// of small operands hides a built-in written in neither form at scalar
// sizes, so each built-in is also swept on an operand past it (more than
// kKeptOperandCellsMost cells): engine and library built-ins in
// tests/qel/growth_large_operands.qel, plot commands and the runtime's
// built-ins, which run in handlers, in tests/fuzz/apps/plot_large_operands.zv
// and its siblings there (runtime_builtins_large.zv, subplot_layout_large.zv)
// under the application sweep (qel_growth_sweep APP.zv). Two checks in
// tests/fuzz/growth_sweep_test.cpp record every call and fail for a
// built-in never called past the copy unless a list there gives the reason:
// EveryBuiltinIsCalledByAScript over the scripts and
// EveryPlotAndRuntimeBuiltinIsCalledPastTheCopyByAnApplication over the
// swept applications. An opcode row of
// the kOperandsUnlessShape kind also needs its case in OperandsNeedNoCopy
// (engine/interp/core_calls.cpp), which names the shapes it keeps no copy
// on. CONTRIBUTING.md's "Testing it" says which table a new built-in's row
// goes in.
#pragma once

#include "engine/value/instruction_start.h"
#include "engine/value/value_stack.h"

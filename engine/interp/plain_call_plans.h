// What a plain call by function id learns of its callee once and keeps for
// the next calls from its site (the plan: the words it read them from and
// the frame it lays), and where the run's plain calls return to (the return
// points it keeps): a run's PlainCallPlans, made and confirmed here.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/plain_frames.h"
#include "engine/value/call_frames.h"
#include "engine/value/variable_memory.h"

namespace qel {

// What a plain call from one site found out about its callee once: the
// words it read them from (the instruction's, the callee's record, the
// callee block's header and the input slot words of the inputs given, the
// words of its first instruction, the calling frame's library scope), and
// the rest: where the callee's instructions begin and the frame header it
// lays, the caller's words left to fill. The same words give the same
// plan, so a plan is never stale once they are compared: a redefined or
// dropped function shows in its record, code memory that no longer
// reaches the block in the compare with codeWordsUsed. Only the steps
// outside the interpreter's inline paths change those words (compile,
// define, load or drop functions); a plan compared since the last of them
// (see PlainCallPlans::Distrust) holds without a compare.
struct PlainCallPlan {
  uint64_t call = 0;  // the callByFunctionId's first four words; 0: no plan
  uint64_t checked = 0;  // the plans' round in which the words were last compared
  // The call site CallPlainById entered by this plan in the plans' current
  // round, its caller then in code of code memory or of the data stack and
  // no stop on entry asked for; null when there is none (Distrust forgets
  // every site noted). Within one round a site's code and segment stay as
  // they are and no stop on entry is asked for (only the steps after which
  // the plans are distrusted change them): CallPlannedScalars compares the
  // site, one word, in place of those looks. A site whose calls are left
  // to CallPlainById (kLeftToEntry) is not noted, or forgotten once its
  // inputs show it (EnterPlannedFrame): the compare refuses those too.
  const int16_t* site = nullptr;
  // The words the site's callee frames start with (kFrameCallerSegment and
  // kFrameCallerOffset, as LayPlannedFrame sets them), noted with the site.
  uint64_t siteCaller = 0;
  uint64_t record[2];
  // The block's first twelve words (its header and input slot words, and
  // what follows them) as three, and its first instruction's first four.
  uint64_t block[3];
  uint64_t entry;
  // The slots the inputs given go to, a bit each: once CallPlannedScalars
  // has taken the call, each holds a real scalar of its own.
  uint64_t inputSlots;
  int32_t scope;      // the calling frame's library scope
  int32_t sandboxed;  // the frame's sandbox mark; -1: the caller's
  int32_t start;      // word offset in code memory of the callee's first instruction
  // When that instruction is the line marker of the function's first line,
  // a call that watches no lines starts past it, the frame's line words
  // (kFrameLine, kFrameLineFunction) set as the marker sets them: the
  // marker's words, else 0.
  int32_t entryWords;
  const int16_t* code;
  // The new frame's header for a call that watches no lines; a watched one
  // has no line yet.
  int32_t frame[kFrameHeaderWords];
  // The block's slot count, and the code offset (in bytes, as the context
  // holds it) of the instruction a call that watches no lines starts at
  // (2 * (start + entryWords)), with its place.
  int32_t slotCount;
  int32_t unwatchedOffset;
  const int16_t* unwatchedPc;
  // The ScalarReturnWords and TrailingInputs of the frame's header
  // (ReturnShapeWords).
  uint64_t returnShape;
  // What CallPlannedScalars does apart: kWideFrame when the block has more
  // than eight slots, kDroppedInput when an input given is written '~',
  // kArrayInput when the site's last call taken by EnterPlannedFrame had an
  // input that is not a real scalar, kNoSlots when the block has no slots
  // (its frame uses a caller's, which the interpreter finds again): such
  // calls are left to CallPlainById, without a try that would find it.
  static constexpr int32_t kWideFrame = 1;
  static constexpr int32_t kDroppedInput = 2;
  static constexpr int32_t kArrayInput = 4;
  static constexpr int32_t kNoSlots = 8;
  // The calls CallPlannedScalars leaves to CallPlainById.
  static constexpr int32_t kLeftToEntry = kDroppedInput | kArrayInput | kNoSlots;
  int32_t unusual;
  // To 256 bytes, so that a plan's place in the table is a shift away.
  char padding[256 - 11 * 8 - 4 * 4 - 3 * 8 - 4 * kFrameHeaderWords - 3 * 4];
};
static_assert(sizeof(PlainCallPlan) == 256);

// A frame's ScalarReturnWords and TrailingInputs as one word, the first in
// the low half, as a plan keeps them; the frame's word added to it
// (ReturnShapeAt) gives the words a return point notes side by side
// (scalarTop, trailingInputs), in one store. No carry reaches the high
// half: the low half is a few words or INT32_MIN, and a frame's word is
// below 2^31.
inline uint64_t ReturnShapeWords(int32_t scalarReturnWords, int32_t trailingInputs) {
  return uint64_t{static_cast<uint32_t>(scalarReturnWords)} |
         uint64_t{static_cast<uint32_t>(trailingInputs)} << 32;
}
inline uint64_t ReturnShapeAt(uint64_t shape, int32_t frame) {
  return shape + static_cast<uint32_t>(frame);
}

// Where a plain call returns to: the frame it laid (its first descriptor
// word), the instruction after the call and the slots of the frame that
// owns the caller's variables, with those known to hold real scalars (see
// the interpreter's OwnedSlots).
struct PlainReturnPoint {
  int32_t frame;
  int32_t valuesStart;
  // The frame's word plus its ScalarReturnWords, and its TrailingInputs
  // (see ReturnPlannedScalar).
  int32_t scalarTop;
  int32_t trailingInputs;
  const int16_t* pc;
  int32_t* words;
  uint64_t knownScalars;
};

// The plans a run keeps: the calls of a loop's body or a recursion.
inline constexpr int kPlainCallPlans = 8;
// The return points a run notes in its own array (on its stack, 13 KB):
// a recursion three hundred deep. A deeper one goes on in blocks of
// variable memory, each twice as large as the one before (GrowReturnPoints),
// so that every call and return of a recursion of any depth finds its
// point at the same cost, without a copy: the points already noted stay
// where they lie, and a block costs one allocation for as many calls as it
// holds points. Up to kReturnPointStretches blocks, past the call
// depth's limit.
inline constexpr int kPlainReturnPoints = 320;
inline constexpr int kReturnPointStretches = 10;  // 320 times 2^10 - 1 points, past kMaxCallDepth
static_assert((int64_t{kPlainReturnPoints} << kReturnPointStretches) > kMaxCallDepth);
// The places of a stretch of points besides them: a first of no frame,
// then kPastNoted's and kMade's after the last (see PlainCallPlans).
inline constexpr int kReturnPointPlaces = 3;
static_assert(sizeof(PlainReturnPoint) % sizeof(Cell) == 0 && alignof(PlainReturnPoint) <= sizeof(Cell));
// Where a stretch of return points lies: its first place (of no frame) and
// its last point's; the variable block that holds it (0 for the run's own
// array).
struct ReturnPointStretch {
  PlainReturnPoint* first;
  PlainReturnPoint* last;
  int32_t block;
};
struct PlainCallPlans {
  PlainCallPlan plans[kPlainCallPlans];
  // Counts the steps after which a plan's words must be compared again.
  uint64_t round = 1;
  // Whether a plan's site was noted since the plans were last distrusted
  // (see PlainCallPlan::site): only then are the sites forgotten.
  bool sitesNoted = false;
  // The return points of the plain calls taken since the plans were last
  // distrusted whose frames are still there, from the first stretch's
  // points[1] to `newest`: those frames' headers, and the callers' frames,
  // have changed only by line markers. A stretch's first place is of no
  // frame, so that the newest one is looked at without a look at the
  // count; a pointer rather than a count, which each look would turn into
  // one. `points` and `last` are those of the stretch `newest` lies in,
  // stretches[stretch]: the run's own array `returns`, or once a recursion
  // has filled those before it, a block of variable memory, which the run
  // gives back with its kept blocks (see GiveBack): only its inline paths
  // run while it holds one.
  PlainReturnPoint returns[kPlainReturnPoints + kReturnPointPlaces];
  PlainReturnPoint* points = returns;
  PlainReturnPoint* last = returns + kPlainReturnPoints;
  PlainReturnPoint* newest = returns;
  int32_t stretch = 0;
  int32_t stretches = 1;  // those laid out (the blocks after the first held)
  ReturnPointStretch stretchAt[kReturnPointStretches + 1];
  // The scalar blocks the planned returns keep for the next planned calls,
  // which the run gives back before anything but its inline paths runs.
  KeptScalarBlocks kept;
  // A call taken past the last place of the last stretch (a recursion
  // deeper than they reach, or whose next stretch found no room) notes its
  // point in the place kMade past the last, `newest` then pointing there;
  // once its frame has returned, `newest` is the place kPastNoted past the
  // last, of no frame, and the frame that returns next gets its point made
  // from its words (MakeReturnPoint): the last point, or, for a frame
  // above that one, a point in the kMade place that knows no scalar of the
  // caller's. Calls and returns in line pay nothing for it.
  static constexpr int kPastNoted = 1;
  static constexpr int kMade = 2;
  PlainCallPlans() {
    returns[0].frame = INT32_MIN;
    returns[kPlainReturnPoints + kPastNoted].frame = INT32_MIN;
    stretchAt[0] = {returns, returns + kPlainReturnPoints, 0};
  }
  // `newest` points into the plans' own array.
  PlainCallPlans(const PlainCallPlans&) = delete;
  PlainCallPlans& operator=(const PlainCallPlans&) = delete;
  // After anything but the interpreter's inline paths ran (the slow path,
  // polls, pending calls, task switches, failures handled): code may have
  // been compiled, loaded or dropped, functions defined and frames written
  // or left since. The stretches laid out stay for the next recursion.
  void Distrust() {
    ++round;
    newest = returns;
    if (stretch != 0) [[unlikely]] ToStretch(0);
    if (sitesNoted) [[unlikely]] ForgetSites();
  }
  void ToStretch(int32_t at) {
    stretch = at;
    points = stretchAt[at].first;
    last = stretchAt[at].last;
  }
  // Before anything but the interpreter's inline paths runs: the kept
  // blocks given back, and the return points' blocks with them, their
  // points dropped (the plans' words and sites still hold).
  void GiveBack(EngineContext* ctx) {
    kept.GiveBack(ctx);
    if (stretches != 1) [[unlikely]] ReleaseReturnPoints(ctx);
  }
  [[gnu::noinline, gnu::cold]] void ReleaseReturnPoints(EngineContext* ctx) {
    for (int32_t k = stretches - 1; k > 0; --k) FreeVariableBlock(ctx, stretchAt[k].block);
    stretches = 1;
    newest = returns;
    ToStretch(0);
  }
  // Every plan's site noted in the round that ends (see PlainCallPlan::site).
  void ForgetSites() {
    for (PlainCallPlan& plan : plans) plan.site = nullptr;
    sitesNoted = false;
  }
  // The site of `plan` entered by CallPlainById in this round.
  void NoteSite(PlainCallPlan* plan, const int16_t* instruction) {
    plan->site = instruction;
    sitesNoted = true;
  }
  // A point's words are written one by one: packed, the two words in front
  // cost more moves than the store they save. `shape` is the frame's
  // scalarTop and trailingInputs (ReturnShapeAt), which lie side by side.
  [[gnu::always_inline]] void NoteReturnPoint(EngineContext* ctx, int32_t frame, int32_t valuesStart,
                                              uint64_t shape, const int16_t* pc, int32_t* words,
                                              uint64_t knownScalars) {
    static_assert(offsetof(PlainReturnPoint, trailingInputs) ==
                  offsetof(PlainReturnPoint, scalarTop) + sizeof(int32_t));
    PlainReturnPoint* at = newest + 1;
    if (newest >= last) [[unlikely]] at = PlaceBeyondLast(ctx);
    asm("" : "+r"(frame));
    at->frame = frame;
    at->valuesStart = valuesStart;
    std::memcpy(&at->scalarTop, &shape, sizeof shape);
    at->pc = pc;
    at->words = words;
    at->knownScalars = knownScalars;
    newest = at;
  }
  // The place of a point noted when the newest is at the last place or
  // past it: the next stretch's first point when the newest is the last
  // and that stretch is laid out or finds room (GrowReturnPoints), else
  // the kMade place.
  [[gnu::noinline]] PlainReturnPoint* PlaceBeyondLast(EngineContext* ctx) {
    if (newest != last || (stretch + 1 == stretches && !GrowReturnPoints(ctx))) return last + kMade;
    ToStretch(stretch + 1);
    return points + 1;
  }
  // A stretch of return points laid out after the last one, twice its
  // size, in a block of variable memory; false, with nothing changed, past
  // kReturnPointStretches or when the allocator finds no room (the need it
  // noted forgotten: the calls then go on as past the last place).
  bool GrowReturnPoints(EngineContext* ctx) {
    if (stretches > kReturnPointStretches) return false;
    const ReturnPointStretch& before = stretchAt[stretches - 1];
    const auto held = static_cast<int32_t>(2 * (before.last - before.first));
    constexpr int32_t kCellsPerPoint = sizeof(PlainReturnPoint) / sizeof(Cell);
    const int32_t need = ctx->growthNeedCells;
    int32_t block = 0;
    if (AllocVariableBlock(ctx, (held + kReturnPointPlaces) * kCellsPerPoint, &block) != kOk) {
      ctx->growthNeedCells = need;
      return false;
    }
    auto* first = reinterpret_cast<PlainReturnPoint*>(ctx->varBase + block);
    first[0].frame = INT32_MIN;
    first[held + kPastNoted].frame = INT32_MIN;
    stretchAt[stretches++] = {first, first + held, block};
    return true;
  }
  // The return point of `frame` when it is the newest; null otherwise.
  // A point found (here or by PointPastNoted) tells that no pending call
  // waits: its call was taken while none waited, and the host queues them
  // only in steps after which the run distrusts the plans (its slow path,
  // a poll that leaves them queued, a task slice's end), dropping every
  // point. The same holds for a site noted in the plans' round.
  PlainReturnPoint* ReturnPointOf(int32_t frame) {
    return newest->frame == frame ? newest : nullptr;
  }
  // Where ReturnPointOf finds none (its callers take this apart, as the
  // rare case): the last point of the stretch before when the newest is a
  // stretch's first place, the point MakeReturnPoint makes when the newest
  // one went with the frame above (see kPastNoted), else null.
  PlainReturnPoint* PointPastNoted(const EngineContext* ctx, int32_t frame) {
    if (newest == points && stretch != 0) return PointOfStretchBefore(frame);
    return newest == last + kPastNoted ? MakeReturnPoint(ctx, frame) : nullptr;
  }
  // The newest point once every point of a stretch after the first has
  // gone with its frame: the last point of the stretch before, when it is
  // `frame`'s.
  [[gnu::noinline]] PlainReturnPoint* PointOfStretchBefore(int32_t frame) {
    ToStretch(stretch - 1);
    newest = last;
    return ReturnPointOf(frame);
  }
  // After the newest point's frame has returned (from the kMade place to
  // the kPastNoted one).
  void DropReturnPoint() { --newest; }
  // The point of the current frame `frame` once the point it had went with
  // the frame above it (see kPastNoted): the last point when it is that
  // one's frame; else, for a frame above it, the kMade place's, made from
  // its words: a plain call of this run laid it (only plain calls enter
  // frames between two distrusts, and each notes a point), its caller the
  // frame below it, whose position its words keep. Null for any other
  // frame, and for a caller without slots of its own (never a plain call's
  // frame), whose owner the general steps find.
  [[gnu::noinline]] PlainReturnPoint* MakeReturnPoint(const EngineContext* ctx, int32_t frame) {
    if (frame == last->frame) return newest = last;
    const int32_t* f = ctx->descBase + frame;
    const int32_t caller = frame - f[kFrameLink];
    if (frame < last->frame || ctx->descBase[caller + kFrameSlotCount] <= 0) return nullptr;
    const char* base = f[kFrameCallerSegment] == kSegmentCodeMemory
                           ? reinterpret_cast<const char*>(ctx->codeBase)
                           : reinterpret_cast<const char*>(ctx->dataBase);
    PlainReturnPoint& made = last[kMade];
    made.frame = frame;
    made.valuesStart = FrameValuesStart(ctx, caller);
    made.scalarTop = frame + ScalarReturnWords(f);
    made.trailingInputs = frame_steps::TrailingInputs(f);
    made.pc = reinterpret_cast<const int16_t*>(base + f[kFrameCallerOffset]);
    made.words = ctx->descBase + caller + kFrameHeaderWords;
    made.knownScalars = 0;
    return newest = &made;
  }
  // The newest point's caller comes back with no slot known to hold a
  // real scalar: its callee writes the caller's variables.
  void ForgetCallerScalars() { newest->knownScalars = 0; }
  // The plan of the call at `instruction` (its slot in the table).
  PlainCallPlan& For(const int16_t* instruction) {
    return plans[(reinterpret_cast<uintptr_t>(instruction) >> 3) % kPlainCallPlans];
  }
  const PlainCallPlan& For(const int16_t* instruction) const {
    return plans[(reinterpret_cast<uintptr_t>(instruction) >> 3) % kPlainCallPlans];
  }
};

// The instruction's first four words as one, the opcode in the low word.
inline uint64_t CallWords(const int16_t* instruction) {
  uint64_t words = 0;
  std::memcpy(&words, instruction, sizeof words);
  return words;
}

// Eight bytes at `at` as one word.
inline uint64_t LoadWord64(const void* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The callee's record words a plan compares (PlanHolds reads them as two
// 64-bit words): every word the plain call checks of it (CallPlainRecord,
// MakePlainCallPlan), so that a plan never holds for a function redefined,
// moved, made a method or given to another library.
inline constexpr int32_t kPlannedRecordBytes = sizeof(PlainCallPlan::record);
inline constexpr int32_t kPlannedRecordWords = kPlannedRecordBytes / sizeof(FunctionRecord::raw[0]);
static_assert(kPlannedRecordBytes == 2 * sizeof(uint64_t) && kPlannedRecordBytes <= sizeof(FunctionRecord));
static_assert(kFunctionNameWord < kPlannedRecordWords && kFunctionOwnerWord < kPlannedRecordWords &&
              kFunctionCodeWord < kPlannedRecordWords && kFunctionClassWord < kPlannedRecordWords);

// The words a plan compares: a block's first twelve and its first
// instruction's first four, read where both lie inside code memory.
inline constexpr int32_t kPlannedBlockWords = 12;
inline constexpr int32_t kPlannedEntryWords = 4;
static_assert(kPlannedBlockWords >= kCodeBlockHeaderWords + frame_steps::kMaxPlainValues);

// The plan of a call by function id `instruction` (its record r at
// `index`, called with `a` inputs from a frame of library `scope`) when
// the call is one the plain entry takes, made as CallPlainById's checks
// decide; false when it is not (the general steps then take the call). The
// input slot words are checked here once: each input given goes to a slot
// of its own inside the frame, or nowhere ('~').
[[gnu::noinline]] inline bool MakePlainCallPlan(EngineContext* ctx, const int16_t* instruction,
                                               const FunctionRecord& r, int32_t scope,
                                               PlainCallPlan* plan) {
  using namespace frame_steps;
  const int32_t a = instruction[2];
  const int32_t codeWord = FunctionCodeOffset(r);
  // A compiled plain function of the running code's own library is the one
  // its name resolves to, unless an object argument brings a method.
  if (!IsUserFunctionRecord(r) || FunctionClassSymbol(r) != 0 || codeWord <= 0 ||
      codeWord >= ctx->codeWordsUsed || OwnerLibraryOf(r) != (scope > 0 ? scope : 0) ||
      codeWord + kPlannedBlockWords > ctx->codeSize) {
    return false;
  }
  const int16_t* code = ctx->codeBase + codeWord;
  const int16_t flags = code[0];
  const int32_t slotCount = code[1];
  const int32_t declaredOut = code[3];
  // EnterPlainFrame's refusals; a stop on entry is looked for by the
  // general steps.
  if ((flags & (kBlockDefinition | kBlockVarargin)) != 0 ||
      static_cast<uint32_t>(slotCount) > static_cast<uint32_t>(kMaxPlainSlots) || declaredOut < 0 ||
      a > code[2] || (instruction[3] > declaredOut && (flags & kBlockVarargout) == 0)) {
    return false;
  }
  uint64_t taken = 0;
  bool dropped = false;
  for (int32_t i = 0; i < a; ++i) {
    const int32_t target = code[kCodeBlockHeaderWords + i];
    if (target == kPlanDrop) {
      dropped = true;
      continue;
    }
    if (target < 0 || target >= slotCount || (taken >> target & 1) != 0) return false;
    taken |= uint64_t{1} << target;
  }
  // The names follow the input slot words, the instructions the names
  // (CodeBlockPrologueWords of the block checked above).
  const int32_t names = codeWord + kCodeBlockHeaderWords + code[2];
  const bool named = (flags & kBlockNoNames) == 0;
  const int32_t namesAt = !named || slotCount == 0 || names >= ctx->codeSize ? 0 : names;
  const int32_t start = names + (named ? kCodeNameWords * slotCount : 0);
  if (start + kPlannedEntryWords > ctx->codeSize) return false;
  plan->call = CallWords(instruction);
  std::memcpy(plan->record, &r, sizeof plan->record);
  for (int32_t k = 0; k < 3; ++k) plan->block[k] = LoadWord64(code + 4 * k);
  const int16_t* first = ctx->codeBase + start;
  plan->entry = LoadWord64(first);
  plan->scope = scope;
  plan->code = code;
  plan->start = start;
  constexpr int32_t kMarker = FixedInstructionWords(kOpLineMarker);
  static_assert(kMarker < kPlannedEntryWords && kFrameLineFunction == kFrameLine + 1);
  const bool marked = start + kMarker <= ctx->codeWordsUsed && first[0] == kOpLineMarker;
  plan->entryWords = marked ? kMarker : 0;
  plan->slotCount = slotCount;
  plan->unwatchedOffset = 2 * (start + plan->entryWords);
  plan->unwatchedPc = ctx->codeBase + start + plan->entryWords;
  plan->unusual = (slotCount > 8 ? PlainCallPlan::kWideFrame : 0) |
                  (dropped ? PlainCallPlan::kDroppedInput : 0) |
                  (slotCount == 0 ? PlainCallPlan::kNoSlots : 0);
  plan->inputSlots = taken;
  // The header with a caller that is not sandboxed, its mark as the block
  // asks it (the caller's when it does not), the line the marker sets.
  WritePlainFrameHeader(plan->frame, 0, 0, 0, scope > 0 ? scope : 0, code, instruction[3], a, nullptr,
                        namesAt);
  plan->sandboxed = (flags & (kBlockFlagSandboxed | kBlockTrusted)) != 0 ? plan->frame[kFrameSandboxed] : -1;
  if (marked) {
    plan->frame[kFrameLine] = first[2];
    plan->frame[kFrameLineFunction] = first[1];
  }
  plan->returnShape =
      ReturnShapeWords(ScalarReturnWords(plan->frame), frame_steps::TrailingInputs(plan->frame));
  return true;
}

// True when `plan` was made from the words the call at `instruction` reads
// now: its record r, the block, the first instruction and the scope. The
// words compared past the header and the input slot words of the inputs
// given (names, instructions, for a small block the next one) change only
// when code memory does, which plans the call again.
[[gnu::always_inline]] inline bool PlanHolds(const EngineContext* ctx, const PlainCallPlan& plan,
                                             const int16_t* instruction, const FunctionRecord& r,
                                             int32_t scope) {
  if (plan.call != CallWords(instruction)) return false;
  const int16_t* code = plan.code;
  uint64_t differ = (LoadWord64(r.raw) ^ plan.record[0]) | (LoadWord64(r.raw + 2) ^ plan.record[1]) |
                    (LoadWord64(code) ^ plan.block[0]) | (LoadWord64(code + 4) ^ plan.block[1]) |
                    (LoadWord64(ctx->codeBase + plan.start) ^ plan.entry) |
                    static_cast<uint32_t>(scope ^ plan.scope);
  // Inputs past the third have their slot words in the block's third word.
  static_assert(kCodeBlockHeaderWords + 3 == 8);
  if (instruction[2] > 3) differ |= LoadWord64(code + 8) ^ plan.block[2];
  return differ == 0 && FunctionCodeOffset(r) < ctx->codeWordsUsed;
}

// The plan for the call at `instruction` from a frame of library `scope`
// compared with the words it came from, or made again from them, in the
// plans' round `round`; false when the call is not one the plain entry
// takes (the general steps then take it).
[[gnu::noinline]] inline bool ConfirmPlainCallPlan(EngineContext* ctx, const int16_t* instruction,
                                                  int32_t scope, uint64_t round,
                                                  PlainCallPlan* plan) {
  const int32_t index = instruction[1];
  // The site noted goes with the words it was noted for.
  plan->site = nullptr;
  // Records 1 to recordsUsed - 1 (record 0, the base library, is always
  // there) in one unsigned comparison.
  if (static_cast<uint32_t>(index - 1) >= static_cast<uint32_t>(ctx->recordsUsed - 1) ||
      static_cast<uint32_t>(instruction[2]) > static_cast<uint32_t>(frame_steps::kMaxPlainValues)) {
    return false;
  }
  const FunctionRecord& r = *FunctionRecordAt(ctx, index);
  if (!PlanHolds(ctx, *plan, instruction, r, scope) &&
      !MakePlainCallPlan(ctx, instruction, r, scope, plan)) {
    plan->call = 0;
    return false;
  }
  plan->checked = round;
  return true;
}

}  // namespace qel

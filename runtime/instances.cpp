// Instances: records stacked down from the pool region's end, their value
// store owners and display lists, standard texts and subplot parameters.
#include "runtime/instances.h"

#include <climits>
#include <cstring>

#include "engine/value/list_values.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "markup/markup_converter.h"
#include "markup/markup_formats.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

// Returned for a text letter other than 'h', 't' and 'v'.
constexpr int kErrBadLetter = 12;

// Cells of the data pool when `records` instance records sit at the top.
int64_t PoolCellsFor(RuntimeHeader* rt, int64_t records) {
  // The data pool and the instance records share one region, the pool growing from its start and
  // the records from its end. The result counts 8-byte cells and turns negative when the records
  // alone would exceed the region, so CreateInstance tests it before resizing.
  return (static_cast<int64_t>(rt->poolRegionSize) - records * kInstanceRecordBytes) / 8;
}

// Indexes are positions in the record stack and shift when an earlier instance is deleted; ids do
// not. An index should therefore not be kept across DeleteInstance.
int32_t IndexOf(RuntimeHeader* rt, int32_t instance) {
  for (int32_t i = 0; i < rt->instanceCount; ++i) {
    if (InstanceRecordAt(rt, i)->id == instance) return i;
  }
  return -1;
}

// Ties a letter to the two places where the text can be found: the variable in the value store and
// the declaration kind in the application records. The outputs are untouched for an unknown
// letter.
bool LetterVariable(char letter, int32_t* variable, int32_t* kind) {
  switch (letter) {
    case 'h':
      *variable = kVarHelp;
      *kind = Kind(AppRecordKind::kHelp);
      return true;
    case 't':
      *variable = kVarTitle;
      *kind = Kind(AppRecordKind::kTitle);
      return true;
    case 'v':
      *variable = kVarVersion;
      *kind = Kind(AppRecordKind::kVersion);
      return true;
    default:
      return false;
  }
}

// The saved header of the variable's value at a level, or null (no value or
// an empty one).
const SavedValueHeader* StoredHeader(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                                     int32_t variable) {
  // The returned pointer leads into the value store itself, not to a copy, so it must be used
  // before the store is changed. Fewer cells than a header takes are treated like no value, which
  // keeps callers from reading past the end.
  int32_t cells = 0;
  uint64_t* data = nullptr;
  if (GetStoredValue(RuntimeStore(rt), instance, levelsBack, variable, &cells, &data) != 0 ||
      cells < kSavedValueHeaderCells) {
    return nullptr;
  }
  return reinterpret_cast<const SavedValueHeader*>(data);
}

}  // namespace

ValueStore* RuntimeStore(RuntimeHeader* rt) {
  return reinterpret_cast<ValueStore*>(StoreRegion(rt));
}

NameTable* RuntimeNames(RuntimeHeader* rt) { return reinterpret_cast<NameTable*>(NameRegion(rt)); }

// Index 0 is the last record of the region and higher indexes lie at lower addresses; the record
// of index 2 starts three record sizes below the end. The index is not checked against
// instanceCount, which lets CreateInstance address a record it is about to fill.
InstanceRecord* InstanceRecordAt(RuntimeHeader* rt, int32_t index) {
  uint8_t* end = PoolRegion(rt) + rt->poolRegionSize;
  return reinterpret_cast<InstanceRecord*>(end - (static_cast<int64_t>(index) + 1) *
                                                     kInstanceRecordBytes);
}

// The pointer is good until a deletion shifts the records or the runtime block moves; look the
// instance up again after either.
InstanceRecord* FindInstance(RuntimeHeader* rt, int32_t instance) {
  int32_t i = IndexOf(rt, instance);
  return i < 0 ? nullptr : InstanceRecordAt(rt, i);
}

void InitInstanceRecord(RuntimeHeader* rt, InstanceRecord* r, int32_t id) {
  // Fields that are not set below rely on this zero fill, among them the idle state, the view
  // cookie and the window size.
  std::memset(r, 0, sizeof(InstanceRecord));
  r->id = id;
  r->sandbox = rt->defaultSandbox;
  r->idleEnabled = 1;
  r->lastIdleTime = -1;
  // The seven styles of the instance's figures.
  PlotStyle base{};
  base.lineStyle = '_';
  base.flags = 1;
  base.color = RgbaColor(0, 0, 0, 255);
  PlotStyle fill{};
  fill.flags = 4;
  fill.fillColor = RgbaColor(255, 255, 255, 255);
  PlotStyle grey{};
  grey.lineStyle = '_';
  grey.color = RgbaColor(204, 204, 204, 255);
  PlotStyle marked = base;
  // The later styles build on the earlier ones: base has flags 1, marked has 1 | 3 = 3 and filled
  // has 3 | 4 = 7. Changing base therefore also changes marked, red and filled.
  marked.flags |= 3;
  PlotStyle red = marked;
  // Only the low byte of the colour is replaced; the other bytes stay those of base.
  red.color = (red.color & ~0xffu) | 0xffu;
  PlotStyle filled = marked;
  filled.fillColor = 0xffffffffu;
  filled.flags |= 4;
  r->styles[0] = base;
  r->styles[1] = fill;
  r->styles[2] = grey;
  r->styles[3] = grey;
  r->styles[4] = marked;
  r->styles[5] = red;
  r->styles[6] = filled;
  r->subplotCapacity = kMaxSubplots;
  r->gridRows = 1;
  r->gridCols = 1;
  r->extent[0] = 0;
  r->extent[1] = 1;
  r->extent[2] = 0;
  r->extent[3] = 1;
  // Zero would name the first subplot or element, so "none" has to be written as -1 after the zero
  // fill.
  r->hoverSubplot = -1;
  r->editSubplot = -1;
  r->editElement = -1;
  for (int32_t i = 0; i < kMaxSubplots; ++i) {
    ClearSubplotRecord(&r->subplots[i]);
    r->positions[i] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  }
  r->flagWord = kInstanceMenuStale;
  // Likewise 0 could be read as a word position from the header, so the absence of a language
  // needs its own negative value.
  r->language = kNoLanguage;
}

// With an id pointer it adds an instance under the next free id; with null it sets up instance 0
// again in record 0. The pool is resized and the store owner added before the record is written,
// and the id and the counters advance only after those steps have succeeded.
int CreateInstance(RuntimeHeader* rt, int32_t* id) {
  bool reset = id == nullptr;
  ValueStore* store = RuntimeStore(rt);
  double* pool = DataPool(rt);
  if (reset) {
    // The old figure data and variables of instance 0 go first, since the owner is added afresh
    // below with the same key.
    FreeDataPoolBlock(pool, 0);
    (void)RemoveValueStoreOwner(store, 0);
  } else if (rt->nextInstanceId == INT32_MAX) {
    return kErrCannotCreateFigure;
  }
  // The record is placed in space that the pool has used so far, so the pool must give it up
  // before the record is written. If the pool cannot shrink that far, the creation ends here with
  // no new owner.
  int64_t cells = PoolCellsFor(rt, int64_t{rt->instanceCount} + 1);
  if (cells < kPoolOverheadDoubles) return kErrExhaustedRsrc;
  if (int rc = ResizeDataPool(pool, cells); rc != 0) return rc;
  int32_t key = reset ? 0 : rt->nextInstanceId;
  if (int rc = AddValueStoreOwner(store, key); rc != 0) return rc;
  // The standard variables get their slots in a row of ids from kVarLayout to kVarHelp, which must
  // stay contiguous. If one slot fails, removing the owner withdraws those already made.
  for (int32_t variable = kVarLayout; variable <= kVarHelp; ++variable) {
    if (int rc = AddValueStoreSlot(store, key, variable, false); rc != 0) {
      (void)RemoveValueStoreOwner(store, key);
      return rc;
    }
  }
  InstanceRecord* record;
  if (reset) {
    record = InstanceRecordAt(rt, 0);
  } else {
    *id = key;
    // Ids go up by one and are not handed out again after a deletion; the check against INT32_MAX
    // above keeps this step from overflowing.
    rt->nextInstanceId += 1;
    rt->instanceCount += 1;
    record = InstanceRecordAt(rt, rt->instanceCount - 1);
  }
  InitInstanceRecord(rt, record, key);
  // The layout is reset last because it looks the instance up by its id, which needs the record
  // and the count in place.
  return ResetSubplotLayout(rt, key, true);
}

// Goes back to a 1 x 1 grid with one empty subplot. Only subplot 0 is reset here, the one subplot
// such a grid shows. With resetExtent false the size of the figure area is kept.
int ResetSubplotLayout(RuntimeHeader* rt, int32_t instance, bool resetExtent) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  r->gridRows = 1;
  r->gridCols = 1;
  r->freeLayout = 0;
  if (resetExtent) {
    r->extent[0] = 0;
    r->extent[1] = 1;
    r->extent[2] = 0;
    r->extent[3] = 1;
  }
  r->hoverSubplot = -1;
  r->editSubplot = -1;
  SubplotRecord& s = r->subplots[0];
  s.plotId = -1;
  // Handler positions are word positions and negative means none, so the draw handler and the ten
  // mouse handlers are set to -1 before the subplot gets its plot.
  s.drawHandler = -1;
  for (int32_t& h : s.mouseHandlers) h = -1;
  // This field belongs to the runtime and not to the instance, so resetting one instance's layout
  // affects it for the others too.
  rt->commandLineSubplot = 0;
  InitSubplotScale(&s.scale);
  return AssignSubplotPlot(rt, instance, 0, 0, kPlotNone, true);
}

// Frees the instance's variables and figure data, then closes the gap in the record stack and
// gives the space to the pool. Pointers to instance records obtained earlier may then show another
// instance.
int DeleteInstance(RuntimeHeader* rt, int32_t instance) {
  int32_t i = IndexOf(rt, instance);
  if (i < 0) return kErrNonexistentInstance;
  (void)RemoveValueStoreOwner(RuntimeStore(rt), instance);
  double* pool = DataPool(rt);
  FreeDataPoolBlock(pool, instance);
  // Instance 0 loses its contents but keeps its record, so it still counts as an instance and can
  // be set up again by CreateInstance with a null id.
  if (instance == 0) return 0;
  // Records with a higher index lie below the deleted one and move up by one record size. With 4
  // records and index 1 deleted, below is 2: the old index 2 becomes 1 and the old index 3 becomes
  // 2. The ranges can overlap, hence memmove.
  int32_t below = rt->instanceCount - 1 - i;
  if (below > 0) {
    InstanceRecord* lowest = InstanceRecordAt(rt, rt->instanceCount - 1);
    std::memmove(reinterpret_cast<uint8_t*>(lowest) + kInstanceRecordBytes, lowest,
                 static_cast<size_t>(below) * kInstanceRecordBytes);
  }
  // The count drops after the move, which still uses it to find the lowest record, and before the
  // pool size is worked out from it.
  rt->instanceCount -= 1;
  // Growing the pool cannot fail.
  (void)ResizeDataPool(pool, PoolCellsFor(rt, rt->instanceCount));
  return 0;
}

// The terminate handlers run first, while the instance still has its records and variables. Their
// failure does not stop the close; it is returned after the instance is gone. The runtime pointer
// is taken from the handle again since the handlers may have moved the block.
int CloseInstance(RuntimeHeader** handle, int32_t instance) {
  if (FindInstance(*handle, instance) == nullptr) return kErrNonexistentInstance;
  int rc = RunTerminateHandlers(handle, instance);
  RuntimeHeader* rt = *handle;
  RemoveInstanceRecords(rt, instance);
  (void)DeleteInstance(rt, instance);
  return rc;
}

int32_t GetInstanceCount(const RuntimeHeader* rt) { return rt->instanceCount; }

// The caller's array must have room for GetInstanceCount entries; no limit is passed or checked.
int32_t ListInstances(RuntimeHeader* rt, int32_t* ids) {
  for (int32_t i = 0; i < rt->instanceCount; ++i) ids[i] = InstanceRecordAt(rt, i)->id;
  return rt->instanceCount;
}

uint32_t* GetInstanceFlagWord(RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  return r == nullptr ? nullptr : &r->flagWord;
}

// Clears the whole word, so pending draw, menu and init requests are dropped along with the
// repaint bit.
void ClearAllInstanceFlags(RuntimeHeader* rt) {
  for (int32_t i = 0; i < rt->instanceCount; ++i) InstanceRecordAt(rt, i)->flagWord = 0;
}

uint32_t OrAllInstanceFlags(RuntimeHeader* rt) {
  uint32_t flags = 0;
  for (int32_t i = 0; i < rt->instanceCount; ++i) flags |= InstanceRecordAt(rt, i)->flagWord;
  return flags;
}

// Steps through the instances whose repaint bit is set. Start with a negative id and pass back
// each result until -1 comes. The walk goes on after the record of the given id, so an instance
// deleted in between ends it early with -1.
int32_t NextDrawnInstance(RuntimeHeader* rt, int32_t instance) {
  int32_t i = 0;
  if (instance >= 0) {
    i = IndexOf(rt, instance);
    if (i < 0) return -1;
    ++i;
  }
  for (; i < rt->instanceCount; ++i) {
    InstanceRecord* r = InstanceRecordAt(rt, i);
    if ((r->flagWord & kInstanceRepaint) != 0) return r->id;
  }
  return -1;
}

int SetInstanceKeepSize(RuntimeHeader* rt, int32_t instance, bool keep) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  r->keepWindowSize = keep ? 1 : 0;
  return 0;
}

int PushStoredVariable(RuntimeHeader* rt, int32_t instance, int32_t levelsBack,
                       int32_t variable) {
  ValueStore* store = RuntimeStore(rt);
  // No value and an empty value are different things: the first is an error, while a stored value
  // of 0 cells comes back as an empty matrix.
  if (!HasValue(store, instance, levelsBack, variable)) return kErrUndefElement;
  int32_t cells = 0;
  uint64_t* data = nullptr;
  if (int rc = GetStoredValue(store, instance, levelsBack, variable, &cells, &data); rc != 0) {
    return rc;
  }
  if (cells == 0) return PushEmptyMatrix(RuntimeEngine(rt));
  return PushSavedValue(RuntimeEngine(rt), data);
}

// Measures the top value, has the store reserve that many cells and then writes the value straight
// into them. The value stays on the stack, on success and on failure, and the caller drops it.
int StoreTopValue(RuntimeHeader* rt, int32_t instance, int32_t levelsBack, int32_t variable) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t cells = 0;
  if (int rc = GetValueSaveSize(ctx, 0, &cells); rc != 0) return rc;
  uint64_t* data = nullptr;
  if (int rc = SetStoredValue(RuntimeStore(rt), instance, levelsBack, variable, cells, &data);
      rc != 0) {
    return rc;
  }
  return data == nullptr ? 0 : SaveValue(ctx, 0, data);
}

// A stored text comes first, then the declaration in the application records. With required set, a
// variable without a value is an error instead of a reason to use the declaration.
int PushStandardTextVariable(RuntimeHeader* rt, int32_t instance, char letter, bool required) {
  int32_t variable = 0;
  int32_t kind = 0;
  if (!LetterVariable(letter, &variable, &kind)) return kErrBadLetter;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  ValueStore* store = RuntimeStore(rt);
  if (HasValue(store, instance, 0, variable)) {
    const SavedValueHeader* h = StoredHeader(rt, instance, 0, variable);
    // Only a typed block of characters counts as text. A stored value of another kind, or an empty
    // one, falls through to the declaration, even when required is set.
    if (h != nullptr && h->flags == kKindTypedBlock && h->extra == kClassChar) {
      return PushSavedValue(RuntimeEngine(rt), reinterpret_cast<const Cell*>(h));
    }
  } else if (required) {
    return kErrUndefElement;
  }
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = FindTextDeclaration(rt, instance, kind, &text, &length); rc != 0) return rc;
  return PushUtf8Text(RuntimeEngine(rt), length, text);
}

int SetStandardTextVariable(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length,
                            char letter) {
  int32_t variable = 0;
  int32_t kind = 0;
  if (!LetterVariable(letter, &variable, &kind)) return kErrBadLetter;
  // A null text stores a value of 0 cells without touching the stack. A text of length 0 that is
  // not null takes the other way and is saved as a real, empty text value.
  if (text == nullptr) {
    uint64_t* data = nullptr;
    return SetStoredValue(RuntimeStore(rt), instance, -1, variable, 0, &data);
  }
  EngineContext* ctx = RuntimeEngine(rt);
  if (int rc = PushUtf8Text(ctx, length, text); rc != 0) return rc;
  int rc = StoreTopValue(rt, instance, -1, variable);
  // The pushed text is removed whether or not it could be stored, so the stack is unchanged on
  // return.
  DropValues(ctx, 0, 1);
  return rc;
}

int SetInstanceTitle(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  return SetStandardTextVariable(rt, instance, text, length, 't');
}
int SetInstanceVersion(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  return SetStandardTextVariable(rt, instance, text, length, 'v');
}
int SetInstanceHelp(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  return SetStandardTextVariable(rt, instance, text, length, 'h');
}

// Pushes the text, takes its bytes and converts them unless the format is 'n'. The result is not a
// copy: *text points into the value stack's memory, so the caller must use or copy it before the
// next push.
int GetInstanceTextAs(RuntimeHeader* rt, int32_t instance, char format, int32_t fontSize,
                      const char** text, int32_t* length, char letter) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (int rc = PushStandardTextVariable(rt, instance, letter, true); rc != 0) return rc;
  char* bytes = nullptr;
  int32_t count = 0;
  int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count);
  // An empty text is reported as missing, so a successful call gives at least one byte unless the
  // markup conversion itself yields none.
  if (rc == 0 && count == 0) rc = kErrUndefElement;
  if (rc == 0 && format != 'n') {
    // The markup is converted into the free space above the text; a text
    // that cannot be converted there is handed back as it stands.
    const MarkupOutputFormat* markup = format == 'r'   ? &kRtfMarkupFormat
                                       : format == 'h' ? &kHtmlMarkupFormat
                                       : letter == 'h' ? &kPlainTextMarkupFormat
                                                       : &kCompactTextMarkupFormat;
    // Mode 0 ends lines with a carriage return, mode 1 with a line feed and other modes with both.
    const char* lineEnd = rt->lineEndMode == 0 ? "\r" : rt->lineEndMode == 1 ? "\n" : "\r\n";
    int32_t room = 0;
    Cell* free = nullptr;
    GetFreeDataSpace(ctx, &room, &free);
    MarkupConverted converted;
    // The source text is still on the stack during the conversion, so the free space used for the
    // output does not overlap it. A failed conversion leaves rc at 0 and the unconverted text as
    // the result.
    if (free != nullptr &&
        ConvertMarkup(bytes, count, reinterpret_cast<char*>(free), room,
                      {.lineEnd = lineEnd, .format = markup, .fontSize = fontSize},
                      &converted) == 0) {
      bytes = converted.text;
      count = converted.length;
    }
  }
  // The bytes stay in the free space above the stack until the next push.
  DropValues(ctx, 0, 1);
  if (rc != 0) return rc;
  *text = bytes;
  *length = count;
  return 0;
}

int GetInstanceTitleText(RuntimeHeader* rt, int32_t instance, const char** text,
                         int32_t* length) {
  // The font size has no effect here, because format 'n' skips the conversion that would use it.
  return GetInstanceTextAs(rt, instance, 'n', 12, text, length, 't');
}
int GetInstanceVersionText(RuntimeHeader* rt, int32_t instance, char format, int32_t fontSize,
                           const char** text, int32_t* length) {
  return GetInstanceTextAs(rt, instance, format, fontSize, text, length, 'v');
}
int GetInstanceHelpText(RuntimeHeader* rt, int32_t instance, char format, int32_t fontSize,
                        const char** text, int32_t* length) {
  return GetInstanceTextAs(rt, instance, format, fontSize, text, length, 'h');
}

// Pushes one value in every case that is not an error: the subplot's parameter, or an empty matrix
// for a negative subplot, a missing list or a missing element. With readPrevious the value is
// taken from one level back.
int PushSubplotParam(RuntimeHeader* rt, int32_t instance, int32_t subplot, bool readPrevious) {
  EngineContext* ctx = RuntimeEngine(rt);
  int32_t back = readPrevious ? 1 : 0;
  if (subplot < 0 || !HasValue(RuntimeStore(rt), instance, back, kVarParams)) {
    return PushEmptyMatrix(ctx);
  }
  if (int rc = PushStoredVariable(rt, instance, back, kVarParams); rc != 0) return rc;
  // List elements count from 1, so subplot 0 is element 1. The element is pushed above the list,
  // which is then removed from position 1 below it; if there is no such element, the list is
  // replaced by an empty matrix.
  if (PushListElement(ctx, 0, subplot + 1) == 0) {
    DropValues(ctx, 1, 1);
    return 0;
  }
  return ReplaceArguments(ctx, 1, 1, PushEmptyMatrix(ctx));
}

// Takes the value from the top of the stack and stores it as the subplot's parameter. A list
// cannot be changed in place here, so a new one is built from the old elements and saved. The
// value is popped on success and on failure alike.
int StoreSubplotParam(RuntimeHeader* rt, int32_t instance, int32_t subplot) {
  EngineContext* ctx = RuntimeEngine(rt);
  if (subplot < 0) {
    DropValues(ctx, 0, 1);
    return 0;
  }
  // Stack: value, then the old list when there is one, then the elements
  // of the new list.
  int32_t pushed = 0;
  int32_t hasList = 0;
  int32_t count = 0;
  const SavedValueHeader* h = StoredHeader(rt, instance, 0, kVarParams);
  int rc = 0;
  // A stored value that is not a plain list is treated as absent, and the new list replaces it.
  if (h != nullptr && h->flags == kKindList && h->extra == 0) {
    rc = PushSavedValue(ctx, reinterpret_cast<const Cell*>(h));
    if (rc == 0) {
      pushed = hasList = 1;
      rc = GetListElements(ctx, 0, &count, nullptr);
    }
  }
  // The new list is long enough for the old elements and the new one. With 2 old elements and
  // subplot 3, total is 4: elements 1 and 2 are copied, 3 is an empty matrix and 4 is the new
  // value.
  int32_t total = count > subplot + 1 ? count : subplot + 1;
  for (int32_t i = 1; rc == 0 && i <= total; ++i) {
    int32_t made = i - 1;  // elements pushed so far
    if (i == subplot + 1) {
      // The new value lies below the elements made so far and the old list, if any; with 3
      // elements and a list it is at position 4. The old list itself is at position made, which
      // the next branch uses.
      rc = CopyValuesToTop(ctx, made + hasList, 1);
    } else if (i <= count) {
      rc = PushListElement(ctx, made, i);
    } else {
      rc = PushEmptyMatrix(ctx);
    }
    if (rc == 0) ++pushed;
  }
  if (rc == 0) {
    rc = PackValuesIntoList(ctx, total, false, nullptr, 0);
    if (rc == 0) {
      // Packing turns total values into one. In the example above pushed goes from 5 to 2, the old
      // list and the new one.
      pushed -= total - 1;
      rc = StoreTopValue(rt, instance, 0, kVarParams);
    }
  }
  // pushed is kept exact through each step, so this one call clears the stack after success or a
  // failure at any point; the extra 1 is the caller's value.
  DropValues(ctx, 0, pushed + 1);
  return rc;
}

}  // namespace qel

// The runtime image: the whole state of a runtime with its applications
// (engine, display lists, instances, declarations, names, variables) as a
// sequence of items written and read through host callbacks, and its
// restore with the checks that keep a damaged or hostile image out.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// One item per call, in both directions: the restore reads every item with
// the length the save wrote it with. False on failure.
using RuntimeImageWrite = bool (*)(const void* data, int32_t bytes, void* user);
using RuntimeImageRead = bool (*)(void* data, int32_t bytes, void* user);
// Mode 0 stores the stream's current position in *position; mode 1 moves
// the stream back to a position reported before. False on failure.
using RuntimeImagePosition = bool (*)(int32_t mode, int64_t* position, void* user);
// Loads the extension library named by `length` bytes (a bare name: no
// folder, no drive, no extension dots); 0 or an error code.
using ExtensionLoader = int (*)(RuntimeHeader* rt, const char* name, int32_t length, void* data);

// The image header: 116 bytes of little-endian words, written and read
// field by field.
inline constexpr int32_t kRuntimeImageHeaderBytes = 116;
// Byte offsets of the header's fields.
inline constexpr int32_t kImageHostValue = 0;
inline constexpr int32_t kImageHostTextBytes = 4;
inline constexpr int32_t kImagePoolBytes = 8;
inline constexpr int32_t kImageInstanceCount = 12;
inline constexpr int32_t kImageRecordWords = 16;
inline constexpr int32_t kImageNameBytes = 20;
inline constexpr int32_t kImageStoreRegionBytes = 24;  // the saving runtime's region size
inline constexpr int32_t kImageStoreOwnerBytes = 28;
inline constexpr int32_t kImageStoreUsedCells = 32;
inline constexpr int32_t kImageStoreOwnerCount = 36;
inline constexpr int32_t kImageCurrentInstance = 40;
inline constexpr int32_t kImageNextInstanceId = 44;
inline constexpr int32_t kImageDefaultSandbox = 48;
inline constexpr int32_t kImageActionMode = 52;
inline constexpr int32_t kImageSecondStyle = 56;
inline constexpr int32_t kImageThirdStyle = 84;
inline constexpr int32_t kImageHighlight = 112;
inline constexpr int32_t kImageZoomBandShown = 113;

// Limits of what a restore accepts; each keeps a damaged count from
// reaching an allocation or a loop.
// The extension list names at most as many libraries as the shell's loader
// keeps (64), each a short bare name.
inline constexpr int32_t kMaxImageExtensions = 64;
inline constexpr int32_t kMaxExtensionNameBytes = 64;
inline constexpr int32_t kMaxExtensionListBytes = kMaxImageExtensions * (kMaxExtensionNameBytes + 1);
// The host text is an information line, pushed on the engine's stack.
inline constexpr int32_t kMaxImageHostTextBytes = 1 << 16;
// The host value of 0 (a saver that chose none) stands for this block
// maximum, 16 MiB.
inline constexpr uint32_t kDefaultImageHostValue = 16u << 20;

// The host's choices of one save.
struct RuntimeImageSave {
  uint32_t hostValue = 0;
  const char* hostText = nullptr;
  int32_t hostTextLength = 0;
  bool discardHistory = false;
  RuntimeImageWrite write = nullptr;        // null: only the steps before writing
  RuntimeImagePosition position = nullptr;  // null: item 12 is -1
  void* user = nullptr;
};

// Compiles every declared function, runs the beforedump handlers, takes the
// window sizes, optionally discards the undo histories, writes the items,
// then runs the restore handlers. 0; kResultRepaint when a beforedump or
// restore handler ran; kIoErr on a failed write or position query; a compile
// error. May move the block: re-read pointers.
[[nodiscard]] int SaveRuntimeImage(RuntimeHeader** handle, const RuntimeImageSave& save);

// The host's side of one restore.
struct RuntimeImageRestore {
  RuntimeImageRead read = nullptr;
  RuntimeImagePosition position = nullptr;  // null: an engine region too small is not retried
  void* user = nullptr;
  ExtensionLoader loader = nullptr;
  void* loaderData = nullptr;
  bool wantHostText = false;  // push the host text on the engine's stack
  // The image's stored length in bytes when known (0: not known): counts
  // its items could never unpack to are refused at once as damaged.
  int64_t imageBytes = 0;
};
struct RuntimeImageRestored {
  uint32_t hostValue = 0;
  const char* hostText = nullptr;  // NUL-terminated on the engine's stack; null unless asked
  int32_t hostTextLength = 0;
};

// Restores an image into this runtime. Failures found before anything is
// overwritten leave the runtime as it was: kEof for a short header or
// extension list, kIllegal when the image names extensions and no loader was
// given, the loader's error, kInit for a header or extension list that
// cannot be sound (counts no block could hold, or more than the stored
// image can unpack to) and for a damaged image that the largest block the
// host allows cannot hold: the regions and the engine grow first, and a
// restore that still fails when the host refuses to grow is refused, not
// retried. Once the overwriting
// began, any short read or damaged item resets the runtime (every
// application gone, instance 0 empty) and gives kErrInit. May move the block.
[[nodiscard]] int RestoreRuntimeImage(RuntimeHeader** handle, const RuntimeImageRestore& restore,
                                      RuntimeImageRestored* out);

// True when `name` (length bytes) is a bare extension name: 1 to 64 letters,
// digits, '_' or '-'.
bool IsBareExtensionName(const char* name, int32_t length);

}  // namespace qel

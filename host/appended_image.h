// The runtime image appended to a program file: every item the restore asks
// for with n bytes is stored as its n bytes when n <= 8, else as a u32
// length c and c bytes of a zlib stream that inflates to exactly n bytes.
// An item of 64 KiB or more whose ends are zeros (a quarter of it or more:
// the free room of a memory region) may instead be a u32 0, the u32 counts
// of its leading zeros, the bytes kept after them and the trailing zeros
// (n in all), and the kept bytes as an item of their own. Such an item
// is read without inflating its zeros: a packed program's free variable
// memory cost its start 10 M instructions of inflating and checksumming.
// The file's last 4 bytes (the image's last item) give the offset of its
// first. The writer builds that form in memory, the reader takes it from a
// file's bytes with every length and offset checked against the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/runtime_image.h"

namespace qel {

// Items of at most this many bytes are stored raw.
inline constexpr int32_t kRawItemBytes = 8;
// Items of at least this many bytes may be stored with zero ends.
inline constexpr int32_t kZeroEndsItemBytes = 64 * 1024;

// Appends encoded items to `bytes`, whose first `base` bytes are the
// program (the image's positions are file offsets).
struct AppendedImageWriter {
  std::vector<uint8_t>* bytes = nullptr;
  bool ok = true;
};
// The RuntimeImageWrite and RuntimeImagePosition callbacks of the writer
// (position mode 0 only: the offset the next item starts at).
bool WriteImageItem(const void* data, int32_t n, void* writer);
bool AppendedImageWriterPosition(int32_t mode, int64_t* position, void* writer);

// Reads the items of a file's bytes.
// `file` may be the file's tail only: `base` is the file offset of its first
// byte, and `at` and the stream's positions stay file offsets.
struct AppendedImageReader {
  std::span<const uint8_t> file;
  int64_t at = 0;  // the next item's offset
  int64_t base = 0;
};
// Finds the image: false when the file is shorter than 4 bytes or its last
// 4 bytes point outside it.
bool OpenAppendedImage(std::span<const uint8_t> file, AppendedImageReader* reader);
// The image's first offset told by a file's last 4 bytes, or -1 when it
// lies outside a file of `fileSize` bytes. A program reads those bytes and
// maps only the image, not the whole program before it.
int64_t AppendedImageStart(std::span<const uint8_t, 4> last, int64_t fileSize);
// As OpenAppendedImage over the tail of a file from `tailOffset` to its end,
// which must begin where the tail's last 4 bytes say the image begins.
bool OpenAppendedImageTail(std::span<const uint8_t> tail, int64_t tailOffset,
                           AppendedImageReader* reader);
// ReadImageBlock: one item of n bytes into destination; false when the file
// ends first, a compressed length exceeds the bytes left or what n bytes
// can compress to, or the stream (or the counts of an item with zero ends)
// does not come to exactly n bytes.
bool ReadImageBlock(void* destination, int32_t n, void* reader);
// SeekImageStream: mode 0 reports the offset, mode 1 goes back to one
// inside the file.
bool SeekImageStream(int32_t mode, int64_t* position, void* reader);

// Restores the image appended to `file` into the runtime. The host value
// comes back as the saver's block maximum, a 0 (none chosen) as 16 MiB and
// anything above the runtime's limit as that limit. 305 when the file holds
// no image, else RestoreRuntimeImage's result.
[[nodiscard]] int RestoreAppendedImage(RuntimeHeader** handle, std::span<const uint8_t> file,
                                       ExtensionLoader loader, void* loaderData,
                                       RuntimeImageRestored* out);

}  // namespace qel

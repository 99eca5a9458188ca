// The item encoding of the appended image.
#include "host/appended_image.h"

#include <zlib.h>

#include <cstring>

#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// Turns the items of a runtime image into the bytes that follow a program, and back.
// WriteImageItem appends each item to the writer's vector and clears the writer's ok flag at the
// first failure, so later items are refused too. Reading begins by taking the image's offset from
// the last four bytes; ReadImageBlock then moves the reader's position past one item per call. The
// raw form carries no length, so each item must be read with the size it was written with.
// RestoreAppendedImage hands the read and seek functions to the restore as callbacks over one
// shared reader.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Little-endian, the inverse of PutU32: bytes 01 02 00 00 give 513. Each byte is widened before
// its shift, so a high byte of 0x80 or more never reaches the sign bit of an int.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A length c and c bytes of a stream that inflates to exactly n bytes, from
// `at` with `left` bytes in the file: false when c runs past them or past
// what n bytes can compress to, or the stream is damaged.
bool ReadCompressed(const uint8_t* at, int64_t left, uint8_t* to, int32_t n) {
  if (left < 4) return false;
  const int64_t c = GetU32(at);
  if (c > left - 4 || c > static_cast<int64_t>(compressBound(static_cast<uLong>(n)))) return false;
  // uncompress takes the room in produced and returns the size written there. A stream longer than
  // n fails for lack of room; a shorter one succeeds and is caught by the comparison below.
  uLongf produced = static_cast<uLongf>(n);
  const int rc = uncompress(to, &produced, at + 4, static_cast<uLong>(c));
  return rc == Z_OK && produced == static_cast<uLongf>(n);
}

// The bytes of one item as raw bytes (n <= 8) or a compressed stream.
bool WritePlainItem(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  if (n <= static_cast<size_t>(kRawItemBytes)) {
    out->insert(out->end(), p, p + n);
    return true;
  }
  // Room for the worst case is reserved after the four length bytes, then trimmed to the real size
  // once compress has set c.
  uLongf c = compressBound(static_cast<uLong>(n));
  const size_t start = out->size();
  out->resize(start + 4 + c);
  // A stream length of 0 must not be written, because a zero in that place marks the form with
  // zero ends.
  if (compress(out->data() + start + 4, &c, p, static_cast<uLong>(n)) != Z_OK || c == 0 ||
      c > UINT32_MAX) {
    out->resize(start);
    return false;
  }
  PutU32(out->data() + start, static_cast<uint32_t>(c));
  out->resize(start + 4 + c);
  return true;
}

}  // namespace

bool WriteImageItem(const void* data, int32_t n, void* writer) {
  auto* w = static_cast<AppendedImageWriter*>(writer);
  if (!w->ok || n < 0) return w->ok = false;
  std::vector<uint8_t>& out = *w->bytes;
  const auto* p = static_cast<const uint8_t*>(data);
  const auto size = static_cast<size_t>(n);
  if (n >= kZeroEndsItemBytes) {
    size_t lead = 0;
    while (lead < size && p[lead] == 0) ++lead;
    // Stopping at lead keeps the two runs apart: an item of zeros alone gives lead = size, nothing
    // kept and no trailing zeros.
    size_t end = size;
    while (end > lead && p[end - 1] == 0) --end;
    // With 65536 bytes, 1000 leading and 20000 trailing zeros, 21000 is at least 16384, so 16
    // bytes of counts and the 44536 kept bytes are written.
    if (size - (end - lead) >= size / 4) {
      const size_t start = out.size();
      out.resize(start + 16);
      PutU32(out.data() + start, 0);
      PutU32(out.data() + start + 4, static_cast<uint32_t>(lead));
      PutU32(out.data() + start + 8, static_cast<uint32_t>(end - lead));
      PutU32(out.data() + start + 12, static_cast<uint32_t>(size - end));
      if (!WritePlainItem(p + lead, end - lead, &out)) {
        // start was taken before the counts, so a failure removes them along with the item.
        out.resize(start);
        return w->ok = false;
      }
      return true;
    }
  }
  if (!WritePlainItem(p, size, &out)) return w->ok = false;
  return true;
}

bool AppendedImageWriterPosition(int32_t mode, int64_t* position, void* writer) {
  auto* w = static_cast<AppendedImageWriter*>(writer);
  // The writer can only append, so a request to move is refused.
  if (mode != 0) return false;
  *position = static_cast<int64_t>(w->bytes->size());
  // The image's last item holds the offset in 32 bits.
  return *position <= UINT32_MAX;
}

bool OpenAppendedImage(std::span<const uint8_t> file, AppendedImageReader* reader) {
  return OpenAppendedImageTail(file, 0, reader);
}

int64_t AppendedImageStart(std::span<const uint8_t, 4> last, int64_t fileSize) {
  // In a file of 100 bytes an offset up to 96 is accepted, the place of the offset field itself.
  const int64_t offset = GetU32(last.data());
  return fileSize < 4 || offset > fileSize - 4 ? -1 : offset;
}

bool OpenAppendedImageTail(std::span<const uint8_t> tail, int64_t tailOffset,
                           AppendedImageReader* reader) {
  reader->file = tail;
  reader->base = tailOffset;
  reader->at = tailOffset;
  if (tail.size() < 4 || tailOffset < 0) return false;
  const int64_t end = tailOffset + static_cast<int64_t>(tail.size());
  const int64_t offset = GetU32(tail.data() + tail.size() - 4);
  // The offset counts from the start of the file, not of the tail: a tail of 100 bytes at 5000
  // accepts 5000 to 5096.
  if (offset < tailOffset || offset > end - 4) return false;
  reader->at = offset;
  return true;
}

bool ReadImageBlock(void* destination, int32_t n, void* reader) {
  auto* r = static_cast<AppendedImageReader*>(reader);
  const int64_t size = static_cast<int64_t>(r->file.size());
  const int64_t index = r->at - r->base;
  if (n < 0 || index < 0 || index > size) return false;
  const int64_t left = size - index;
  if (n <= kRawItemBytes) {
    if (left < n) return false;
    std::memcpy(destination, r->file.data() + index, static_cast<size_t>(n));
    r->at += n;
    return true;
  }
  if (left < 4) return false;
  const uint8_t* at = r->file.data() + index;
  auto* to = static_cast<uint8_t*>(destination);
  if (GetU32(at) != 0) {
    if (!ReadCompressed(at, left, to, n)) return false;
    // The position moves only after the item has been decoded, so a failed read leaves it at the
    // start of the item.
    r->at += 4 + GetU32(at);
    return true;
  }
  // Zero ends: the counts of the leading zeros, the kept bytes and the
  // trailing zeros, then the kept bytes as an item of their own (never with
  // zero ends again).
  if (n < kZeroEndsItemBytes || left < 16) return false;
  const int64_t lead = GetU32(at + 4);
  const int64_t kept = GetU32(at + 8);
  // The sum is taken in 64 bits and cannot wrap, so equality with n keeps all three runs inside
  // the destination.
  if (lead + kept + int64_t{GetU32(at + 12)} != n) return false;
  int64_t used = 16;
  if (kept <= kRawItemBytes) {
    if (left - used < kept) return false;
    std::memcpy(to + lead, at + used, static_cast<size_t>(kept));
    used += kept;
  } else {
    if (GetU32(at + used) == 0 ||
        !ReadCompressed(at + used, left - used, to + lead, static_cast<int32_t>(kept))) {
      return false;
    }
    used += 4 + GetU32(at + used);
  }
  std::memset(to, 0, static_cast<size_t>(lead));
  std::memset(to + lead + kept, 0, static_cast<size_t>(n - lead - kept));
  r->at += used;
  return true;
}

bool SeekImageStream(int32_t mode, int64_t* position, void* reader) {
  auto* r = static_cast<AppendedImageReader*>(reader);
  if (mode == 0) {
    *position = r->at;
    return true;
  }
  // The end itself is a valid position, though nothing but an item of 0 bytes can be read there.
  if (*position < r->base || *position > r->base + static_cast<int64_t>(r->file.size())) {
    return false;
  }
  r->at = *position;
  return true;
}

int RestoreAppendedImage(RuntimeHeader** handle, std::span<const uint8_t> file,
                         ExtensionLoader loader, void* loaderData, RuntimeImageRestored* out) {
  AppendedImageReader reader;
  if (!OpenAppendedImage(file, &reader)) return 305;
  RuntimeImageRestore restore;
  restore.read = &ReadImageBlock;
  restore.position = &SeekImageStream;
  restore.user = &reader;
  restore.loader = loader;
  restore.loaderData = loaderData;
  restore.wantHostText = true;
  // Counts from the first item to the end of the file, the closing offset included.
  restore.imageBytes = static_cast<int64_t>(file.size()) - reader.at;
  RuntimeImageRestored restored;
  const int rc = RestoreRuntimeImage(handle, restore, &restored);
  if (restored.hostValue == 0) restored.hostValue = kDefaultImageHostValue;
  if (restored.hostValue > kMaxRuntimeBlock) restored.hostValue = static_cast<uint32_t>(kMaxRuntimeBlock);
  // Filled in whatever rc is, so the caller must look at the result before using it.
  if (out != nullptr) *out = restored;
  return rc;
}

}  // namespace qel

// Fuzz entries: runtime images, bare and appended to a program, restored
// and drawn as the shell does; and the samples their corpora grow from.
#include <cstring>
#include <span>
#include <string>

#include "fuzz/fuzz_entries.h"
#include "fuzz/runtime_limits.h"
#include "host/appended_image.h"
#include "host/zv_packer.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_image.h"
#include "runtime/zv_loading.h"

namespace qel::fuzz {
namespace {

// A bare image: its items one after the other, each as many bytes as the
// restore asks for. The appended image's reader state and position
// callback serve it as they are.
bool ReadItem(void* destination, int32_t n, void* user) {
  auto* in = static_cast<AppendedImageReader*>(user);
  if (n < 0 || static_cast<int64_t>(in->file.size()) - in->at < n) return false;
  if (n > 0) std::memcpy(destination, in->file.data() + in->at, static_cast<size_t>(n));
  in->at += n;
  return true;
}

// The sample's items, one after the other, into a vector.
bool WriteItem(const void* data, int32_t n, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + n);
  return true;
}

bool WrittenPosition(int32_t mode, int64_t* position, void* user) {
  if (mode != 0) return false;
  *position = static_cast<int64_t>(static_cast<std::vector<uint8_t>*>(user)->size());
  return true;
}

// The program bytes an appended image follows in the samples: any bytes
// will do, the shell's own are not needed.
constexpr uint8_t kSampleProgram[] = {0x7F, 'E', 'L', 'F', 0, 0, 0, 0};

}  // namespace

int RunRuntimeImage(const uint8_t* data, size_t size) {
  FuzzRuntime fuzz;
  if (!fuzz.ok()) return fuzz.status();
  AppendedImageReader in{std::span<const uint8_t>(data, size)};
  RuntimeImageRestore restore;
  restore.read = &ReadItem;
  restore.position = &SeekImageStream;
  restore.user = &in;
  restore.wantHostText = true;
  RuntimeImageRestored restored;
  const int rc = RestoreRuntimeImage(fuzz.handle(), restore, &restored);
  // After a refused image the runtime must be empty and sound; after an
  // accepted one its application must draw.
  const int drawn = fuzz.DrawOnce(0);
  return rc != 0 ? rc : drawn;
}

int RunAppendedImage(const uint8_t* data, size_t size) {
  FuzzRuntime fuzz;
  if (!fuzz.ok()) return fuzz.status();
  RuntimeImageRestored restored;
  const int rc = RestoreAppendedImage(fuzz.handle(), std::span<const uint8_t>(data, size), nullptr,
                                      nullptr, &restored);
  const int drawn = fuzz.DrawOnce(0);
  return rc != 0 ? rc : drawn;
}

std::vector<uint8_t> MakeSampleRuntimeImage(const std::string& text, const char* name) {
  std::vector<uint8_t> image;
  FuzzRuntime fuzz;
  if (!fuzz.ok()) return image;
  int32_t instance = -1;
  if (LoadApplicationText(fuzz.handle(),
                          {.name = name,
                           .sourceName = name,
                           .text = text.data(),
                           .length = static_cast<int32_t>(text.size())},
                          &instance, nullptr, nullptr) != 0 ||
      instance < 0) {
    return image;
  }
  // Drawn once, so that the image holds display lists and variables set by
  // the init handlers, with their undo levels.
  (void)fuzz.DrawOnce(instance);
  RuntimeImageSave save;
  save.write = &WriteItem;
  save.position = &WrittenPosition;
  save.user = &image;
  const int rc = SaveRuntimeImage(fuzz.handle(), save);
  if (rc != 0 && rc != kResultRepaint) image.clear();
  return image;
}

std::vector<uint8_t> MakeSampleAppendedImage(const std::string& text, const char* name) {
  PackRequest request;
  request.applicationName = name;
  request.applicationText = text;
  request.shell = kSampleProgram;
  request.infoLine = std::string("Packed from ") + name;
  request.memMax = kFuzzMaxRuntimeBytes;
  request.services.consoleWrite = &DropConsoleText;
  std::vector<uint8_t> program;
  const char* stage = "";
  if (PackApplication(request, &program, &stage) != 0) program.clear();
  return program;
}

}  // namespace qel::fuzz

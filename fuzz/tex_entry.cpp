// Fuzz entry: TeX through the TeX-to-MathML converter, its MathML laid out
// and drawn by the MathML renderer, as math text in a figure is; or, with
// the mode's top bit, the input itself as MathML through the renderer, as a
// figure's MathML text is.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "markup/math_renderer.h"
#include "markup/tex_converter.h"

namespace qel::fuzz {
namespace {

// Sizes of the arena, the converter's only memory: 8 KiB, which the
// symbol macros alone overflow, then sizes from a little more than they
// take to more than any formula of the corpus needs.
constexpr int32_t kArenaBytes[] = {8 << 10,   128 << 10, 160 << 10, 192 << 10,
                                   256 << 10, 384 << 10, 512 << 10, 1 << 20};
// Units the input callback gives at a time: small counts reach the
// refills of the tokenizer's buffer in the middle of a token.
constexpr int32_t kChunks[] = {1 << 20, 1, 7, 64};

struct UnitSource {
  const uint16_t* units;
  int32_t length;
  int32_t at;
  int32_t chunk;
};

int32_t ReadUnits(uint16_t* destination, int32_t room, void* data) {
  auto* s = static_cast<UnitSource*>(data);
  if (s->at >= s->length) return -1;
  int32_t n = s->length - s->at;
  if (n > room) n = room;
  if (n > s->chunk) n = s->chunk;
  std::memcpy(destination, s->units + s->at, static_cast<size_t>(n) * 2);
  s->at += n;
  return n;
}

// Messages (\show and the failures) are read and dropped.
void DropMessage(const char* message, int32_t length, void* data) {
  auto* mix = static_cast<uint32_t*>(data);
  for (int32_t i = 0; length < 0 ? message[i] != 0 : i < length; ++i) {
    *mix = *mix * 31 + static_cast<uint8_t>(message[i]);
  }
}

// A measurer of fixed-size glyphs, and drawing that goes nowhere.
void MeasureText(const void*, int32_t length, int32_t level, uint8_t, uint8_t, MathBoxRect* box,
                 void*) {
  const double size = level > 0 ? 7 : 10;
  box->width = size * length;
  box->bottom = -0.2 * size;
  box->top = 0.8 * size;
}
void DrawText(const void*, int32_t, int32_t, uint8_t, uint8_t, const uint8_t*, double, double,
              void*) {}
void DrawLines(const double*, const double*, int32_t, int32_t, const uint8_t*, void*) {}
void* Allocate(size_t bytes, void*) { return std::malloc(bytes); }
void Free(void* block, void*) { std::free(block); }

// Lays the MathML out and draws it.
void RenderMathML(const uint16_t* text, int32_t length) {
  MathRenderer renderer;
  InitMathRenderer(&renderer, false);
  SetMathDrawCallbacks(&renderer, MeasureText, DrawText, DrawLines, nullptr);
  SetMathMemoryCallbacks(&renderer, Allocate, Free, nullptr);
  MathBoxRect* root = nullptr;
  if (LayoutMathML(&renderer, text, length, &root) == 0 && root != nullptr) {
    root->x = 0;
    root->y = 0;
    (void)DrawMathML(&renderer);
  }
  FreeMathRenderer(&renderer);
}

}  // namespace

int RunTexConversion(const uint8_t* data, size_t size) {
  if (size < 1 || size > (size_t{1} << 20)) return 0;
  const uint8_t mode = data[0];
  // The text: the bytes as UTF-16 units (an odd last byte dropped), or each
  // byte one unit.
  std::vector<uint16_t> units;
  if ((mode & 0x40) != 0) {
    units.resize((size - 1) / 2);
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<uint16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    }
  } else {
    units.assign(data + 1, data + size);
  }
  if ((mode & 0x80) != 0) {
    RenderMathML(units.data(), static_cast<int32_t>(units.size()));
    return 0;
  }
  const int32_t arenaBytes = kArenaBytes[mode & 7];
  std::vector<uint64_t> arena(static_cast<size_t>(arenaBytes) / 8);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, arena.data(), arenaBytes);
  int rc = InitTexConverter(&converter);
  if (rc != kTexOk) return rc;
  UnitSource source{units.data(), static_cast<int32_t>(units.size()), 0, kChunks[(mode >> 3) & 3]};
  uint32_t mix = 0;
  SetTexInputCallback(&converter, ReadUnits, &source);
  SetTexErrorCallback(&converter, DropMessage, &mix);
  rc = ConvertTexToMathML(&converter);
  const uint16_t* text = nullptr;
  int32_t length = 0;
  if (rc == kTexOk) rc = GetTexMathMLUtf16(&converter, &text, &length);
  if (rc == kTexOk) {
    char* bytes = nullptr;
    int32_t count = 0;
    if (GetTexMathMLUtf8(&converter, &bytes, &count) == kTexOk) DropMessage(bytes, count, &mix);
    RenderMathML(text, length);
  }
  return rc;
}

}  // namespace qel::fuzz

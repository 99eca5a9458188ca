// The steps both passes of the MathML renderer share (math_layout.cpp lays
// boxes out, math_renderer.cpp draws them): the renderer's memory, text
// measured in its encoding, the box on top of the open elements, and the
// classes of characters both look at.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/value/text_util.h"
#include "markup/math_entities.h"
#include "markup/math_renderer.h"

namespace qel {

// The room, in em, on either side of a fence drawn as a curve, so that it
// does not touch its neighbours.
inline constexpr double kFenceCurvePadEm = 0.15;

inline bool IsInvisibleOperator(uint16_t u) {
  return u == kMathInvisibleComma || u == kMathInvisibleTimes || u == kMathApplyFunction;
}

// An identifier of one letter is italic: a Latin letter or a small Greek
// one. Other single characters (a slash, infinity, a Greek capital) and
// longer names stand upright, as in print.
inline bool IsItalicIdentifier(const uint16_t* text, int32_t length) {
  if (length != 1) return false;
  const uint16_t u = text[0];
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
  if (u >= 0x00C0 && u <= 0x024F) return u != 0x00D7 && u != 0x00F7;
  if (u >= 0x03B1 && u <= 0x03C9) return true;
  return u == 0x03D1 || u == 0x03D5 || u == 0x03F1 || u == 0x0131 || u == 0x0237;
}

inline bool IsBlank(uint16_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }

inline void Trim(const uint16_t** text, int32_t* length, bool invisibleToo) {
  auto skip = [&](uint16_t u) { return IsBlank(u) || (invisibleToo && IsInvisibleOperator(u)); };
  while (*length > 0 && skip((*text)[0])) {
    ++*text;
    --*length;
  }
  while (*length > 0 && skip((*text)[*length - 1])) --*length;
}

inline void* Allocate(MathRenderer* r, size_t bytes) {
  return r->allocate != nullptr ? r->allocate(bytes, r->memoryData) : nullptr;
}

inline void Release(MathRenderer* r, void* block) {
  if (block != nullptr && r->free != nullptr) r->free(block, r->memoryData);
}

// A token text in the renderer's encoding; `block` is the UTF-8 copy to give
// back, if one was made.
struct EncodedText {
  const void* text;
  int32_t length;
  void* block;
};

// UTF-8 of `count` units; a lone surrogate becomes U+FFFD.
inline int32_t EncodeUtf8(const uint16_t* units, int32_t count, uint8_t* out) {
  int32_t n = 0;
  for (int32_t k = 0; k < count;) {
    uint32_t c = NextCodePointOfUnits(units, count, &k);
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) c = 0xFFFD;
    n += PutUtf8CodePoint(reinterpret_cast<char*>(out + n), c);
  }
  return n;
}

// Converts to UTF-8 in a block from allocate when the renderer reads UTF-8.
// False when the block cannot be had.
[[nodiscard]] inline bool Encode(MathRenderer* r, const uint16_t* units, int32_t count, EncodedText* out) {
  *out = {units, count, nullptr};
  if (r->utf8 == 0 || count == 0) return true;
  auto* block = static_cast<uint8_t*>(Allocate(r, static_cast<size_t>(count) * 3 + 1));
  if (block == nullptr) return false;
  *out = {block, EncodeUtf8(units, count, block), block};
  return true;
}

inline double EmOf(const MathRenderer* r, int32_t level) { return level <= 0 ? r->em0 : r->em1; }

// Measures into `rect` (x and y untouched); zero extents without a callback.
[[nodiscard]] inline bool Measure(MathRenderer* r, const uint16_t* units, int32_t count, int32_t level, bool italic,
             MathBoxRect* rect) {
  rect->bottom = rect->top = rect->width = 0;
  if (r->draw.measureText == nullptr) return true;
  EncodedText t;
  if (!Encode(r, units, count, &t)) return false;
  r->draw.measureText(t.text, t.length, level, italic ? 1 : 0, 0, rect, r->draw.data);
  Release(r, t.block);
  return true;
}

// The extents of one ASCII letter at a level.
inline MathBoxRect MeasureLetter(MathRenderer* r, char letter, int32_t level) {
  MathBoxRect rect{};
  const uint16_t unit = static_cast<uint8_t>(letter);
  if (r->draw.measureText == nullptr) return rect;
  if (r->utf8 != 0) {
    r->draw.measureText(&letter, 1, level, 0, 0, &rect, r->draw.data);
  } else {
    r->draw.measureText(&unit, 1, level, 0, 0, &rect, r->draw.data);
  }
  return rect;
}

inline MathBox* Top(MathBoxTree* t) { return t->depth > 0 ? &t->boxes[t->stack[t->depth - 1]] : nullptr; }

// The layout pass's element callbacks (math_layout.cpp).
uint8_t LayoutStartElement(const uint16_t* name, int32_t length, const uint16_t* attributes,
                           void* user);
uint8_t LayoutCharacters(const uint16_t* text, int32_t length, void* user);
uint8_t LayoutEndElement(const uint16_t* name, int32_t length, void* user);

}  // namespace qel

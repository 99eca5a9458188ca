// Reading one element of an integer array's data as 64 bits: the form in
// which the display, the formatter and the source dumper write integers, and
// from which loops, case tests and colon ranges take integer operands.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

// Element i of integer data with `size`-byte elements (1, 2, 4 or 8),
// sign- or zero-extended to 64 bits by `isUnsigned`; an 8-byte element is
// its bits as they are (an unsigned one above 2^63 reads negative). The bytes
// are copied, so the data need not be aligned.
inline int64_t IntegerElement(const uint8_t* data, int32_t size, bool isUnsigned, int64_t i) {
  const uint8_t* at = data + i * size;
  switch (size) {
    case 1:
      return isUnsigned ? int64_t{at[0]} : int64_t{static_cast<int8_t>(at[0])};
    case 2: {
      uint16_t v;
      std::memcpy(&v, at, 2);
      return isUnsigned ? int64_t{v} : int64_t{static_cast<int16_t>(v)};
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, at, 4);
      return isUnsigned ? int64_t{v} : int64_t{static_cast<int32_t>(v)};
    }
    default: {
      int64_t v;
      std::memcpy(&v, at, 8);
      return v;
    }
  }
}

}  // namespace qel

// CR and CR LF read as one LF.
#include "text/text_mode.h"

namespace qel {

int32_t ConvertTextModeLineEnds(uint8_t* bytes, int32_t count, bool* pendingCr) {
  // In place: the output never runs ahead of the input.
  int32_t out = 0;
  bool afterCr = *pendingCr;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    bytes[out++] = afterCr ? '\n' : c;
  }
  *pendingCr = afterCr;
  return out;
}

int64_t RawBytesOfDelivered(const uint8_t* raw, int64_t at, int64_t delivered,
                            bool fromFileStart) {
  int64_t i = at;
  for (int64_t d = 0; d < delivered; ++d) {
    if (i <= 0) return -1;
    if (raw[i - 1] == '\n') {
      if (i < 2 && !fromFileStart) return -1;  // its CR, if any, lies before the bytes
      i -= i >= 2 && raw[i - 2] == '\r' ? 2 : 1;
    } else {
      --i;
    }
  }
  return at - i;
}

}  // namespace qel

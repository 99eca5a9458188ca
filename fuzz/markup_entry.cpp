// Fuzz entry: wiki markup through the markup converter.
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "markup/markup_converter.h"

namespace qel::fuzz {
namespace {

const MarkupOutputFormat* const kFormats[] = {nullptr, &kPlainTextMarkupFormat,
                                              &kCompactTextMarkupFormat, &kHtmlMarkupFormat,
                                              &kRtfMarkupFormat, &kRichEditMarkupFormat};
constexpr int32_t kFormatCount = static_cast<int32_t>(std::size(kFormats));
// The destination starts small, so that the too-small answer and the
// caller's doubling are reached, and stops doubling here.
constexpr size_t kFirstDestination = 64;
constexpr size_t kMaxDestination = size_t{64} << 20;

}  // namespace

int RunMarkupConversion(const uint8_t* data, size_t size) {
  if (size < 4 || size > (size_t{1} << 20)) return 0;
  // Flags: the low 22 bits of the first three bytes; then the settings byte.
  const uint32_t flags = (data[0] | data[1] << 8 | data[2] << 16) & 0x3FFFFFu;
  const uint8_t settings = data[3];
  MarkupOutputFormat wrapped{};
  const MarkupOutputFormat* format = kFormats[(settings & 7) % kFormatCount];
  if ((settings & 0x40) != 0) {
    // A copy of the format that wraps lines.
    wrapped = format != nullptr ? *format : kPlainTextMarkupFormat;
    wrapped.wrapWidth = 1 + (data[2] >> 6) * 20;
    format = &wrapped;
  }
  const char* lineEnd = (settings & 8) != 0 ? "\r\n" : "\n";
  const int32_t fontSize = (settings & 0x30) >> 4;
  const auto* source = reinterpret_cast<const char*>(data + 4);
  const auto sourceLength = static_cast<int32_t>(size - 4);
  std::vector<char> destination(kFirstDestination);
  for (;;) {
    MarkupConverted output;
    const int rc = ConvertMarkup(
        source, sourceLength, destination.data(), static_cast<int32_t>(destination.size()),
        {.flags = flags, .lineEnd = lineEnd, .format = format, .fontSize = fontSize}, &output);
    if (rc != kMarkupOutputFull || destination.size() >= kMaxDestination) return rc;
    destination.resize(destination.size() * 2);
  }
}

}  // namespace qel::fuzz

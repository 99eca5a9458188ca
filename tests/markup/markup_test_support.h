// Converting markup in tests: the destination grows and the conversion is
// repeated as the runtime and the shell do.
#pragma once

#include <string>
#include <vector>

#include "markup/markup_converter.h"

namespace qel::test {

// Runs a conversion into a fresh buffer and repeats it with twice the size as long as the output
// is reported full. The result carries the code, and the text only on success. The Html, Plain and
// Rtf shortcuts drop the code, so a failed conversion reads as an empty string there.
struct MarkupResult {
  int code = 0;
  std::string text;
  int32_t chars = 0;
};

inline MarkupResult ConvertMarkupText(const std::string& source, const MarkupOutputFormat* format,
                                      uint32_t flags = kMarkupNoDocumentTemplates,
                                      int32_t fontSize = 0, const char* lineEnd = "\n") {
  const auto length = static_cast<int32_t>(source.size());
  int32_t size = 2 * length + 64;
  // Bounds the retries, not the buffer: 100 source bytes start at 264 with a limit of 66536, and
  // the last doubling reaches 67584. Output still full at that size is returned as the error.
  const int32_t limit = 10 * length + 65536;
  MarkupResult result;
  while (true) {
    std::vector<char> buffer(static_cast<size_t>(size));
    MarkupConverted output;
    result.code = ConvertMarkup(
        source.data(), length, buffer.data(), size,
        {.flags = flags, .lineEnd = lineEnd, .format = format, .fontSize = fontSize}, &output);
    if (result.code == kMarkupOutputFull && size < limit) {
      size *= 2;
      continue;
    }
    if (result.code == 0) {
      result.text.assign(output.text, static_cast<size_t>(output.length));
      result.chars = output.charCount;
    }
    return result;
  }
}

inline std::string Html(const std::string& source, uint32_t flags = kMarkupNoDocumentTemplates) {
  return ConvertMarkupText(source, &kHtmlMarkupFormat, flags).text;
}
inline std::string Plain(const std::string& source, uint32_t flags = kMarkupNoDocumentTemplates) {
  return ConvertMarkupText(source, &kPlainTextMarkupFormat, flags).text;
}
inline std::string Rtf(const std::string& source, uint32_t flags = kMarkupNoDocumentTemplates) {
  return ConvertMarkupText(source, &kRtfMarkupFormat, flags).text;
}

}  // namespace qel::test

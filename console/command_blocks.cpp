// Whole commands among typed lines.
#include "console/command_blocks.h"

#include <cstdint>

#include "engine/compiler/scanner.h"

namespace qel {

bool IsWholeCommand(const EngineContext* ctx, std::string_view text) {
  if (text.size() > INT32_MAX) return true;  // the compiler refuses it as too large
  const OpenConstructs open = ScanOpenConstructs(ctx, text.data(), static_cast<int32_t>(text.size()));
  if (open.statementGoesOn || open.blocks > 0) return false;
  if (!open.inFunction) return true;
  // The last line, without its line end: an empty one ends the definition.
  std::string_view rest = text;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  const size_t lineStart = rest.rfind('\n');
  const std::string_view lastLine = lineStart == std::string_view::npos ? rest : rest.substr(lineStart + 1);
  return lastLine.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace qel

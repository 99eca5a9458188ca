// The template language of the markup output formats and the wrapping of
// over-long output lines.
#include "markup/markup_template.h"

#include <cstring>

#include "engine/value/number_format.h"
#include "markup/markup_converter.h"

namespace qel {
namespace {

constexpr int64_t kMaxValue = INT32_MAX;
constexpr int64_t kMinValue = INT32_MIN;
// Within one parenthesis level the operators waiting on the stack rise
// strictly in precedence (7 levels), so each level holds at most 7 of them
// and one '(' and at most 8 values.
constexpr int32_t kOperatorStackSize = (kMaxMarkupExpressionDepth + 1) * 8;
constexpr int32_t kValueStackSize = (kMaxMarkupExpressionDepth + 1) * 8;

int64_t Saturate(int64_t value) {
  return value > kMaxValue ? kMaxValue : (value < kMinValue ? kMinValue : value);
}

// Binding strength of a binary operator, 0 for none. "|" is loosest, then
// ":", then "?", so that "a?b:c?d|e" reads ((a?b):(c?d))|e.
int32_t Precedence(char op) {
  switch (op) {
    case '|': return 1;
    case ':': return 2;
    case '?': return 3;
    case '&': return 4;
    case '=':
    case '!':
    case '<':
    case '>': return 5;
    case '+':
    case '-': return 6;
    case '*':
    case '/': return 7;
    default: return 0;
  }
}

struct ExpressionStacks {
  int64_t values[kValueStackSize];
  int32_t valueCount = 0;
  char operators[kOperatorStackSize];
  int32_t operatorCount = 0;
};

// Applies one operator to the two top values of the stack; false when they
// are missing.
bool EvalMarkupTemplateExpression(ExpressionStacks& s, char op) {
  if (s.valueCount < 2) return false;
  const int64_t b = s.values[--s.valueCount];
  const int64_t a = s.values[s.valueCount - 1];
  int64_t r = 0;
  switch (op) {
    case '?': r = a != 0 ? b : 0; break;
    case ':': r = a != 0 ? a : b; break;
    case '|': r = a != 0 ? a : b; break;
    case '&': r = a != 0 ? b : 0; break;
    case '=': r = a == b; break;
    case '!': r = a != b; break;
    case '<': r = a < b; break;
    case '>': r = a > b; break;
    case '+': r = a + b; break;
    case '-': r = a - b; break;
    case '*': r = a * b; break;
    case '/': r = b == 0 ? 0 : a / b; break;  // no built-in template divides by a variable
    default: return false;
  }
  s.values[s.valueCount - 1] = Saturate(r);
  return true;
}

// Pops and applies operators down to (not past) a '(' while their precedence
// is at least `minPrecedence`.
bool Reduce(ExpressionStacks& s, int32_t minPrecedence) {
  while (s.operatorCount > 0) {
    const char top = s.operators[s.operatorCount - 1];
    if (top == '(' || Precedence(top) < minPrecedence) return true;
    --s.operatorCount;
    if (!EvalMarkupTemplateExpression(s, top)) return false;
  }
  return true;
}

int64_t VariableValue(char letter, MarkupConverterState* state) {
  switch (letter) {
    case 'l': return state->level;
    case 'i': return state->item;
    case 's': return state->fontSize;
    case 'o': return state->position;
    case 'p': return state->outputLength;
    case 'x': return state->x;
    case 'L': return CountMarkupLines(state);
    default: break;
  }
  const MarkupOutputFormat* format = state->format;
  if (format == nullptr || format->variable == nullptr) return 0;
  return format->variable(letter, format->variableData);
}

// expression -> operand (operator operand)*; operand -> number | variable |
// '(' expression ')'. Returns false on any syntax error.
bool EvaluateExpression(const char* text, int32_t length, MarkupConverterState* state,
                        int64_t* result) {
  ExpressionStacks s;
  int32_t depth = 0;
  bool expectOperand = true;
  for (int32_t k = 0; k < length; ++k) {
    const char c = text[k];
    if (c == ' ' || c == '\t') continue;
    if (expectOperand) {
      if (c == '(') {
        if (depth == kMaxMarkupExpressionDepth || s.operatorCount == kOperatorStackSize) {
          return false;
        }
        ++depth;
        s.operators[s.operatorCount++] = '(';
        continue;
      }
      int64_t value = 0;
      if (c >= '0' && c <= '9') {
        while (k < length && text[k] >= '0' && text[k] <= '9') {
          value = Saturate(value * 10 + (text[k] - '0'));
          ++k;
        }
        --k;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        if (c >= 'a' && c <= 'z' && c != 'l' && c != 'i' && c != 's' && c != 'o' && c != 'p' &&
            c != 'x') {
          return false;
        }
        value = Saturate(VariableValue(c, state));
      } else {
        return false;
      }
      if (s.valueCount == kValueStackSize) return false;
      s.values[s.valueCount++] = value;
      expectOperand = false;
      continue;
    }
    if (c == ')') {
      if (depth == 0 || !Reduce(s, 1)) return false;
      --s.operatorCount;  // the '('
      --depth;
      continue;
    }
    const int32_t precedence = Precedence(c);
    if (precedence == 0) return false;
    // All operators are left-associative: equal precedence reduces first.
    if (!Reduce(s, precedence) || s.operatorCount == kOperatorStackSize) return false;
    s.operators[s.operatorCount++] = c;
    expectOperand = true;
  }
  if (expectOperand || depth != 0 || !Reduce(s, 1) || s.operatorCount != 0 || s.valueCount != 1) {
    return false;
  }
  *result = s.values[0];
  return true;
}

int32_t FindByte(const char* text, int32_t from, int32_t length, char byte) {
  for (int32_t k = from; k < length; ++k) {
    if (text[k] == byte) return k;
  }
  return -1;
}

// Writes a decimal number; false when the output is full.
bool WriteNumber(MarkupConverterState* state, int32_t value) {
  char digits[16];
  int32_t count = 0;
  FormatDecimalInt(digits, &count, value, NumberFormat{}, sizeof digits);
  return WriteMarkupOutput(state, digits, count) == 0;
}

bool WriteLineEnd(MarkupConverterState* state) {
  if (WriteMarkupOutput(state, state->lineEnd, state->lineEndLength) != 0) return false;
  state->column = state->indentation;
  return true;
}

// Expands text[0, length) into the output. `sawLineEnd` is set when a line
// end was written. Inside a repetition's text (`inRepetition`), "%%" cannot
// start another repetition: the caller ended the text there.
bool EmitRange(const char* text, int32_t length, char escape, MarkupConverterState* state,
               bool* sawLineEnd) {
  int32_t k = 0;
  while (k < length) {
    const char c = text[k];
    if (c == '\n') {
      if (!WriteLineEnd(state)) return false;
      *sawLineEnd = true;
      ++k;
      continue;
    }
    if (c != escape) {
      int32_t end = k + 1;
      while (end < length && text[end] != escape && text[end] != '\n') ++end;
      if (WriteMarkupOutput(state, text + k, end - k) != 0) return false;
      k = end;
      continue;
    }
    const char next = k + 1 < length ? text[k + 1] : '\0';
    if (next == '{') {
      const int32_t close = FindByte(text, k + 2, length, '}');
      if (close < 0) return true;  // an unclosed expression ends the template
      const int32_t value = ExpandMarkupTemplateExpression(text + k + 2, close - k - 2, state);
      if (!WriteNumber(state, value)) return false;
      k = close + 1;
      continue;
    }
    if (next == escape && k + 2 < length && text[k + 2] == '{') {
      const int32_t close = FindByte(text, k + 3, length, '}');
      if (close < 0) return true;
      const int32_t count = ExpandMarkupTemplateExpression(text + k + 3, close - k - 3, state);
      int32_t bodyEnd = close + 1;
      while (bodyEnd < length &&
             !(text[bodyEnd] == escape && bodyEnd + 1 < length && text[bodyEnd + 1] == escape)) {
        ++bodyEnd;
      }
      if (bodyEnd >= length) bodyEnd = length;
      if (count > 0) {
        const int32_t times = count > kMaxMarkupRepetitions ? kMaxMarkupRepetitions : count;
        // The text is expanded once and its output copied.
        const int32_t start = state->outputLength;
        bool bodyLineEnd = false;
        if (!EmitRange(text + close + 1, bodyEnd - close - 1, escape, state, &bodyLineEnd)) {
          return false;
        }
        const int32_t chunk = state->outputLength - start;
        const int32_t column = state->column;
        for (int32_t t = 1; t < times && chunk > 0; ++t) {
          if (WriteMarkupOutput(state, state->output + start, chunk) != 0) return false;
        }
        // Every copy ends as the first one did when it holds a line end.
        if (bodyLineEnd) {
          state->column = column;
          *sawLineEnd = true;
        }
      }
      k = bodyEnd + 2 <= length ? bodyEnd + 2 : length;
      continue;
    }
    if (next == 'L') {
      const char* marks = GetMarkupListMarks(state);
      if (WriteMarkupOutput(state, marks, static_cast<int32_t>(std::strlen(marks))) != 0) {
        return false;
      }
      k += 2;
      continue;
    }
    if (WriteMarkupOutput(state, &text[k], 1) != 0) return false;
    ++k;
  }
  return true;
}

}  // namespace

int32_t ExpandMarkupTemplateExpression(const char* text, int32_t length,
                                       MarkupConverterState* state) {
  int64_t value = 0;
  if (!EvaluateExpression(text, length, state, &value)) return 1;
  return static_cast<int32_t>(value);
}

int EmitMarkupTemplate(const char* text, int32_t length, int32_t escape,
                       MarkupConverterState* state) {
  if (text == nullptr) return 1;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  bool sawLineEnd = false;
  return EmitRange(text, length, static_cast<char>(escape), state, &sawLineEnd) ? 1 : 0;
}

int WrapMarkupLine(MarkupConverterState* state, const MarkupOutputFormat* format) {
  if (format->wrapWidth <= 0 || state->column < format->wrapWidth) return 0;
  char* out = state->output;
  const int32_t end = state->outputLength;
  const int32_t floor = state->wrapFloor;
  int32_t breakAt = -1;
  int32_t answer = 0;
  for (int32_t q = end - 1; q >= floor; --q) {
    if (out[q] == '\n' || out[q] == '\r') break;
    answer = format->breakFinder != nullptr
                 ? format->breakFinder(out, end, q, state, format->breakFinderData)
                 : (out[q] == ' ' || out[q] == '\t' ? 1 : 0);
    if (answer == 1 || answer == 2) {
      breakAt = q;
      break;
    }
  }
  if (breakAt < 0) {
    // Nothing before here can break this line: later calls look no further back.
    state->wrapFloor = end;
    return 0;
  }
  const int32_t indent = state->indentation > 0 ? state->indentation : 0;
  const int32_t tailStart = breakAt + 1;
  const int32_t tail = end - tailStart;
  const int32_t inserted = state->lineEndLength + indent - (answer == 1 ? 1 : 0);
  if (static_cast<int64_t>(end) + inserted + 1 > state->outputCapacity) return 1;
  std::memmove(out + tailStart + inserted, out + tailStart, static_cast<size_t>(tail));
  int32_t at = answer == 1 ? breakAt : tailStart;
  std::memcpy(out + at, state->lineEnd, static_cast<size_t>(state->lineEndLength));
  at += state->lineEndLength;
  std::memset(out + at, ' ', static_cast<size_t>(indent));
  state->outputLength = end + inserted;
  state->outputChars += inserted;  // line ends and blanks are one unit a byte
  state->column = tail + indent;
  state->wrapFloor = at + indent;
  return 0;
}

}  // namespace qel

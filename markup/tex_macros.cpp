// Definitions and macros of the TeX engine: the hashed runs of the local
// and global definition lists, \def and \gdef, argument matching and
// expansion.
#include "markup/tex_engine.h"

#include <cstring>

namespace qel {
namespace {

// Definitions are found through 256 hash chains per list (tables[1] for
// the local list, tables[2] for the global one): a head holds the index + 1
// of the closing entry of the latest run in its chain, and each closing
// entry's value the same for the run before it in the chain.
int32_t DefinitionBucket(TexToken t) {
  const uint32_t h = (static_cast<uint32_t>(t.value) * 2654435761u) ^
                     static_cast<uint32_t>(t.category);
  return static_cast<int32_t>((h >> 24) & 255);
}

int32_t* ChainHeads(TexConverter* c, const TexTokenList* list) {
  return list == &c->local ? c->tables[1] : c->tables[2];
}


// undelimitedArgument -> {' '} (token | '{' balancedText '}')
// delimitedArgument -> balancedText delimiter
// Reads one argument into the scratch list: an undelimited one when
// `delimiter` is empty (a braced group loses its braces), else the tokens
// up to the delimiter outside braces (a single braced group that is the
// whole argument loses its braces).
[[nodiscard]] int ReadArgument(TexConverter* c, const TexToken* delimiter, int32_t delimiterLength) {
  TexTokenList* s = &c->scratch;
  const int32_t start = s->used;
  TexToken t{};
  if (delimiterLength == 0) {
    do {
      const int rc = NextInputTexToken(c, &t);
      if (rc == kTexEndOfFile) return kTexMacroMismatch;
      if (rc != kTexOk) return rc;
    } while (t.category == kTexSpace);
    if (t.category == kTexEndGroup) return kTexMacroMismatch;
    if (t.category != kTexBeginGroup) return AppendTexToken(c, s, t);
    int32_t depth = 1;
    for (;;) {
      const int rc = NextInputTexToken(c, &t);
      if (rc == kTexEndOfFile) return kTexMissingEndGroup;
      if (rc != kTexOk) return rc;
      if (t.category == kTexBeginGroup) ++depth;
      if (t.category == kTexEndGroup && --depth == 0) return kTexOk;
      if (int r = AppendTexToken(c, s, t); r != kTexOk) return r;
    }
  }
  int32_t depth = 0;
  int32_t run = 0;  // trailing tokens read outside braces
  for (;;) {
    const int rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile) return depth > 0 ? kTexMissingEndGroup : kTexMacroMismatch;
    if (rc != kTexOk) return rc;
    if (t.category == kTexEndGroup && depth == 0) return kTexMacroMismatch;
    if (int r = AppendTexToken(c, s, t); r != kTexOk) return r;
    if (t.category == kTexBeginGroup) {
      ++depth;
      run = 0;
      continue;
    }
    if (t.category == kTexEndGroup) {
      --depth;
      run = 0;
      continue;
    }
    if (depth > 0) continue;
    ++run;
    if (run < delimiterLength) continue;
    bool match = true;
    for (int32_t k = 0; k < delimiterLength && match; ++k) {
      match = SameTexToken(s->tokens[s->used - delimiterLength + k], delimiter[k]);
    }
    if (!match) continue;
    s->used -= delimiterLength;
    // {...} as the whole argument loses its braces.
    const int32_t n = s->used - start;
    if (n >= 2 && s->tokens[start].category == kTexBeginGroup &&
        s->tokens[s->used - 1].category == kTexEndGroup) {
      int32_t d = 0;
      bool whole = true;
      for (int32_t k = start; k < s->used - 1 && whole; ++k) {
        if (s->tokens[k].category == kTexBeginGroup) ++d;
        if (s->tokens[k].category == kTexEndGroup) --d;
        whole = d > 0;
      }
      if (whole) {
        std::memmove(s->tokens + start, s->tokens + start + 1,
                     static_cast<size_t>(n - 2) * sizeof(TexToken));
        s->used -= 2;
      }
    }
    return kTexOk;
  }
}

}  // namespace

int32_t FindTexDefinition(TexConverter* c, const TexTokenList* list, TexToken t) {
  int32_t link = ChainHeads(c, list)[DefinitionBucket(t)];
  while (link != 0) {
    const int32_t closing = link - 1;
    if (closing >= list->used) return -2;
    const int32_t length = ~list->tokens[closing].category;
    const int32_t start = closing + 1 - length;
    if (length < 2 || start < 0) return -2;
    if (SameTexToken(list->tokens[start], t)) return start;
    link = list->tokens[closing].value;
    if (link > closing) return -2;  // chains lead backwards
  }
  return -1;
}

int32_t LookUpTexDefinition(TexConverter* c, TexToken t, const TexTokenList** list) {
  *list = &c->local;
  const int32_t start = FindTexDefinition(c, &c->local, t);
  if (start != -1) return start;
  *list = &c->global;
  return FindTexDefinition(c, &c->global, t);
}

int CloseTexRun(TexConverter* c, TexTokenList* list, int32_t start) {
  const int32_t length = list->used - start + 1;
  int32_t* heads = ChainHeads(c, list);
  const int32_t bucket = DefinitionBucket(list->tokens[start]);
  if (int rc = AppendTexToken(c, list, TexToken{heads[bucket], ~length}); rc != kTexOk) return rc;
  heads[bucket] = list->used;
  return kTexOk;
}

// definition -> name parameterText '{' balancedText '}'
// parameterText -> {token except '{' and '}'}
// After \def or \gdef: the name, the parameter text and the body group
// become a run of the list.
int StoreTexDefinition(TexConverter* c, bool global) {
  TexTokenList* list = global ? &c->global : &c->local;
  const int32_t start = list->used;
  TexToken t{};
  int rc = NextInputTexToken(c, &t);
  if (rc == kTexOk && t.category != kTexControlSequence && t.category != kTexActive) {
    rc = kTexInvalidParameterText;
  }
  if (rc == kTexOk) rc = AppendTexToken(c, list, t);
  // Parameter text.
  while (rc == kTexOk) {
    rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile) rc = kTexMissingEndGroup;
    if (rc != kTexOk) break;
    if (t.category == kTexEndGroup) rc = kTexInvalidParameterText;
    if (rc == kTexOk) rc = AppendTexToken(c, list, t);
    if (t.category == kTexBeginGroup) break;
  }
  // Body, up to the matching end group.
  int32_t depth = 1;
  while (rc == kTexOk && depth > 0) {
    rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile) rc = kTexMissingEndGroup;
    if (rc != kTexOk) break;
    if (t.category == kTexBeginGroup) ++depth;
    if (t.category == kTexEndGroup) --depth;
    rc = AppendTexToken(c, list, t);
  }
  if (rc == kTexOk) rc = CloseTexRun(c, list, start);
  if (rc != kTexOk) list->used = start;
  return rc;
}

// macroCall -> name {token} {'#' digit (undelimitedArgument | delimitedArgument)}
// The tokens of the parameter text before its first parameter must follow
// the name as they stand; then each parameter takes an argument, delimited
// by the tokens that follow it in the parameter text. The body with the
// arguments in place goes in front of the waiting tokens.
int ExpandTexMacro(TexConverter* c, const TexTokenList* list, int32_t start) {
  if (++c->expansions > kTexMaxExpansions) return kTexOtherError;
  const TexToken* run = list->tokens + start;
  int32_t bodyStart = 1;
  while (run[bodyStart].category != kTexBeginGroup) ++bodyStart;
  int32_t runLength = bodyStart;
  while (run[runLength].category >= 0) ++runLength;  // the closing entry
  const int32_t bodyEnd = runLength - 1;              // the body's end group
  // Arguments go to the scratch list; argStart[k] and argEnd[k] of the k-th.
  c->scratch.used = 0;
  int32_t argStart[10] = {};
  int32_t argEnd[10] = {};
  int32_t args = 0;
  int32_t p = 1;
  // Tokens before the first parameter must be the input's.
  while (p < bodyStart && run[p].category != kTexParameter) {
    TexToken t{};
    const int rc = NextInputTexToken(c, &t);
    if (rc == kTexEndOfFile || (rc == kTexOk && !SameTexToken(t, run[p]))) return kTexMacroMismatch;
    if (rc != kTexOk) return rc;
    ++p;
  }
  while (p < bodyStart) {
    int32_t digit = 0;
    if (p + 1 >= bodyStart || !IsTexDigitToken(run[p + 1], &digit) || digit != args + 1) {
      return kTexInvalidParameterText;
    }
    p += 2;
    int32_t q = p;
    while (q < bodyStart && run[q].category != kTexParameter) ++q;
    argStart[args + 1] = c->scratch.used;
    // The list does not move while the scratch list grows.
    if (int rc = ReadArgument(c, run + p, q - p); rc != kTexOk) return rc;
    ++args;
    argEnd[args] = c->scratch.used;
    p = q;
  }
  // The expansion, built after the arguments, then moved in front.
  const int32_t expansionStart = c->scratch.used;
  for (int32_t k = bodyStart + 1; k < bodyEnd; ++k) {
    const TexToken t = run[k];
    if (t.category != kTexParameter) {
      if (int rc = AppendTexToken(c, &c->scratch, t); rc != kTexOk) return rc;
      continue;
    }
    if (k + 1 >= bodyEnd) return kTexInvalidParameterText;
    const TexToken next = run[++k];
    int32_t digit = 0;
    if (next.category == kTexParameter) {
      if (int rc = AppendTexToken(c, &c->scratch, next); rc != kTexOk) return rc;
    } else if (IsTexDigitToken(next, &digit) && digit >= 1 && digit <= args) {
      for (int32_t a = argStart[digit]; a < argEnd[digit]; ++a) {
        if (int rc = AppendTexToken(c, &c->scratch, c->scratch.tokens[a]); rc != kTexOk) return rc;
      }
    } else {
      return kTexInvalidParameterText;
    }
  }
  return PushFrontTexScratch(c, expansionStart);
}

}  // namespace qel

// ASCII character classes shared by every reader of names and source text
// (compiler, error messages, library files, ZV files, markup). Bytes above
// 0x7F belong to no class, whatever the locale.
#pragma once

namespace qel {

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
// A letter or '_': the characters a name may start with.
constexpr bool IsIdentifierStart(char c) { return IsAsciiLetter(c) || c == '_'; }
// Letters, digits and '_': the characters of names after the first.
constexpr bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDecimalDigit(c); }
// A space or a tab: what separates words on a line.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// CR or LF: a line end, or the first byte of one.
constexpr bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace qel

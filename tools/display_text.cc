/*
 * Prepares text for a terminal or for JSON and measures it in columns. The functions that walk the
 * text share one decoder, taking a code point at a time; when it returns 0 they handle a single
 * byte and go on, so the loops always advance. Widths come from one table of ranges, on which
 * padding and cutting both rest. Nothing is kept between calls.
 */
#include "display_text.h"

#include <cstdint>
#include <cstdio>

namespace kvipc {
namespace {

// The length of the valid UTF-8 sequence at the start of s and its code point;
// 0 when the first byte does not start one.
size_t DecodeUtf8(std::string_view s, uint32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (s.empty()) return 0;
  if (p[0] < 0x80) {
    *cp = p[0];
    return 1;
  }
  size_t len = p[0] >= 0xF0 && p[0] <= 0xF4  ? 4
               : p[0] >= 0xE0                ? 3
               : p[0] >= 0xC2 && p[0] < 0xE0 ? 2
                                             : 0;
  if (len == 0 || s.size() < len) return 0;
  // Drops the length marker from the first byte; the loop then adds six bits per byte. For E2 80
  // A6 the mask is 0x0F, leaving 2, and the result is 0x2026.
  uint32_t v = p[0] & (0xFF >> (len + 1));
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return len;
}

// A code point outside the listed ranges takes one column, control characters included, so text
// should be escaped before it is measured.
int Columns(uint32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || cp == 0xFE0F) return 0;
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
      (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

std::string Hex(unsigned char byte) {
  char text[8];
  snprintf(text, sizeof(text), "\\x%02x", byte);
  return text;
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, &cp);
    if (len == 0) {
      out += Hex(static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\\') {
      // Doubling keeps a real backslash followed by n apart from an escaped newline.
      out += "\\\\";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      // Control characters from U+0080 on take two bytes, and both are shown: U+0085 becomes
      // \xc2\x85.
      for (size_t i = 0; i < len; ++i) out += Hex(static_cast<unsigned char>(text[i]));
    } else {
      out.append(text.data(), len);
    }
    text.remove_prefix(len);
  }
  return out;
}

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  while (!utf8.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(utf8, &cp);
    // A byte that does not decode counts as one column, the width of a question mark.
    if (len == 0) len = 1, cp = '?';
    width += size_t(Columns(cp));
    utf8.remove_prefix(len);
  }
  return width;
}

std::string PadToWidth(const std::string& utf8, size_t width) {
  size_t have = DisplayWidth(utf8);
  // The comparison comes first because width - have is unsigned and would wrap for text that is
  // already wider.
  return have >= width ? utf8 : utf8 + std::string(width - have, ' ');
}

std::string CutToWidth(const std::string& utf8, size_t width) {
  if (DisplayWidth(utf8) <= width) return utf8;
  std::string_view rest = utf8;
  std::string out;
  size_t used = 0;
  while (!rest.empty()) {
    uint32_t cp = '?';
    size_t len = DecodeUtf8(rest, &cp);
    if (len == 0) len = 1;
    size_t w = size_t(Columns(cp));
    // The extra 1 reserves the ellipsis column: at width 5, "abcdefg" stops after "abcd". A wide
    // character that does not fit is dropped whole, so the result can be a column short.
    if (used + w + 1 > width) break;
    out.append(rest.data(), len);
    used += w;
    rest.remove_prefix(len);
  }
  return out + "\xe2\x80\xa6";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, &cp);
    if (len == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += char(cp);
    } else if (cp < 0x20) {
      char esc[8];
      // JSON forbids raw characters below 0x20 in strings; six characters and the terminating zero
      // fit in esc.
      snprintf(esc, sizeof(esc), "\\u%04x", unsigned(cp));
      out += esc;
    } else {
      out.append(text.data(), len);
    }
    text.remove_prefix(len);
  }
  return out + "\"";
}

}  // namespace kvipc

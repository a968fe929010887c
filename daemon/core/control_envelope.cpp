/*
 * Finds one member of a JSON object by walking the text in place, without building a tree or
 * allocating. The skip helpers step over strings and nested brackets, read_value turns the value
 * at the cursor into a typed slice, and ctrl_json_member repeats this until the key matches. The
 * typed getters start from that slice and check its kind before converting it. Slices point into
 * the caller's text, so that text must outlive them.
 */
#include "daemon/core/control_envelope.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static const char* skip_ws(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
  // May return end itself, so callers compare with end before they read the byte.
  return p;
}

// p at the opening quote; returns the position after the closing quote, or null.
static const char* skip_string(const char* p, const char* end) {
  // A backslash takes the next byte with it, so in "a\"b" the middle quote does not close the
  // string. Text that ends before a closing quote gives null.
  for (p++; p < end; p++) {
    if (*p == '\\') {
      p++;
      continue;
    }
    if (*p == '"') return p + 1;
  }
  return nullptr;
}

// p at '{' or '['; returns the position after the matching bracket, or null.
static const char* skip_nested(const char* p, const char* end) {
  // One depth counts both kinds of bracket. Strings are jumped over whole, so in {"a":"}"} the
  // brace inside the text leaves the depth at 1 and the last one ends it.
  int depth = 0;
  while (p < end) {
    if (*p == '"') {
      p = skip_string(p, end);
      if (!p) return nullptr;
      continue;
    }
    if (*p == '{' || *p == '[') depth++;
    if (*p == '}' || *p == ']') {
      if (--depth == 0) return p + 1;
    }
    p++;
  }
  return nullptr;
}

// Parses one value at p; fills v and returns the position after it, or null when malformed.
static const char* read_value(const char* p, const char* end, ctrl_json_value* v) {
  if (p >= end) return nullptr;
  if (*p == '"') {
    // The slice leaves out both quotes: for "ab" q is p + 4, so the length is 4 - 2 = 2. Escapes
    // still count as raw bytes.
    const char* q = skip_string(p, end);
    if (!q) return nullptr;
    *v = {CTRL_JSON_STRING, p + 1, static_cast<size_t>(q - p - 2)};
    return q;
  }
  if (*p == '{' || *p == '[') {
    const char* q = skip_nested(p, end);
    if (!q) return nullptr;
    *v = {*p == '{' ? CTRL_JSON_OBJECT : CTRL_JSON_ARRAY, p, static_cast<size_t>(q - p)};
    return q;
  }
  // A bare word runs up to a comma, a closing brace or white space. An empty one, as in {"a":,},
  // is malformed.
  const char* q = p;
  while (q < end && *q != ',' && *q != '}' && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n') q++;
  const size_t n = static_cast<size_t>(q - p);
  if (n == 0) return nullptr;
  // The length is compared first, so memcmp stays inside the word and "trues" does not pass for
  // true.
  if ((n == 4 && std::memcmp(p, "true", 4) == 0) || (n == 5 && std::memcmp(p, "false", 5) == 0)) {
    *v = {CTRL_JSON_BOOL, p, n};
  } else if (n == 4 && std::memcmp(p, "null", 4) == 0) {
    *v = {CTRL_JSON_NULL, p, n};
  } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
    *v = {CTRL_JSON_NUMBER, p, n};
  } else {
    return nullptr;
  }
  return q;
}

// Each value before the wanted one must be readable, as its end is where the next key is looked
// for. With duplicate keys the first one wins.
ctrl_json_value ctrl_json_member(const char* text, const char* key) {
  ctrl_json_value none;
  if (!text || !key) return none;
  const char* end = text + std::strlen(text);
  const size_t klen = std::strlen(key);
  const char* p = skip_ws(text, end);
  if (p >= end || *p != '{') return none;
  p = skip_ws(p + 1, end);
  if (p < end && *p == '}') return none;
  while (p < end) {
    if (*p != '"') return none;
    const char* kend = skip_string(p, end);
    if (!kend) return none;
    const char* kbeg = p + 1;
    const size_t kl = static_cast<size_t>(kend - kbeg - 1);
    p = skip_ws(kend, end);
    if (p >= end || *p != ':') return none;
    p = skip_ws(p + 1, end);
    ctrl_json_value v;
    p = read_value(p, end, &v);
    if (!p) return none;
    // Keys are compared as raw bytes, so one written with escapes does not match its plain
    // spelling. Returning here leaves the text after the match unread and unchecked.
    if (kl == klen && std::memcmp(kbeg, key, klen) == 0) return v;
    p = skip_ws(p, end);
    if (p < end && *p == ',') {
      p = skip_ws(p + 1, end);
      continue;
    }
    return none;  // '}' or garbage: the key is not there
  }
  return none;
}

// Splits the code point into groups of six bits behind a lead byte: 0x20AC becomes E2 82 AC.
static void put_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Needs four digits of either case before end; *out is written only on success.
static bool hex4(const char* p, const char* end, uint32_t* out) {
  if (end - p < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) {
    const char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return false;
  }
  *out = v;
  return true;
}

std::string ctrl_json_unescape(const char* raw, size_t len) {
  std::string out;
  out.reserve(len);
  const char* p = raw;
  const char* end = raw + len;
  while (p < end) {
    // A backslash as the very last byte has nothing to escape and is copied as it stands.
    if (*p != '\\' || p + 1 >= end) {
      out.push_back(*p++);
      continue;
    }
    const char c = p[1];
    p += 2;
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp;
        if (!hex4(p, end, &cp)) {
          out.append("\\u");
          break;
        }
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the low half
          // is missing, p stays put, so whatever follows the replacement character is decoded on
          // its own.
          if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && hex4(p + 2, end, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
            p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        if (cp == 0) return out;  // \u0000 ends the text
        put_utf8(&out, cp);
        break;
      }
      default:
        // An unknown escape keeps its backslash, so \q stays two characters.
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

// out may be null to test only for presence; on false it is left untouched.
bool ctrl_json_string(const char* text, const char* key, std::string* out) {
  ctrl_json_value v = ctrl_json_member(text, key);
  if (v.kind != CTRL_JSON_STRING) return false;
  if (out) *out = ctrl_json_unescape(v.begin, v.len);
  return true;
}

int64_t ctrl_json_int64(const char* text, const char* key, int64_t def) {
  ctrl_json_value v = ctrl_json_member(text, key);
  if (v.kind != CTRL_JSON_NUMBER) return def;
  // The slice has no terminator of its own, so it is copied for strtoll. Reading stops at the
  // first non-digit, so 1.9 gives 1, and a value beyond int64 comes back as the nearest limit.
  std::string s(v.begin, v.len);
  char* e = nullptr;
  errno = 0;
  long long n = std::strtoll(s.c_str(), &e, 10);
  if (e == s.c_str()) return def;
  return n;
}

bool ctrl_json_bool(const char* text, const char* key, bool def) {
  ctrl_json_value v = ctrl_json_member(text, key);
  if (v.kind != CTRL_JSON_BOOL) return def;
  // A BOOL slice is either true (4 bytes) or false (5), so the length alone tells them apart.
  return v.len == 4;
}

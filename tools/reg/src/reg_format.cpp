#include "reg_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "text/code_page.h"

namespace zarvo::reg {

using text::Utf8ToWide;
using text::WideToUtf8;

namespace {

struct TypeEntry {
  DWORD type;
  const char* name;
};

constexpr TypeEntry kTypes[] = {
    {REG_NONE, "REG_NONE"},         {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},       {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},         {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::u16string WideFromBytes(const std::vector<std::uint8_t>& data) {
  std::u16string s(data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
  return s;
}

std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  char buf[3];
  for (auto b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::uint64_t ParseNumber(const std::string& text, std::uint64_t max) {
  std::string t = text;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t = t.substr(2);
  }
  if (t.empty()) throw ToolError("Invalid number: '" + text + "'");
  std::uint64_t value = 0;
  for (char c : t) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      throw ToolError("Invalid number: '" + text + "'");
    }
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
      throw ToolError("Number out of range for the type: '" + text + "'");
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// ---- .reg writing

std::string Quote(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A REG_SZ that reads back identically from the quoted form: one terminator
// at the end, no other NUL, no line breaks.
bool QuotableString(const std::vector<std::uint8_t>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string s = WideFromBytes(data);
  if (s.back() != u'\0') return false;
  s.pop_back();
  for (char16_t c : s) {
    if (c == u'\0' || c == u'\r' || c == u'\n') return false;
  }
  return true;
}

std::string HexValue(const std::string& head, DWORD type, const std::vector<std::uint8_t>& data) {
  char prefix[32];
  if (type == REG_BINARY) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
  }
  std::string out = head + prefix;
  std::size_t line_start = 0;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
    if (i + 1 < data.size()) {
      out += ',';
      if (out.size() - line_start > 75) {
        out += "\\\n  ";
        line_start = out.size() - 2;
      }
    }
  }
  return out;
}

// ---- .reg parsing

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string DecodeFile(const std::string& bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return bytes.substr(3);
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
    return WideToUtf8(wide);
  }
  return bytes;
}

struct LineError {
  std::size_t line;
  [[noreturn]] void operator()(const std::string& what) const {
    throw ToolError("line " + std::to_string(line) + ": " + what);
  }
};

// Reads a quoted string starting at s[pos] == '"'; leaves pos after the
// closing quote.
std::string ReadQuoted(const std::string& s, std::size_t& pos, const LineError& fail) {
  std::string out;
  ++pos;
  while (pos < s.size() && s[pos] != '"') {
    if (s[pos] == '\\') {
      if (pos + 1 >= s.size()) fail("unterminated string");
      ++pos;
    }
    out += s[pos++];
  }
  if (pos >= s.size()) fail("unterminated string");
  ++pos;
  return out;
}

std::vector<std::uint8_t> ReadHexBytes(const std::string& s, const LineError& fail) {
  std::vector<std::uint8_t> out;
  std::string compact;
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  if (compact.empty()) return out;
  std::size_t pos = 0;
  while (true) {
    if (pos + 2 > compact.size() || HexDigit(compact[pos]) < 0 || HexDigit(compact[pos + 1]) < 0) {
      fail("bad hex data");
    }
    out.push_back(static_cast<std::uint8_t>(HexDigit(compact[pos]) * 16 + HexDigit(compact[pos + 1])));
    pos += 2;
    if (pos == compact.size()) break;
    if (compact[pos] != ',') fail("bad hex data");
    ++pos;
  }
  return out;
}

// The registry's limits, checked while parsing so that a file breaking them
// is refused, with its line, before anything is changed.
constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxValueNameChars = 16383;
constexpr std::size_t kMaxKeyDepth = 512;

// `key` is ROOT\A\B...: no empty component, none too long, not too deep.
void CheckKeyPath(const std::string& key, const LineError& fail) {
  std::string path = key;
  if (!path.empty() && path.back() == '\\') path.pop_back();  // one trailing '\' is allowed
  std::size_t levels = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty()) fail("empty key name component in [" + key.substr(0, 80) + "]");
    if (Utf8ToWide(part).size() > kMaxKeyNameChars) fail("key name longer than 255 characters");
    if (end == std::string::npos) break;
    if (++levels > kMaxKeyDepth) fail("key deeper than 512 levels");
    start = end + 1;
  }
}

void ParseValueLine(const std::string& line, RegSection& section, const LineError& fail) {
  std::size_t pos = 0;
  std::u16string name;
  if (line[0] == '@') {
    pos = 1;
  } else if (line[0] == '"') {
    name = Utf8ToWide(ReadQuoted(line, pos, fail));
    if (name.size() > kMaxValueNameChars) fail("value name longer than 16,383 characters");
  } else {
    fail("expected a value name");
  }
  while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
  if (pos >= line.size() || line[pos] != '=') fail("expected '='");
  std::string data = Trim(line.substr(pos + 1));
  if (data == "-") {
    section.deleted_values.push_back(name);
    return;
  }
  RegValue value;
  value.name = name;
  if (!data.empty() && data[0] == '"') {
    std::size_t p = 0;
    std::string text = ReadQuoted(data, p, fail);
    if (!Trim(data.substr(p)).empty()) fail("text after the closing quote");
    value.type = REG_SZ;
    value.data = WideBytes(Utf8ToWide(text), true);
  } else if (Upper(data.substr(0, 6)) == "DWORD:") {
    std::string digits = data.substr(6);
    if (digits.empty() || digits.size() > 8) fail("bad dword data");
    for (char c : digits) {
      if (HexDigit(c) < 0) fail("bad dword data");
    }
    value.type = REG_DWORD;
    AppendLittleEndian(value.data, ParseNumber("0x" + digits, 0xFFFFFFFFull), 4);
  } else if (Upper(data.substr(0, 4)) == "HEX:") {
    value.type = REG_BINARY;
    value.data = ReadHexBytes(data.substr(4), fail);
  } else if (Upper(data.substr(0, 4)) == "HEX(") {
    std::size_t close = data.find(')');
    if (close == std::string::npos || close + 1 >= data.size() || data[close + 1] != ':') fail("bad hex() form");
    try {
      value.type = static_cast<DWORD>(ParseNumber("0x" + data.substr(4, close - 4), 0xFFFFFFFFull));
    } catch (const ToolError&) {
      fail("bad type in hex()");
    }
    value.data = ReadHexBytes(data.substr(close + 2), fail);
  } else {
    fail("unknown data form '" + data.substr(0, 20) + "'");
  }
  section.values.push_back(std::move(value));
}

}  // namespace

std::vector<std::uint8_t> WideBytes(const std::u16string& text, bool terminate) {
  std::vector<std::uint8_t> out(text.size() * 2 + (terminate ? 2 : 0), 0);
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "REG_0x%X", static_cast<unsigned>(type));
  return buf;
}

std::optional<DWORD> ParseTypeName(const std::string& name) {
  std::string upper = Upper(name);
  for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_MULTI_SZ, REG_NONE}) {
    if (TypeName(type) == upper) return type;
  }
  return std::nullopt;
}

std::string FormatData(DWORD type, const std::vector<std::uint8_t>& data) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = WideFromBytes(data);
      return WideToUtf8(s.substr(0, s.find(u'\0')));
    }
    case REG_MULTI_SZ: {
      std::u16string s = WideFromBytes(data);
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      std::string out;
      std::size_t start = 0;
      while (true) {
        std::size_t end = s.find(u'\0', start);
        out += WideToUtf8(s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        out += "\\0";
        start = end + 1;
      }
      return out;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
      if (data.size() == 4) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
          int shift = type == REG_DWORD ? 8 * i : 8 * (3 - i);
          v |= static_cast<std::uint32_t>(data[static_cast<std::size_t>(i)]) << shift;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
      }
      return Hex(data);
    case REG_QWORD:
      if (data.size() == 8) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data[static_cast<std::size_t>(i)]) << (8 * i);
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
      }
      return Hex(data);
    default:
      return Hex(data);
  }
}

std::vector<std::uint8_t> ParseData(DWORD type, const std::string& text, const std::string& separator) {
  std::vector<std::uint8_t> out;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return WideBytes(Utf8ToWide(text), true);
    case REG_MULTI_SZ: {
      std::string sep = separator.empty() ? "\\0" : separator;
      std::u16string all;
      if (!text.empty()) {
        std::size_t start = 0;
        while (true) {
          std::size_t end = text.find(sep, start);
          std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (item.empty()) throw ToolError("Empty item in multi-string data");
          all += Utf8ToWide(item);
          all.push_back(u'\0');
          if (end == std::string::npos) break;
          start = end + sep.size();
        }
      }
      all.push_back(u'\0');
      return WideBytes(all, false);
    }
    case REG_DWORD:
      AppendLittleEndian(out, text.empty() ? 0 : ParseNumber(text, 0xFFFFFFFFull), 4);
      return out;
    case REG_QWORD:
      AppendLittleEndian(out, text.empty() ? 0 : ParseNumber(text, ~0ull), 8);
      return out;
    default: {
      if (text.size() % 2 != 0) throw ToolError("Binary data need an even number of hex digits");
      for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) throw ToolError("Invalid hex data: '" + text + "'");
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
      }
      return out;
    }
  }
}

std::string WriteRegFile(const std::vector<RegSection>& sections) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  for (const auto& section : sections) {
    out += (section.delete_key ? "[-" : "[") + section.key + "]\n";
    for (const auto& value : section.values) {
      std::string head = (value.name.empty() ? std::string("@") : Quote(WideToUtf8(value.name))) + "=";
      if (value.type == REG_SZ && QuotableString(value.data)) {
        std::u16string s = WideFromBytes(value.data);
        s.pop_back();
        out += head + Quote(WideToUtf8(s));
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(value.data[static_cast<std::size_t>(i)]) << (8 * i);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += head + buf;
      } else {
        out += HexValue(head, value.type, value.data);
      }
      out += "\n";
    }
    for (const auto& name : section.deleted_values) {
      out += (name.empty() ? std::string("@") : Quote(WideToUtf8(name))) + "=-\n";
    }
    out += "\n";
  }
  return out;
}

std::vector<RegSection> ParseRegFile(const std::string& bytes) {
  std::string content = DecodeFile(bytes);
  std::vector<RegSection> sections;
  bool header_seen = false;
  std::size_t pos = 0;
  std::size_t line_no = 0;
  while (pos < content.size()) {
    // One logical line: hex data may continue over physical lines that end
    // in a backslash.
    std::string line;
    std::size_t first_line = line_no + 1;
    while (true) {
      std::size_t end = content.find('\n', pos);
      std::string physical = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? content.size() : end + 1;
      ++line_no;
      std::string trimmed = Trim(physical);
      bool continues = trimmed.size() >= 2 && trimmed.back() == '\\' &&
                       (trimmed[trimmed.size() - 2] == ',' || trimmed[trimmed.size() - 2] == ':');
      line += continues ? trimmed.substr(0, trimmed.size() - 1) : trimmed;
      if (!continues || pos >= content.size()) break;
    }
    LineError fail{first_line};
    // A NUL would cut a name short: "Important<NUL>\Junk" must not become
    // "Important".
    if (line.find('\0') != std::string::npos) fail("NUL character in the line");
    if (line.empty() || line[0] == ';') continue;
    if (!header_seen) {
      if (line != "Windows Registry Editor Version 5.00") {
        throw ToolError("not a registry file: the first line must be \"Windows Registry Editor Version 5.00\"");
      }
      header_seen = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') fail("key line without closing ']'");
      RegSection section;
      std::string key = line.substr(1, line.size() - 2);
      if (!key.empty() && key[0] == '-') {
        section.delete_key = true;
        key = key.substr(1);
      }
      if (key.empty()) fail("empty key name");
      CheckKeyPath(key, fail);
      section.key = key;
      sections.push_back(std::move(section));
      continue;
    }
    if (sections.empty()) fail("value before the first key");
    if (sections.back().delete_key) fail("value under a key being deleted");
    ParseValueLine(line, sections.back(), fail);
  }
  if (!header_seen) throw ToolError("not a registry file: it is empty");
  return sections;
}

}  // namespace zarvo::reg

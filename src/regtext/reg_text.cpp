/*
 * Turns the bytes of a .reg file into an ordered list of registry operations, and such a list back
 * into file bytes. On reading, the bytes become UTF-8 text, the text is split into lines, the
 * header is checked, and Parser adds one operation for each key or value line, stopping at the
 * first error. Writing walks the operations in order, opens a section when the key changes and
 * picks for each value a form that reads back as the same data. Names are UTF-8 throughout, while
 * value data is raw registry bytes, so strings there are UTF-16LE with their terminating NUL.
 */
#include "regtext/reg_text.h"

#include <array>
#include <cstdio>
#include <optional>

#include "base/utf16.h"

namespace ferrywise::regtext {
namespace {

// parseRegText accepts either header, compared exactly and case-sensitively; writeRegText puts out
// only this one.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The registry editor breaks a hex line once it has reached this many columns (see appendHex).
constexpr size_t kHexWrapColumn = 77;

// ---- Unicode -----------------------------------------------------------------------------------------

// The offset of the first byte that is not well-formed UTF-8; none when all are.
std::optional<size_t> invalidUtf8At(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!nextUtf8(text, pos)) return pos;
  }
  return std::nullopt;
}



// Column count as the registry editor counts it: in UTF-16 units.
size_t utf16Length(std::string_view utf8) { return utf8ToUtf16le(utf8).size() / 2; }

// The text before a bad unit is kept because decodeRegFileText counts its line breaks to say on
// which line the file is damaged.
struct Utf16Decoded {
  std::string text;
  bool valid = true;  // false at an unpaired surrogate; `text` then holds what came before it
};

// UTF-16LE (an even number of bytes) as UTF-8, stopping at the first unpaired surrogate.
Utf16Decoded utf16ToUtf8(std::string_view bytes) {
  Utf16Decoded out;
  out.text.reserve(bytes.size());
  auto unitAt = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = unitAt(i);
    // Both bytes of the second unit must exist, hence i + 3. A high surrogate in the last unit
    // falls through to the check below and is refused.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unitAt(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of 2 below, added to the loop's own, skips the low half.
        appendUtf8(out.text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Reached by a high surrogate with no low one after it and by a low one standing alone.
    if (u >= 0xD800 && u <= 0xDFFF) {
      out.valid = false;
      return out;
    }
    appendUtf8(out.text, u);
  }
  return out;
}

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order. 0x98 has no character and
// is taken through as U+0098, as Windows converts it.
constexpr std::array<char16_t, 64> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Bytes below 0x80 are ASCII. 0xA8 takes table entry 40, U+0401, and 0xE0 gives 0x0410 + 0x20 =
// U+0430. Every byte has a result, so the two converters below cannot fail. They cast to unsigned
// char first, since a negative char would index wrongly.
char32_t cp1251ToCodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b < 0xC0) return kCp1251High[b - 0x80];
  return 0x0410 + (b - 0xC0);
}

std::string cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf8(out, cp1251ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// Used for string data that old-format files keep as ANSI bytes. No code point here needs a
// surrogate pair, so the result is exactly twice as long and a NUL byte becomes a NUL unit.
std::string cp1251ToUtf16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) appendUtf16le(out, cp1251ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

// ---- Lines -------------------------------------------------------------------------------------------

// 1 + the line breaks in `text` (CRLF, LF and CR each count once).
int lineNumberAfter(std::string_view text) {
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR directly before an LF is passed over and the LF counts for both. A CR at the very end
    // counts by itself.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

// The views point into `text`, which must outlive them. Empty lines are kept, so that index + 1 is
// the line number: "a\r\n\r\nb" gives "a", "" and "b". A line break at the end of the text adds no
// empty last line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in lower case or it
// never matches.
bool startsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
std::optional<uint32_t> parseHexNumber(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

// Builds the "line N: what" message. Callers pass the line where the faulty item starts, counted
// from 1.
Error lineError(int line, std::string_view what) {
  return Error("строка " + std::to_string(line) + ": " + std::string(what));
}

// ---- Parsing -----------------------------------------------------------------------------------------

class Parser {
 public:
  // Takes the header line too, so that indexes match line numbers. `ansiHexStrings` is true for
  // the old REGEDIT4 format and affects only hex(2) and hex(7) data.
  Parser(std::vector<std::string_view> lines, bool ansiHexStrings)
      : lines_(std::move(lines)), ansiHexStrings_(ansiHexStrings) {}

  // Goes by the first character after leading blanks. hexValue moves index_ over the continuation
  // lines it reads, so the increment here lands on the line after the whole value. On an error the
  // operations gathered so far are discarded with the script.
  Result<RegScript> run() {
    RegScript script;
    // Line 1 is the header, checked by the caller.
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      line_ = static_cast<int>(index_) + 1;
      std::string_view text = trimLeft(lines_[index_]);
      if (text.empty() || text.front() == ';') continue;
      std::optional<Error> failed;
      if (text.front() == '[') {
        failed = keyLine(text, script);
      } else if (text.front() == '"' || text.front() == '@') {
        failed = valueLine(text, script);
      } else {
        failed = lineError(line_, "строка не является ни разделом в квадратных скобках, ни значением");
      }
      if (failed) return *failed;
    }
    return script;
  }

 private:
  std::optional<Error> keyLine(std::string_view text, RegScript& script) {
    // The last "]" closes the name, so a key may itself contain one: [A\b]c] names A\b]c. Only
    // blanks may follow it, which makes a comment after the bracket an error.
    size_t close = text.rfind(']');
    if (close == std::string_view::npos) return lineError(line_, "нет закрывающей скобки \"]\" в имени раздела");
    if (!trim(text.substr(close + 1)).empty()) return lineError(line_, "лишний текст после \"]\"");
    std::string_view name = text.substr(1, close - 1);
    bool remove = !name.empty() && name.front() == '-';
    // Just one "-" is the deletion sign; [--A] deletes the key named "-A".
    if (remove) name.remove_prefix(1);
    if (name.empty()) return lineError(line_, "пустое имя раздела");
    // A backslash at either end, or two in a row, would mean a key with no name at some level.
    if (name.front() == '\\' || name.back() == '\\' || name.find("\\\\") != std::string_view::npos) {
      return lineError(line_, "пустой элемент в имени раздела \"" + std::string(name) + "\"");
    }
    RegOperation op = remove ? RegOperation::deleteKey(std::string(name)) : RegOperation::openKey(std::string(name));
    op.line = line_;
    // Value lines carry no key of their own and take it from here. A deleted section is remembered
    // as well, so that a value below it gets its own error instead of being added to the section
    // before.
    section_ = op.key;
    sectionDeleted_ = remove;
    script.operations.push_back(std::move(op));
    return std::nullopt;
  }

  // A quoted text starting at text[0] == '"'; `text` is left after the closing quote. "\\" and "\""
  // stand for the character after the backslash; any other backslash is taken as it stands.
  std::optional<std::string> quoted(std::string_view& text) {
    // For "C:\\Temp"="x" the result is C:\Temp and `text` is left as ="x". Without a closing quote
    // nothing is returned and `text` stays unchanged.
    std::string out;
    size_t i = 1;
    while (i < text.size()) {
      char c = text[i];
      if (c == '"') {
        text.remove_prefix(i + 1);
        return out;
      }
      if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
        out += text[i + 1];
        i += 2;
        continue;
      }
      out += c;
      ++i;
    }
    return std::nullopt;
  }

  // `text` is eaten from the left: name, "=", then data. The first characters of the data choose
  // its form, and each form must use up the rest of the line, blanks aside.
  std::optional<Error> valueLine(std::string_view text, RegScript& script) {
    if (!section_) return lineError(line_, "значение стоит до первого раздела");
    if (sectionDeleted_) return lineError(line_, "значение стоит в удаляемом разделе");

    // Stays empty for "@", the key's default value; appendValue turns an empty name back into "@".
    std::string name;
    if (text.front() == '@') {
      text.remove_prefix(1);
    } else {
      auto parsed = quoted(text);
      if (!parsed) return lineError(line_, "нет закрывающей кавычки в имени значения");
      name = std::move(*parsed);
    }
    text = trimLeft(text);
    if (text.empty() || text.front() != '=') return lineError(line_, "после имени значения нет знака \"=\"");
    text = trimLeft(text.substr(1));

    RegOperation op;
    if (trimRight(text) == "-") {
      op = RegOperation::deleteValue(*section_, std::move(name));
    } else if (!text.empty() && text.front() == '"') {
      auto parsed = quoted(text);
      if (!parsed) return lineError(line_, "нет закрывающей кавычки в строковом значении");
      // An inner quote without its backslash ends the string early, as in "a"b", and leaves text
      // behind that shows up here.
      if (!trim(text).empty()) {
        return lineError(line_, "лишний текст после закрывающей кавычки (кавычка внутри строки пишется как \\\")");
      }
      op = RegOperation::setValue(*section_, std::move(name), kRegSz, regStringData(*parsed));
    } else if (startsWithFold(text, "dword:")) {
      auto number = parseHexNumber(trimRight(text.substr(6)), 8);
      if (!number) return lineError(line_, "неверное значение dword: нужно от 1 до 8 шестнадцатеричных цифр");
      std::string data(4, '\0');
      // The number is stored lowest byte first, as the registry holds a DWORD: dword:00000102
      // becomes 02 01 00 00.
      for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>((*number >> (8 * i)) & 0xFF);
      op = RegOperation::setValue(*section_, std::move(name), kRegDword, std::move(data));
    } else if (startsWithFold(text, "hex")) {
      // hexValue leaves line_ at the last continuation line. It is put back so that the operation
      // carries the line its value begins on.
      int startLine = line_;
      auto hex = hexValue(text.substr(3));
      if (!hex) return hex.error();
      op = RegOperation::setValue(*section_, std::move(name), hex->first, std::move(hex->second));
      line_ = startLine;
    } else {
      return lineError(line_, "неизвестный вид данных значения (ожидались \"строка\", dword:, hex:, hex(N): или -)");
    }
    op.line = line_;
    script.operations.push_back(std::move(op));
    return std::nullopt;
  }

  // After "hex": ":" or "(N):", then bytes as two-digit hex numbers separated by commas, continued on
  // the next lines after a trailing "\".
  Result<std::pair<uint32_t, std::string>> hexValue(std::string_view text) {
    const int startLine = line_;
    uint32_t type = kRegBinary;
    if (!text.empty() && text.front() == '(') {
      size_t close = text.find(')');
      std::optional<uint32_t> number;
      if (close != std::string_view::npos) number = parseHexNumber(text.substr(1, close - 1), 8);
      // With no ")" the number is empty too, so the test ends before `close + 1` is computed from
      // npos.
      if (!number || close + 1 >= text.size() || text[close + 1] != ':') {
        return lineError(startLine, "неверный тип данных: ожидалось hex(N): с шестнадцатеричным N");
      }
      type = *number;
      text.remove_prefix(close + 2);
    } else if (!text.empty() && text.front() == ':') {
      text.remove_prefix(1);
    } else {
      return lineError(startLine, "неверный тип данных: ожидалось hex: или hex(N):");
    }

    // All pieces are joined before any byte is read, with the trailing backslashes removed. An
    // empty next line ends the data, so "01,\" followed by one leaves "01," and fails below as an
    // empty byte.
    std::string joined;
    std::string_view part = trimRight(text);
    while (!part.empty() && part.back() == '\\') {
      joined += part.substr(0, part.size() - 1);
      if (index_ + 1 >= lines_.size()) {
        return lineError(startLine, "файл обрывается посреди шестнадцатеричных данных");
      }
      // Moves the position shared with run(), so that this line is not parsed again as a line of
      // its own.
      ++index_;
      line_ = static_cast<int>(index_) + 1;
      part = trim(lines_[index_]);
    }
    joined += part;

    std::string bytes;
    std::string_view rest = trim(joined);
    // "hex:" with nothing after it is valid and means zero bytes of data; appendHex writes empty
    // data that way.
    if (!rest.empty()) {
      while (true) {
        size_t comma = rest.find(',');
        std::string_view piece = trim(rest.substr(0, comma));
        if (piece.empty()) return lineError(startLine, "пустой байт в шестнадцатеричных данных");
        // One digit is enough for a byte: "a" reads as 0x0A.
        auto value = parseHexNumber(piece, 2);
        if (!value) {
          return lineError(startLine, "неверный байт \"" + std::string(piece.substr(0, 16)) +
                                          "\" в шестнадцатеричных данных");
        }
        bytes += static_cast<char>(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    // Files of the old format hold the text of these two types in the ANSI code page.
    if (ansiHexStrings_ && (type == kRegExpandSz || type == kRegMultiSz)) bytes = cp1251ToUtf16(bytes);
    return std::pair{type, std::move(bytes)};
  }

  // Views into the decoded text held by parseRegText, which must stay alive and unchanged until
  // run() returns.
  std::vector<std::string_view> lines_;
  bool ansiHexStrings_;
  // Position in lines_, moved by both run() and hexValue.
  size_t index_ = 0;
  int line_ = 0;
  // Key of the latest key line; empty until the first one, when a value line is an error.
  std::optional<std::string> section_;
  bool sectionDeleted_ = false;
};

// ---- Writing -----------------------------------------------------------------------------------------

std::string escaped(std::string_view text) {
  // The reverse of Parser::quoted: only backslash and quote get a backslash before them.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Names have no hex form to fall back on, so one with a line break or NUL makes writeRegText fail.
// The length 3 is given because the literal would otherwise end at its NUL.
bool writableName(std::string_view name) { return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// The text of REG_SZ data when a quoted string gives back exactly these bytes: one terminating NUL,
// none inside, valid UTF-16 and no line breaks (the editor would write those raw and break the file).
std::optional<std::string> quotableString(std::string_view data) {
  // Data must at least hold the terminating NUL: two zero bytes are written as "", while zero
  // bytes of data go out as an empty hex value, which keeps the two apart.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  if (data[data.size() - 2] != '\0' || data[data.size() - 1] != '\0') return std::nullopt;
  Utf16Decoded decoded = utf16ToUtf8(data.substr(0, data.size() - 2));
  if (!decoded.valid) return std::nullopt;
  if (decoded.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
  return std::move(decoded.text);
}

// Hex data wrapped as the registry editor wraps it: each byte but the last is followed by a comma, and
// once the line, counted from its first column with the value's name and the "hex...:" tag, has reached
// 77 columns after a comma, the line ends with "\" and the next begins with two spaces. A continuation
// line so holds 25 bytes; the first line holds as many as fit after the name (21 after "Settings"=hex:).
void appendHex(std::string& out, size_t column, std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
    // The last byte leaves before the comma and the wrap check, so the data never ends in a "\"
    // that would draw in the next line of the file.
    if (i + 1 == data.size()) break;
    out += ',';
    column += 3;
    // A continuation line starts at column 2 and 25 bytes bring it to 2 + 75 = 77. After
    // "Settings"=hex: the count starts at 15; 20 bytes reach 75 and the 21st makes 78.
    if (column >= kHexWrapColumn) {
      out += "\\\r\n  ";
      column = 2;
    }
  }
}

std::string hexTag(uint32_t type) {
  if (type == kRegBinary) return "hex:";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Runs at least once, so that type 0 gives "hex(0):" and not empty brackets.
  do {
    digits.insert(digits.begin(), kDigits[type & 0xF]);
    type >>= 4;
  } while (type != 0);
  return "hex(" + digits + "):";
}

void appendValue(std::string& out, const RegOperation& op) {
  // `out` already holds the earlier lines; the wrap column must count from the start of this one.
  const size_t lineStart = out.size();
  if (op.name.empty()) {
    out += "@=";
  } else {
    out += '"';
    out += escaped(op.name);
    out += "\"=";
  }
  if (op.kind == RegOpKind::DeleteValue) {
    // The plain forms are used only where they lose nothing. A REG_SZ that cannot be quoted, or a
    // DWORD whose size is not 4, goes out as hex with its type number, so its bytes survive
    // unchanged.
    out += '-';
  } else if (auto text = op.type == kRegSz ? quotableString(op.data) : std::nullopt) {
    out += '"';
    out += escaped(*text);
    out += '"';
  } else if (op.type == kRegDword && op.data.size() == 4) {
    uint32_t value = 0;
    // Reads from the highest byte down, undoing the order valueLine stores: 02 01 00 00 gives
    // dword:00000102.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(op.data[static_cast<size_t>(i)]);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "dword:%08x", value);
    out += buffer;
  } else {
    out += hexTag(op.type);
    appendHex(out, utf16Length(std::string_view(out).substr(lineStart)), op.data);
  }
  out += "\r\n";
}

}  // namespace

RegOperation RegOperation::openKey(std::string key) {
  RegOperation op;
  op.kind = RegOpKind::Key;
  op.key = std::move(key);
  return op;
}

// `key` comes without the "-", which is syntax of the file: Parser removes it and writeRegText
// adds it.
RegOperation RegOperation::deleteKey(std::string key) {
  RegOperation op;
  op.kind = RegOpKind::DeleteKey;
  op.key = std::move(key);
  return op;
}

// `data` is the raw bytes of the value, not text; regStringData and regMultiStringData build them
// for strings.
RegOperation RegOperation::setValue(std::string key, std::string name, uint32_t type, std::string data) {
  RegOperation op;
  op.kind = RegOpKind::SetValue;
  op.key = std::move(key);
  op.name = std::move(name);
  op.type = type;
  op.data = std::move(data);
  return op;
}

RegOperation RegOperation::deleteValue(std::string key, std::string name) {
  RegOperation op;
  op.kind = RegOpKind::DeleteValue;
  op.key = std::move(key);
  op.name = std::move(name);
  return op;
}

// A mark decides the encoding, and bytes that break it are an error with a line number. Only a
// file without a mark is tried as UTF-8 and then as ANSI. The mark is not part of the result, so
// the header is the first text.
Result<std::string> decodeRegFileText(std::string_view bytes) {
  if (bytes.substr(0, 2) == kUtf16Bom) {
    std::string_view body = bytes.substr(2);
    if (body.size() % 2 != 0) return Error("файл .reg обрывается посреди символа UTF-16 (нечетное число байтов)");
    Utf16Decoded decoded = utf16ToUtf8(body);
    if (!decoded.valid) return lineError(lineNumberAfter(decoded.text), "недопустимая последовательность UTF-16");
    return std::move(decoded.text);
  }
  // Must come before the guess below: these two bytes are not UTF-8, so the file would be read as
  // Windows-1251.
  if (bytes.substr(0, 2) == "\xFE\xFF") return Error("файл .reg в кодировке UTF-16BE не поддерживается");
  if (bytes.substr(0, 3) == kUtf8Bom) {
    std::string_view body = bytes.substr(3);
    if (auto bad = invalidUtf8At(body)) {
      return lineError(lineNumberAfter(body.substr(0, *bad)), "недопустимая последовательность UTF-8");
    }
    return std::string(body);
  }
  // Without a mark: UTF-8 when the bytes are well-formed UTF-8, which text in a single-byte code page
  // with letters beyond ASCII practically never is. Otherwise the ANSI code page of the machine that
  // wrote the file, which for this program's users is Windows-1251 (Cyrillic); Windows-1252 would turn
  // their key names and paths into Latin-1 letters.
  if (!invalidUtf8At(bytes)) return std::string(bytes);
  return cp1251ToUtf8(bytes);
}

std::string encodeRegFileText(std::string_view utf8) { return std::string(kUtf16Bom) + utf8ToUtf16le(utf8); }

// For value data, not whole files: a leading mark is not removed, and a terminating NUL stays in
// the result.
std::optional<std::string> utf16leToUtf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  Utf16Decoded decoded = utf16ToUtf8(bytes);
  if (!decoded.valid) return std::nullopt;
  return std::move(decoded.text);
}

// `linePrefix` is the line up to and including its hex tag, since its length decides where the
// first break falls. No line end is added after the data.
std::string regHexValueLines(std::string_view linePrefix, std::string_view data) {
  std::string out(linePrefix);
  appendHex(out, utf16Length(linePrefix), data);
  return out;
}

std::string regStringData(std::string_view utf8) { return utf8ToUtf16le(utf8) + std::string(2, '\0'); }

// Each string brings its own NUL and one more ends the list: "a" and "b" give 61 00 00 00 62 00 00
// 00 00 00. An empty list is the final NUL alone.
std::string regMultiStringData(const std::vector<std::string>& strings) {
  std::string out;
  for (const auto& s : strings) out += regStringData(s);
  return out + std::string(2, '\0');
}

Result<RegScript> parseRegText(std::string_view bytes) {
  auto text = decodeRegFileText(bytes);
  if (!text) return Error::wrap("файл .reg не прочитан: %w", text.error());
  std::vector<std::string_view> lines = splitLines(*text);
  std::string_view header = lines.empty() ? std::string_view() : trimRight(lines[0]);
  if (header != kHeader5 && header != kHeader4) {
    return Error("это не файл .reg: первая строка должна быть \"Windows Registry Editor Version 5.00\" или "
                 "\"REGEDIT4\"");
  }
  // Checked after the header, so that a file of another kind is reported as not being .reg. The
  // line is counted up to the NUL.
  if (size_t nul = text->find('\0'); nul != std::string::npos) {
    return Error::wrap("файл .reg не прочитан: %w",
                       lineError(lineNumberAfter(std::string_view(*text).substr(0, nul)), "символ NUL в тексте"));
  }
  // The header also settles how hex strings are read; the script that comes out holds UTF-16LE
  // strings for both formats.
  auto script = Parser(std::move(lines), header == kHeader4).run();
  if (!script) return Error::wrap("файл .reg не прочитан: %w", script.error());
  return script;
}

Result<std::string> writeRegText(const RegScript& script) {
  std::string text(kHeader5);
  text += "\r\n";
  // The section the output stands in; empty at the start and after a deletion, and then unequal to
  // every key.
  std::optional<std::string> section;
  auto keyLine = [&](const std::string& key, bool remove) -> Status {
    // "[-" starts a deletion, so only a deleted key may begin with "-".
    if (key.empty() || (key.front() == '-' && !remove) || !writableName(key)) {
      return Error("имя раздела \"" + key + "\" нельзя записать в файл .reg");
    }
    text += remove ? "\r\n[-" : "\r\n[";
    text += key;
    text += "]\r\n";
    if (remove) {
      // A value set after its key was deleted needs a new [key] line, since valueLine refuses
      // values under [-key].
      section.reset();
    } else {
      section = key;
    }
    return std::nullopt;
  };
  for (const auto& op : script.operations) {
    switch (op.kind) {
      case RegOpKind::Key:
      case RegOpKind::DeleteKey:
        if (auto failed = keyLine(op.key, op.kind == RegOpKind::DeleteKey)) return *failed;
        break;
      case RegOpKind::SetValue:
      case RegOpKind::DeleteValue:
        // Values need no Key operation before them. With keys A, A, B, the first and third write a
        // key line and the second goes under the open [A].
        if (section != op.key) {
          if (auto failed = keyLine(op.key, false)) return *failed;
        }
        if (!writableName(op.name)) {
          return Error("имя значения \"" + op.name + "\" раздела " + op.key + " нельзя записать в файл .reg");
        }
        appendValue(text, op);
        break;
    }
  }
  text += "\r\n";
  return encodeRegFileText(text);
}

// Returns a view into `key`: A\B gives B, a key without a backslash is returned whole, and one
// ending in a backslash gives an empty view.
std::string_view lastKeyPart(std::string_view key) {
  size_t cut = key.rfind('\\');
  return cut == std::string_view::npos ? key : key.substr(cut + 1);
}

}  // namespace ferrywise::regtext

// The text of .reg files as the registry editor exports and imports them: parsed into the key and value
// operations it describes, and written back from them. Pure code: no files, no hives, no platform; the
// registry operations and the POSIX registry tool's "export" and "import" verbs are both built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::regtext {

// Value type numbers as the registry stores them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

enum class RegOpKind {
  Key,          // [key]: the key is created when missing; the values that follow belong to it
  DeleteKey,    // [-key]: the key and everything below it go
  SetValue,     // "name"=data: one value is set, the key's other values stay
  DeleteValue,  // "name"=-
};

struct RegOperation {
  RegOpKind kind = RegOpKind::Key;
  // The full key name as the file writes it, root included (HKEY_CURRENT_USER\Software\Vendor); value
  // operations carry the key of their section.
  std::string key;
  std::string name;   // the value's name; empty for the key's default value ("@")
  uint32_t type = 0;  // SetValue: the value's type number
  std::string data;   // SetValue: the value's bytes exactly as stored (strings as UTF-16LE with their NUL)
  int line = 0;       // the line of the parsed text the operation came from; 0 when built in code

  static RegOperation openKey(std::string key);
  static RegOperation deleteKey(std::string key);
  static RegOperation setValue(std::string key, std::string name, uint32_t type, std::string data);
  static RegOperation deleteValue(std::string key, std::string name);

  // Everything but the line.
  bool sameAs(const RegOperation& other) const {
    return kind == other.kind && key == other.key && name == other.name && type == other.type && data == other.data;
  }
};

struct RegScript {
  std::vector<RegOperation> operations;  // in file order
};

// Parses a whole .reg file. Accepted encodings: UTF-16LE with its byte-order mark (what the editor
// exports), UTF-8 with or without a mark, and otherwise the ANSI code page, taken to be Windows-1251.
// The first line is "Windows Registry Editor Version 5.00" or "REGEDIT4"; lines end in CRLF, LF or CR;
// blank lines and lines starting with ";" are skipped; hex data continues onto the next line after a
// trailing "\". Anything else is an error whose message names the line; nothing is half-parsed.
Result<RegScript> parseRegText(std::string_view bytes);

// The .reg file for `script` as the registry editor exports it: UTF-16LE with the byte-order mark,
// the version 5.00 header, CRLF line ends, a blank line before every key line and one at the end.
// An error only for names a .reg file cannot hold (line breaks or NULs, a key name starting with "-").
Result<std::string> writeRegText(const RegScript& script);

// The text of a .reg file as UTF-8, without its byte-order mark, decoded as parseRegText decodes it.
Result<std::string> decodeRegFileText(std::string_view bytes);
// UTF-8 text as the bytes of a .reg file: the UTF-16LE byte-order mark and the text in UTF-16LE.
// Invalid UTF-8 bytes become U+FFFD.
std::string encodeRegFileText(std::string_view utf8);

// UTF-16LE bytes (string data as the registry stores it, NULs included) as UTF-8; none for an odd number of
// bytes or an unpaired surrogate.
std::optional<std::string> utf16leToUtf8(std::string_view bytes);
// The value line `linePrefix` (the name, "=" and the "hex(N):" tag) followed by `data` as the registry editor
// writes hex data: comma-separated byte pairs, wrapped with ",\" CRLF and two spaces once a line is full.
// No line end after the last byte.
std::string regHexValueLines(std::string_view linePrefix, std::string_view data);

// The last part of a key name: what follows its last "\". Key names separate their parts with "\" alone; a "/"
// belongs to the part.
std::string_view lastKeyPart(std::string_view key);

// REG_SZ / REG_EXPAND_SZ data for UTF-8 text: UTF-16LE with the terminating NUL.
std::string regStringData(std::string_view utf8);
// REG_MULTI_SZ data: each string with its NUL, and one more NUL at the end.
std::string regMultiStringData(const std::vector<std::string>& strings);

}  // namespace ferrywise::regtext

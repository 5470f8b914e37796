/*
 * Checks the reading and writing of Windows registry export text in both directions. Some tests
 * hand RegOperation lists to writeRegText and compare the file with text spelled out here; others
 * hand file text to parseRegText and compare the operations that come back. The tables for value
 * forms and for hex wrapping do both with the same literal text, so writer and parser are each
 * held to that text and not merely to each other. The helpers at the top build bytes and whole
 * files, and turn a failed result into an empty one after recording the failure.
 */
#include "regtext/reg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrywise::regtext {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n";
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\Vendor";

// Takes int because a constant such as 0xff in a braced list of char is a narrowing error where
// char is signed. The cast keeps the low eight bits.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// 0, 1, 2, ... as bytes.
std::string counting(size_t n) {
  std::string out;
  // The mask starts the sequence over at 00 after 256 bytes. The wrapping cases ask for at most
  // 48, so there each byte equals its own index and 14 is the 21st byte.
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(i & 0xFF);
  return out;
}

// The check is non-fatal because a function that returns a value cannot use the ASSERT macros. On
// failure the error text is recorded and the empty string lets the caller's comparison run without
// touching a missing result.
std::string textOf(const std::string& regFile) {
  auto text = decodeRegFileText(regFile);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : "";
}

// The file the writer makes for one value of kKey.
std::string writtenValue(const RegOperation& value) {
  // The key is opened first, so the value falls under a section that is already open and the
  // output has exactly one key line, as fileWithValueLines expects.
  auto file = writeRegText(RegScript{{RegOperation::openKey(kKey), value}});
  EXPECT_TRUE(file) << file.error().message();
  return file ? textOf(*file) : "";
}

// The lines passed in must bring their own line ends. The CRLF added last is the blank line that
// the writer leaves at the end of a file.
std::string fileWithValueLines(const std::string& lines) {
  return std::string(kHeader) + "\r\n[" + kKey + "]\r\n" + lines + "\r\n";
}

// A failed parse is recorded here and gives a script with no operations, so a comparison with a
// non-empty expectation then fails on the count.
RegScript parsed(std::string_view file) {
  auto script = parseRegText(file);
  EXPECT_TRUE(script) << script.error().message();
  return script ? *script : RegScript{};
}

void expectSameOperations(const RegScript& actual, const RegScript& expected) {
  // The loop indexes both lists by the expected size, so a shorter actual list must stop here. The
  // ASSERT leaves only this helper; the calling test carries on, and must check sizes itself
  // before it indexes a script.
  ASSERT_EQ(actual.operations.size(), expected.operations.size());
  for (size_t i = 0; i < expected.operations.size(); ++i) {
    const auto& a = actual.operations[i];
    const auto& e = expected.operations[i];
    EXPECT_TRUE(a.sameAs(e)) << "operation " << i << ": key [" << a.key << "] name [" << a.name << "] type "
                             << a.type << " data size " << a.data.size() << ", expected key [" << e.key
                             << "] name [" << e.name << "] type " << e.type << " data size " << e.data.size();
  }
}

// Each kind of value has one text form; writing it and reading that text back gives the same bytes.
TEST(RegText, EachValueHasTheEditorsTextFormAndReadsBack) {
  // The line field holds the text of the value without its line end, which the loop adds.
  struct Case {
    const char* what;
    RegOperation value;
    std::string line;
  };
  // A short form is expected only when it can carry the data exactly. The dword bytes ab 12 00 00
  // are little-endian and give 000012ab, while three bytes of the same type fall back to hex(4).
  // The number in the parentheses is the type in hexadecimal, so a qword is hex(b) and type
  // 0x100000 is hex(100000). String data is UTF-16LE: "a" and "b" as a multi string are 61,00 and
  // 62,00, each followed by a two-byte NUL, and then one more NUL that ends the list.
  const std::vector<Case> cases = {
      {"string with backslashes and quotes",
       RegOperation::setValue(kKey, "Path", kRegSz, regStringData("C:\\Users\\\"Anna\"")),
       "\"Path\"=\"C:\\\\Users\\\\\\\"Anna\\\"\""},
      {"default value", RegOperation::setValue(kKey, "", kRegSz, regStringData("x")), "@=\"x\""},
      {"name needing escapes", RegOperation::setValue(kKey, "a\"b\\c", kRegSz, regStringData("")),
       "\"a\\\"b\\\\c\"=\"\""},
      {"a value named @", RegOperation::setValue(kKey, "@", kRegSz, regStringData("v")), "\"@\"=\"v\""},
      {"Cyrillic", RegOperation::setValue(kKey, "Имя", kRegSz, regStringData("Значение ☃")),
       "\"Имя\"=\"Значение ☃\""},
      {"dword", RegOperation::setValue(kKey, "Count", kRegDword, bytes({0xab, 0x12, 0, 0})), "\"Count\"=dword:000012ab"},
      {"binary", RegOperation::setValue(kKey, "Bin", kRegBinary, bytes({1, 0xab, 0xff})), "\"Bin\"=hex:01,ab,ff"},
      {"empty binary", RegOperation::setValue(kKey, "Empty", kRegBinary, ""), "\"Empty\"=hex:"},
      {"expand string", RegOperation::setValue(kKey, "Dir", kRegExpandSz, regStringData("%A%")),
       "\"Dir\"=hex(2):25,00,41,00,25,00,00,00"},
      {"multi string", RegOperation::setValue(kKey, "List", kRegMultiSz, regMultiStringData({"a", "b"})),
       "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
      {"qword", RegOperation::setValue(kKey, "Big", kRegQword, bytes({1, 2, 3, 4, 5, 6, 7, 8})),
       "\"Big\"=hex(b):01,02,03,04,05,06,07,08"},
      {"none", RegOperation::setValue(kKey, "Nothing", kRegNone, bytes({0})), "\"Nothing\"=hex(0):00"},
      {"big-endian dword", RegOperation::setValue(kKey, "BE", 5, bytes({0, 0, 0, 1})), "\"BE\"=hex(5):00,00,00,01"},
      {"resource list", RegOperation::setValue(kKey, "Res", 8, bytes({0x10})), "\"Res\"=hex(8):10"},
      {"a type beyond the named ones", RegOperation::setValue(kKey, "Odd", 0x100000, bytes({7})),
       "\"Odd\"=hex(100000):07"},
      // A quoted string always reads back with one terminating NUL; data that is not exactly that stays hex.
      {"string without its NUL", RegOperation::setValue(kKey, "S", kRegSz, bytes({0x61, 0})), "\"S\"=hex(1):61,00"},
      {"string with a NUL inside", RegOperation::setValue(kKey, "S", kRegSz, bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})),
       "\"S\"=hex(1):61,00,00,00,62,00,00,00"},
      {"string with a line break", RegOperation::setValue(kKey, "S", kRegSz, regStringData("a\r\nb")),
       "\"S\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
      {"empty string data", RegOperation::setValue(kKey, "S", kRegSz, ""), "\"S\"=hex(1):"},
      {"odd-length string data", RegOperation::setValue(kKey, "S", kRegSz, bytes({0x61, 0, 0})), "\"S\"=hex(1):61,00,00"},
      {"unpaired surrogate", RegOperation::setValue(kKey, "S", kRegSz, bytes({0x00, 0xd8, 0, 0})),
       "\"S\"=hex(1):00,d8,00,00"},
      {"dword of the wrong size", RegOperation::setValue(kKey, "D", kRegDword, bytes({1, 2, 3})), "\"D\"=hex(4):01,02,03"},
      {"deleted value", RegOperation::deleteValue(kKey, "Gone"), "\"Gone\"=-"},
      {"deleted default value", RegOperation::deleteValue(kKey, ""), "@=-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = fileWithValueLines(c.line + "\r\n");
    EXPECT_EQ(writtenValue(c.value), expected);
    // The parser is given the expected literal, not the writer's output. A mistake made the same
    // way by both sides therefore cannot cancel out.
    expectSameOperations(parsed(encodeRegFileText(expected)), RegScript{{RegOperation::openKey(kKey), c.value}});
  }
}

TEST(RegText, AFileIsLaidOutAsTheEditorExportsIt) {
  // The order of the operations decides the sections. After the deletion of C no section for D is
  // open, so its value has to bring the line [HKEY_CURRENT_USER\D] with it although no openKey for
  // D is in the script.
  RegScript script{{
      RegOperation::openKey("HKEY_CURRENT_USER\\A"),
      RegOperation::setValue("HKEY_CURRENT_USER\\A", "v", kRegSz, regStringData("1")),
      RegOperation::openKey("HKEY_CURRENT_USER\\A\\B"),
      RegOperation::deleteKey("HKEY_CURRENT_USER\\C"),
      // A value of a key whose section is not open gets its key line.
      RegOperation::setValue("HKEY_CURRENT_USER\\D", "w", kRegDword, bytes({1, 0, 0, 0})),
  }};
  auto file = writeRegText(script);
  ASSERT_TRUE(file) << file.error().message();
  const std::string expected =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=\"1\"\r\n"
      "\r\n[HKEY_CURRENT_USER\\A\\B]\r\n"
      "\r\n[-HKEY_CURRENT_USER\\C]\r\n"
      "\r\n[HKEY_CURRENT_USER\\D]\r\n\"w\"=dword:00000001\r\n"
      "\r\n";
  EXPECT_EQ(*file, encodeRegFileText(expected));
  // The comparison above runs both sides through the same encoding, so it cannot show which
  // encoding that is. These four bytes pin it down: the mark FF FE, then W with its low byte
  // first.
  EXPECT_EQ(file->substr(0, 4), bytes({0xff, 0xfe, 'W', 0}));
}

TEST(RegText, NamesAFileCannotHoldAreRefused) {
  // Names have no hex form to fall back on, unlike string data with a line break or a NUL, so the
  // write as a whole must fail. A line break would split the line, an empty key would give [], and
  // a leading minus would make [-HKEY_CURRENT_USER\x], which reads back as the deletion of a key.
  // The NUL case passes the length 3 because a plain literal would end at "a".
  for (const auto& script : std::vector<RegScript>{
           {{RegOperation::openKey("HKEY_CURRENT_USER\\a\nb")}},
           {{RegOperation::openKey("")}},
           {{RegOperation::openKey("-HKEY_CURRENT_USER\\x")}},
           {{RegOperation::setValue("HKEY_CURRENT_USER\\x", std::string("a\0b", 3), kRegSz, regStringData(""))}},
           {{RegOperation::deleteValue("HKEY_CURRENT_USER\\x", "line\rbreak")}},
       }) {
    EXPECT_FALSE(writeRegText(script));
  }
}

// Hex lines break after the comma that brings the line to 77 columns or more, counting the value's name
// (in UTF-16 units, as the editor counts) and the type tag; continuation lines are indented by two spaces
// and so hold 25 bytes.
TEST(RegText, LongHexDataIsWrappedAsTheEditorWrapsIt) {
  // The size field says how many counting bytes the value holds, and text is the full expected
  // output with its line ends, since one value can cover several lines.
  struct Case {
    const char* what;
    std::string name;
    uint32_t type;
    size_t size;
    std::string text;
  };
  // With its quotes and =hex: this name takes 87 columns, beyond the limit before any data is
  // written. The first byte still follows it, and the break comes after that byte's comma.
  const std::string longName(80, 'n');
  // Each byte with its comma takes 3 columns. "Settings"=hex: is 15 wide, so 20 bytes reach 75 and
  // the 21st reaches 78, which breaks the line; with exactly 21 bytes there is no comma after the
  // last one and so no break. "Path"=hex(2): is 14 wide and reaches 77 at byte 21, where a plain
  // hex: tag would leave room for 22. The Cyrillic name counts as 9 and breaks after 21 bytes;
  // counted as 18 UTF-8 bytes it would break after 18.
  const std::vector<Case> cases = {
      {"21 bytes fill the first line after \"Settings\"=hex: exactly, with no break", "Settings", kRegBinary, 21,
       "\"Settings\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14\r\n"},
      {"the 22nd byte goes on a line of its own", "Settings", kRegBinary, 22,
       "\"Settings\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
       "  15\r\n"},
      {"continuation lines hold 25 bytes", "Settings", kRegBinary, 48,
       "\"Settings\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
       "  15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,\\\r\n"
       "  2e,2f\r\n"},
      {"the default value's first line holds 24", "", kRegBinary, 26,
       "@=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
       "  18,19\r\n"},
      {"a longer tag leaves less room", "Path", 2, 24,
       "\"Path\"=hex(2):00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
       "  15,16,17\r\n"},
      {"Cyrillic names count characters, not bytes", "Параметры", kRegBinary, 22,
       "\"Параметры\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
       "  15\r\n"},
      {"a name past the limit still gets one byte on its line", longName, kRegBinary, 3,
       "\"" + longName + "\"=hex:00,\\\r\n  01,02\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegOperation value = RegOperation::setValue(kKey, c.name, c.type, counting(c.size));
    EXPECT_EQ(writtenValue(value), fileWithValueLines(c.text));
    expectSameOperations(parsed(encodeRegFileText(fileWithValueLines(c.text))),
                         RegScript{{RegOperation::openKey(kKey), value}});
  }
}

// The same content in every encoding, header and line end the parser accepts.
TEST(RegText, EncodingsHeadersAndLineEndsAllReadTheSame) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Тест";
  const RegScript expected{{
      RegOperation::openKey(key),
      RegOperation::setValue(key, "Имя", kRegSz, regStringData("Значение")),
      RegOperation::setValue(key, "n", kRegDword, bytes({5, 0, 0, 0})),
  }};
  // Header and line end come in separately because kHeader has a fixed CRLF. The doubled line end
  // leaves a blank line before the key, whichever line end is in use.
  auto body = [&](const char* header, const char* eol) {
    return std::string(header) + eol + eol + "[" + key + "]" + eol + "\"Имя\"=\"Значение\"" + eol +
           "\"n\"=dword:00000005" + eol;
  };
  // "Тест", "Имя", "Значение" in Windows-1251.
  const std::string ansi = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\\xD2\xE5\xF1\xF2]\r\n"
                           "\"\xC8\xEC\xFF\"=\"\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5\"\r\n\"n\"=dword:00000005\r\n";
  // The header alone does not settle the encoding: under REGEDIT4 the body may be UTF-8 or
  // Windows-1251, and both must give the same names. Other liberties covered here are blanks after
  // the header and around the equals sign, a last line without a line end, and DWORD:5, where the
  // keyword is in capitals and one digit stands for 00000005.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"UTF-16LE with BOM, CRLF", encodeRegFileText(body("Windows Registry Editor Version 5.00", "\r\n"))},
      {"UTF-8 with BOM, LF", "\xEF\xBB\xBF" + body("Windows Registry Editor Version 5.00", "\n")},
      {"UTF-8 without BOM, CR", body("Windows Registry Editor Version 5.00", "\r")},
      {"REGEDIT4 in UTF-8", body("REGEDIT4", "\r\n")},
      {"REGEDIT4 in Windows-1251", ansi},
      {"line ends mixed", "Windows Registry Editor Version 5.00\n\r\n[" + key + "]\r\"Имя\"=\"Значение\"\n\r" +
                              "\"n\"=dword:00000005"},
      {"comments, blanks, indentation, trailing blanks",
       "Windows Registry Editor Version 5.00  \r\n; a comment\r\n\r\n  [" + key + "]  \r\n\t; another\r\n" +
           "  \"Имя\" = \"Значение\"\t\r\n\"n\"=DWORD:5\r\n\r\n\r\n"},
  };
  for (const auto& [what, file] : files) {
    SCOPED_TRACE(what);
    expectSameOperations(parsed(file), expected);
  }
}

TEST(RegText, ParsesDeletionsContinuationsAndOddNames) {
  // The key name holds brackets of its own, so the section must end at the last bracket of the
  // line and not at the first. In the hex data a blank before a byte and a single digit are
  // allowed: "0A,Ff, 1" gives 0a ff 01. In the path, \t keeps its backslash and the doubled one
  // shrinks to one, giving C:\temp\x.
  const std::string file = std::string(kHeader) +
                           "\r\n"
                           "[-HKEY_CURRENT_USER\\Old]\r\n"
                           "\r\n"
                           "[HKEY_CURRENT_USER\\Key [with] brackets]\r\n"
                           "\"gone\"=-\r\n"
                           "@=-\r\n"
                           "\"long\"=hex(2):41,00,\\\r\n"
                           "    42,00,\\\r\n"
                           "\t00,00\r\n"
                           "\"upper\"=HEX:0A,Ff, 1\r\n"
                           // A backslash before anything but a quote or a backslash stands for itself.
                           "\"path\"=\"C:\\temp\\\\x\"\r\n"
                           "[HKEY_CURRENT_USER\\🌍]\r\n"
                           "@=\"\"\r\n";
  const std::string odd = "HKEY_CURRENT_USER\\Key [with] brackets";
  expectSameOperations(parsed(file), RegScript{{
                                         RegOperation::deleteKey("HKEY_CURRENT_USER\\Old"),
                                         RegOperation::openKey(odd),
                                         RegOperation::deleteValue(odd, "gone"),
                                         RegOperation::deleteValue(odd, ""),
                                         RegOperation::setValue(odd, "long", kRegExpandSz, regStringData("AB")),
                                         RegOperation::setValue(odd, "upper", kRegBinary, bytes({0x0a, 0xff, 0x01})),
                                         RegOperation::setValue(odd, "path", kRegSz, regStringData("C:\\temp\\x")),
                                         RegOperation::openKey("HKEY_CURRENT_USER\\🌍"),
                                         RegOperation::setValue("HKEY_CURRENT_USER\\🌍", "", kRegSz, regStringData("")),
                                     }});
  auto script = parsed(file);
  // Guards the indexing below, since a mismatch found inside expectSameOperations does not end
  // this test.
  ASSERT_EQ(script.operations.size(), 9u);
  EXPECT_EQ(script.operations[4].line, 8) << "an operation is placed at the line it starts on";
  EXPECT_EQ(script.operations[5].line, 11);
}

TEST(RegText, OldFormatExpandAndMultiStringsAreAnsi) {
  // "Путь" in Windows-1251 as hex(2), as the old format stores it.
  const std::string file = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X]\r\n\"p\"=hex(2):cf,f3,f2,fc,00\r\n";
  // The stored data must be UTF-16 whatever the file's format. The five Windows-1251 bytes cf f3
  // f2 fc 00 become ten: two for each of the four letters and two for the NUL. Under the 5.00
  // header hex(2) bytes are taken as UTF-16 already, as the value "long" in the test before shows.
  expectSameOperations(parsed(file), RegScript{{RegOperation::openKey("HKEY_CURRENT_USER\\X"),
                                                RegOperation::setValue("HKEY_CURRENT_USER\\X", "p", kRegExpandSz,
                                                                       regStringData("Путь"))}});
}

// Every bad file fails as a whole, with a message that says what is wrong and, where it can, on which line.
TEST(RegText, BadFilesFailWithAMessageNamingTheLine) {
  auto utf16 = [](const std::string& text) { return encodeRegFileText(text); };
  const std::string head = std::string(kHeader) + "\r\n[HKEY_CURRENT_USER\\X]\r\n";  // value lines start at 4
  // The message field is a fragment that must occur in the error text, with the line number at its
  // front where one is expected.
  struct Case {
    const char* what;
    std::string file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "это не файл .reg"},
      {"plain text", "hello world\r\n", "это не файл .reg"},
      {"a hive, not a .reg", std::string("regf\x01\0\0\0", 8) + std::string(100, '\0'), "это не файл .reg"},
      {"binary noise", bytes({0x00, 0x9c, 0xff, 0x13, 0x80, 0x00}), "это не файл .reg"},
      {"UTF-16LE without its BOM", utf16(kHeader).substr(2), "это не файл .reg"},
      {"UTF-16BE", bytes({0xfe, 0xff, 0, 'W'}), "UTF-16BE"},
      {"header not on the first line", "\r\n" + std::string(kHeader), "это не файл .reg"},
      {"truncated inside a UTF-16 character", utf16(head + "\"a\"=\"b\"\r\n").substr(0, 101), "нечетное число байтов"},
      {"truncated inside hex data", head + "\"a\"=hex:01,02,\\\r\n", "строка 4: файл обрывается посреди шестнадцатеричных"},
      {"truncated inside a key line", std::string(kHeader) + "\r\n[HKEY_CURRENT_USER\\Sof", "строка 3: нет закрывающей скобки"},
      {"truncated inside a string", utf16(head + "\"a\"=\"unfinished"), "строка 4: нет закрывающей кавычки в строковом"},
      {"truncated inside a name", head + "\"a", "строка 4: нет закрывающей кавычки в имени"},
      {"an empty hex byte", utf16(head + "\"a\"=hex:06,61,72,2e,22,,61\r\n"), "строка 4: пустой байт"},
      {"a trailing comma", head + "\"a\"=hex:01,\r\n", "строка 4: пустой байт"},
      {"an empty byte after a continuation", head + "\"a\"=hex:01,\\\r\n  ,02\r\n", "строка 4: пустой байт"},
      {"a three-digit byte", head + "\"a\"=hex:01,123\r\n", "строка 4: неверный байт \"123\""},
      {"a byte that is not hex", head + "\"a\"=hex:0g\r\n", "строка 4: неверный байт \"0g\""},
      {"a bad type number", head + "\"a\"=hex(zz):00\r\n", "строка 4: неверный тип данных"},
      {"hex without its colon", head + "\"a\"=hex 00\r\n", "строка 4: неверный тип данных"},
      {"unescaped quotes in a string", utf16(head + "\"a\"=\"say \"hi\"\"\r\n"), "строка 4: лишний текст после закрывающей кавычки"},
      {"a NUL in the text", utf16(head + std::string("\"a\"=\"x\0y\"\r\n", 11)), "строка 4: символ NUL"},
      {"an unpaired surrogate in a key", encodeRegFileText(std::string(kHeader) + "\r\n[HKEY_CURRENT_USER\\") +
                                             bytes({0x00, 0xd8, ']', 0, '\r', 0, '\n', 0}),
       "строка 3: недопустимая последовательность UTF-16"},
      {"invalid UTF-8 after a UTF-8 BOM", "\xEF\xBB\xBF" + head + "\"a\"=\"\xC3\"\r\n", "строка 4: недопустимая последовательность UTF-8"},
      {"a value before any key", std::string(kHeader) + "\"a\"=\"b\"\r\n", "строка 2: значение стоит до первого раздела"},
      {"a value in a deleted key", std::string(kHeader) + "[-HKEY_CURRENT_USER\\X]\r\n\"a\"=\"b\"\r\n",
       "строка 3: значение стоит в удаляемом разделе"},
      {"no equals sign", head + "\"a\" \"b\"\r\n", "строка 4: после имени значения нет знака"},
      {"dword too long", head + "\"a\"=dword:123456789\r\n", "строка 4: неверное значение dword"},
      {"dword empty", head + "\"a\"=dword:\r\n", "строка 4: неверное значение dword"},
      {"dword not hex", head + "\"a\"=dword:xyz\r\n", "строка 4: неверное значение dword"},
      {"unknown data", head + "\"a\"=12\r\n", "строка 4: неизвестный вид данных"},
      {"an empty key", std::string(kHeader) + "[]\r\n", "строка 2: пустое имя раздела"},
      {"an empty deleted key", std::string(kHeader) + "[-]\r\n", "строка 2: пустое имя раздела"},
      {"an empty key element", std::string(kHeader) + "[HKEY_CURRENT_USER\\\\X]\r\n", "строка 2: пустой элемент"},
      {"a trailing backslash", std::string(kHeader) + "[HKEY_CURRENT_USER\\X\\]\r\n", "строка 2: пустой элемент"},
      {"text after a key", std::string(kHeader) + "[HKEY_CURRENT_USER\\X] junk\r\n", "строка 2: лишний текст после \"]\""},
      {"a stray line", head + "\r\nhello\r\n", "строка 5: строка не является"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = parseRegText(c.file);
    // Must be fatal, because the next line reads the error, which a successful parse does not
    // have. It also ends the test, so cases after the first file wrongly accepted are not run.
    ASSERT_FALSE(script);
    EXPECT_NE(script.error().message().find(c.message), std::string::npos) << script.error().message();
  }
}

// Decoding drops the byte order mark and leaves the header line as it was, so REGEDIT4 text comes
// back as UTF-8 under its old header. The emoji lies outside the 16-bit range and checks that a
// surrogate pair survives the round trip.
TEST(RegText, FileTextDecodesAndEncodesForRewriting) {
  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\FerrywiseTemp\\Ключ 🌍]\r\n";
  const std::string file = encodeRegFileText(text);
  EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(textOf(file), text);
  EXPECT_EQ(textOf("\xEF\xBB\xBF" + text), text);
  EXPECT_EQ(textOf(text), text);
  EXPECT_EQ(textOf("REGEDIT4\r\n[HKEY_CURRENT_USER\\\xCA\xEB\xFE\xF7]\r\n"), "REGEDIT4\r\n[HKEY_CURRENT_USER\\Ключ]\r\n");
  // Empty text still gets its mark, and the two bytes decode back to nothing without an error.
  // Decoding is thus more lenient than parseRegText, which refuses an empty file.
  EXPECT_EQ(encodeRegFileText(""), "\xFF\xFE");
  EXPECT_EQ(textOf(encodeRegFileText("")), "");
}

}  // namespace
}  // namespace ferrywise::regtext

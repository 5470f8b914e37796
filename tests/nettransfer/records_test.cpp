/*
 * Pins down the JSON form of the LAN records, so that a change to a key, its order or its type
 * shows up as a failing test. Valid records go through expectWireForm, which encodes, compares the
 * text and decodes it again. Separate cases feed decodeRecord text the encoder would not write:
 * unknown, missing or null keys, then broken JSON and wrong types, where errorOf turns the result
 * into a message to search. The tests share no state and need no network.
 */
#include <gtest/gtest.h>

#include <string>

#include "nettransfer/records.h"

namespace ferrywise::nettransfer {
namespace {

// The record's text is exactly `wire`, and reading `wire` gives the record back.
template <class Record>
void expectWireForm(const Record& record, const std::string& wire) {
  // Compared as plain text, not as parsed JSON, so a reordered key, an added space or a different
  // escape fails here even though the JSON would mean the same.
  EXPECT_EQ(encodeRecord(record), wire);
  auto back = decodeRecord<Record>(wire);
  // ASSERT leaves only this helper, before *back is read without a value; the calling test goes on
  // with its next record.
  ASSERT_TRUE(back) << wire << ": " << back.error().message();
  EXPECT_TRUE(*back == record) << wire;
}

TEST(LanRecords, ControlRecordsHaveTheirKeysInOrderAndReadBack) {
  expectWireForm(HandshakeReq{"", "", "", kProtocolVersion, "BKVvqAfK"},
                 R"({"pin":"","clientName":"","clientUser":"","version":2,"pakeA":"BKVvqAfK"})");
  expectWireForm(HandshakePake{"BAZVfkgr", "06E/Ag=="}, R"({"pakeB":"BAZVfkgr","confirmB":"06E/Ag=="})");
  expectWireForm(HandshakeConfirm{"WK1KqA==", "ПК-Анны", "C:\\Users\\Анна"},
                 R"({"confirmA":"WK1KqA==","clientName":"ПК-Анны","clientUser":"C:\\Users\\Анна"})");
  expectWireForm(HandshakeResp{true, kHandshakeAccepted, "C:\\Users\\Boris"},
                 R"({"success":true,"message":"Авторизован","serverUser":"C:\\Users\\Boris"})");
  expectWireForm(HandshakeResp{false, kHandshakeWrongPin, ""},
                 R"({"success":false,"message":"Неверный PIN-код","serverUser":""})");
  expectWireForm(FileReqPayload{"AbsPath:D:\\Игры\\\"сейвы\""}, R"({"relPath":"AbsPath:D:\\Игры\\\"сейвы\""})");
  expectWireForm(ScanStatusResp{kScanScanning}, R"({"status":"scanning"})");
  expectWireForm(DiscoveryMessage{kDiscoveryRequestMagic, "", 0, kDiscoveryVersion},
                 R"({"magic":"FERRYWISE_DISCOVERY","hostname":"","serverPort":0,"version":2})");
  expectWireForm(DiscoveryMessage{kDiscoveryResponseMagic, "SENDER", 8990, kDiscoveryVersion},
                 R"({"magic":"FERRYWISE_RESPONSE","hostname":"SENDER","serverPort":8990,"version":2})");
  expectWireForm(DiscoveredServer{"192.168.1.10", "ПК-Бориса", 8990},
                 R"({"ip":"192.168.1.10","hostname":"ПК-Бориса","port":8990})");
}

TEST(LanRecords, ManifestWritesNullFilesWhenEmptyLeavesOutAMissingScanAndCarriesAScanVerbatim) {
  // An empty TargetSystem drops its key altogether, while an empty file list keeps its key with
  // null, not [].
  expectWireForm(ManifestResp{"C:\\Users\\Анна", {}, 0, ""},
                 R"({"sourceUser":"C:\\Users\\Анна","files":null,"totalBytes":0})");

  ManifestResp full;
  full.SourceUser = "C:\\Users\\Анна";
  // The size is above what 32 bits hold, so a narrowing anywhere on the way out or back would
  // show. The second row sets no time, and its modTime is still written, as an empty string.
  full.Files = {{"Documents\\a.txt", "Documents", "C:\\Users\\Анна\\Documents\\a.txt", 5'000'000'000, false,
                 "2024-05-01T09:30:00.1234567Z"},
                {"Registry:Software\\Vendor", "Registry:Software\\Vendor", "", 0, false}};
  full.TotalBytes = 5'000'000'000;
  // Key order of the embedded scan is its own, not sorted.
  full.TargetSystem = R"({"rootPath":"C:\\","userProfiles":[{"username":"Анна","items":null}],"a":1.5})";
  expectWireForm(full, R"({"sourceUser":"C:\\Users\\Анна","files":[)"
                       R"({"relPath":"Documents\\a.txt","originalKey":"Documents",)"
                       R"("absPath":"C:\\Users\\Анна\\Documents\\a.txt","size":5000000000,"isDir":false,)"
                       R"("modTime":"2024-05-01T09:30:00.1234567Z"},)"
                       R"({"relPath":"Registry:Software\\Vendor","originalKey":"Registry:Software\\Vendor",)"
                       R"("absPath":"","size":0,"isDir":false,"modTime":""}],"totalBytes":5000000000,)"
                       R"("targetSystem":{"rootPath":"C:\\","userProfiles":[{"username":"Анна","items":null}],)"
                       R"("a":1.5}})");
}

TEST(LanRecords, ReadingIgnoresUnknownKeysAndTakesMissingOrNullKeysAsEmpty) {
  // The total stays 7 although there are no files: reading takes the number as given and does not
  // add up rows.
  auto manifest = decodeRecord<ManifestResp>(
      R"({"files":null,"extra":{"x":[1,2]},"sourceUser":null,"totalBytes":7,"targetSystem":null})");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(*manifest, (ManifestResp{"", {}, 7, ""}));

  // An empty object still counts as a row, with its fields at their defaults, so the row count
  // matches the array.
  auto rows = decodeRecord<ManifestResp>(R"({"files":[{"relPath":"Music","future":true},{}]})");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->Files.size(), 2u);
  EXPECT_EQ(rows->Files[0], (FileItemMetaData{"Music", "", "", 0, false}));
  EXPECT_EQ(rows->Files[1], FileItemMetaData{});

  auto handshake = decodeRecord<HandshakeReq>(R"({"PIN":"111111","pin":"222222"})");
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->PIN, "222222") << "keys match by their exact name";

  // A missing version reads as 0, not as kDiscoveryVersion.
  auto discovery = decodeRecord<DiscoveryMessage>(R"({"magic":"FERRYWISE_RESPONSE","serverPort":8990})");
  ASSERT_TRUE(discovery);
  EXPECT_EQ(*discovery, (DiscoveryMessage{kDiscoveryResponseMagic, "", 8990, 0}));
}

// Gives each record type the same plain function signature, so one table can mix them. No value
// means the text decoded, which the caller treats as a failure.
template <class Record>
std::optional<std::string> errorOf(std::string_view text) {
  auto decoded = decodeRecord<Record>(text);
  if (decoded) return std::nullopt;
  return decoded.error().message();
}

TEST(LanRecords, GarbageAndValuesOfTheWrongTypeAreErrorsNamingTheKey) {
  struct Case {
    std::optional<std::string> (*decode)(std::string_view);
    std::string text;
    const char* mentions;
  };
  // The brackets balance, so this is well-formed JSON and only its depth can be refused.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // The numbers sit just past the limits: 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits,
  // and 9223372036854775808 is 2^63, one more than int64_t holds. In the two-row lists the first
  // row is acceptable, even with a null isDir and a size of -5, so the error has to come from the
  // second.
  const Case cases[] = {
      {errorOf<HandshakeReq>, "", "JSON"},
      {errorOf<HandshakeReq>, R"({"pin":"1234)", "JSON"},
      {errorOf<HandshakeReq>, "\xFF\xFE{}", "JSON"},
      {errorOf<HandshakeReq>, R"(["pin"])", "объект"},
      {errorOf<HandshakeReq>, "null", "объект"},
      {errorOf<HandshakeReq>, R"({"pin":123456})", "pin"},
      {errorOf<HandshakeReq>, R"({"version":"2"})", "version"},
      {errorOf<HandshakeReq>, R"({"pakeA":4})", "pakeA"},
      {errorOf<HandshakePake>, R"({"pakeB":null,"confirmB":true})", "confirmB"},
      {errorOf<HandshakeConfirm>, R"({"confirmA":["x"]})", "confirmA"},
      {errorOf<HandshakeResp>, R"({"success":"true"})", "success"},
      {errorOf<HandshakeResp>, R"({"success":1})", "success"},
      {errorOf<FileReqPayload>, R"({"relPath":["Documents"]})", "relPath"},
      {errorOf<ScanStatusResp>, R"({"status":{}})", "status"},
      {errorOf<DiscoveryMessage>, R"({"serverPort":"8990"})", "serverPort"},
      {errorOf<DiscoveryMessage>, R"({"serverPort":8990.5})", "serverPort"},
      {errorOf<DiscoveryMessage>, R"({"version":4294967297})", "version"},
      {errorOf<ManifestResp>, R"({"totalBytes":9223372036854775808})", "totalBytes"},
      {errorOf<ManifestResp>, R"({"totalBytes":-1e3})", "totalBytes"},
      {errorOf<ManifestResp>, R"({"files":{}})", "files"},
      {errorOf<ManifestResp>, R"({"files":["Documents"]})", "files"},
      {errorOf<ManifestResp>, R"({"files":[{"relPath":"a"},{"size":"10"}]})", "size"},
      {errorOf<ManifestResp>, R"({"files":[{"isDir":null,"size":-5},{"isDir":0}]})", "isDir"},
      {errorOf<ManifestResp>, R"({"targetSystem":)" + deep + "}", "вложенность"},
  };
  for (const auto& c : cases) {
    auto error = c.decode(c.text);
    ASSERT_TRUE(error) << c.text;
    // Only the key or a telling word is looked for, so the rest of a message can be reworded
    // freely.
    EXPECT_NE(error->find(c.mentions), std::string::npos) << c.text << " -> " << *error;
  }
}

}  // namespace
}  // namespace ferrywise::nettransfer

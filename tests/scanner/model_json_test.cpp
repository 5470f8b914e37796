/*
 * Pins the JSON text of the scan model by building small trees in memory and comparing the dumped
 * string character by character. Key order, left-out keys and null are therefore part of what is
 * checked, and renaming or moving a key breaks the tests.
 */
#include "scanner/model.h"

#include <gtest/gtest.h>

namespace ferrywise::scanner {
namespace {

// Emptiness is written in two ways: a leaf leaves out "children" altogether, while a profile
// without items writes "items":null. A reader of this JSON has to accept both.
TEST(ScanModelJson, KeysInOrderLeafWithoutChildrenEmptyProfileWithNullItems) {
  // Values go by position; the last two are the children and the note, both empty here.
  TreeItem leaf{"Documents\\A", "A", "Documents\\A", "folder", 1536, "1.5 KB", true, {}, ""};
  TreeItem parent{"Documents", "Документы", "Documents", "folder", 1536, "1.5 KB", true, {leaf}, ""};
  TargetSystem system{"D:\\Windows.old\\",
                      {UserProfile{"Bob", "D:\\Windows.old\\Users\\Bob", false, true, {parent}},
                       UserProfile{"Empty", "D:\\Windows.old\\Users\\Empty", false, false, {}}}};

  // Adjacent raw literals join into one string, and the doubled backslashes in them are JSON's own
  // escapes.
  EXPECT_EQ(Json(system).dump(),
            R"({"rootPath":"D:\\Windows.old\\","profiles":[)"
            R"({"username":"Bob","path":"D:\\Windows.old\\Users\\Bob","isLive":false,"hasHive":true,"items":[)"
            R"({"id":"Documents","name":"Документы","relPath":"Documents","category":"folder","size":1536,)"
            R"("formattedSize":"1.5 KB","isSelected":true,"children":[)"
            R"({"id":"Documents\\A","name":"A","relPath":"Documents\\A","category":"folder","size":1536,)"
            R"("formattedSize":"1.5 KB","isSelected":true}]}]},)"
            R"({"username":"Empty","path":"D:\\Windows.old\\Users\\Empty","isLive":false,"hasHive":false,)"
            R"("items":null}]})");
}

TEST(ScanModelJson, ANoteComesLastAndOnlyWhenThereIsOne) {
  TreeItem browser{"browser_Opera", "Браузер: Opera", "", "browser", 40, "40 B", true, {}, "Пароли <не> откроются"};
  EXPECT_EQ(Json(browser).dump(),
            R"({"id":"browser_Opera","name":"Браузер: Opera","relPath":"","category":"browser","size":40,)"
            R"("formattedSize":"40 B","isSelected":true,"note":"Пароли <не> откроются"})");
}

}  // namespace
}  // namespace ferrywise::scanner

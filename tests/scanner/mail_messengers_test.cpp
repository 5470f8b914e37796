/*
 * Checks the groups built for mail clients and for messengers from a profile's folders, the
 * installation root and an optional registry hive. Files of known sizes go to a temporary drive, a
 * ScanContext ties drive, profile, root and hive together, and the returned tree is compared by
 * child IDs and byte sums. Folders without bytes must disappear from the tree, while a registry
 * item can keep a node alive with a size of 0.
 */
#include "scanner/mail_messengers.h"

#include <gtest/gtest.h>

#include "support/fake_registry.h"

#include "support/fault_file_system.h"
#include "support/temp_drive.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::childIds;

using ferrywise::testing::FaultFileSystem;
using ferrywise::testing::TempDrive;

constexpr const char* kProfile = "C:\\Users\\u";

// A profile registry that holds Outlook's key.
std::shared_ptr<ProfileHive> outlookHive() {
  // Static, so the registry is filled once and outlives the hives made from it. The callers share
  // it, so a test that changed it would affect the others.
  static auto registry = [] {
    auto fake = std::make_shared<ferrywise::testing::FakeRegistry>();
    fake->addKey(platform::RegistryHive::CurrentUser, "Software\\Microsoft\\Office\\16.0\\Outlook");
    return fake;
  }();
  return ProfileHive::currentUser(*registry);
}

// A running system with Outlook, Thunderbird and portable copies in every kind of place.
class MailClients : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.writeFile("Users/u/AppData/Local/Microsoft/Outlook/mail.ost", 1000);
    drive.writeFile("Users/u/Documents/Outlook Files/archive.pst", 500);
    // Zero bytes, so this folder must not become an item beside "Outlook Files".
    drive.writeFile("Users/u/Documents/Файлы Outlook/empty.pst", 0);
    drive.writeFile("Users/u/AppData/Roaming/Mozilla/Thunderbird/profiles.ini", 50);
    drive.writeFile("Users/u/AppData/Roaming/Mozilla/Thunderbird/Profiles/a.default/Mail/Inbox", 200);
    // Far larger than the other files, so counting the cache by mistake would swamp the expected
    // 250 bytes.
    drive.writeFile("Users/u/AppData/Roaming/Mozilla/Thunderbird/Profiles/a.default/cache2/entry", 9999);
    drive.writeFile("Users/u/Desktop/ThunderbirdPortable/ThunderbirdPortable.exe", 10);
    drive.writeFile("Users/u/Desktop/Thunderbird-Backup/notes.txt", 100);          // no marker
    drive.writeFile("Users/u/Downloads/Apps/ThunderbirdPortable/ThunderbirdPortable.exe", 10);  // too deep
    drive.writeFile("Users/u/Downloads/thunderbird-setup.exe", 10);                 // a file
    drive.writeFile("Program Files/Mozilla THUNDERBIRD Portable/App/Thunderbird/tb.exe", 30);
    drive.makeDir("Program Files (x86)/Thunderbird Stub/App/Thunderbird");         // a marker, but no bytes
    drive.writeFile("ThunderbirdPortable/Data/profile/prefs.js", 20);
    files = drive.fileSystem();
  }

  TempDrive drive;
  std::shared_ptr<platform::posix::PosixFileSystem> files;
};

// Outlook comes first, then the Thunderbird profile, then the portable copies by search place: the
// desktop, the program folders and the root. Portable copies get absolute IDs, even the one on the
// profile's own desktop, while the Thunderbird profile is named relative to the user's folder.
TEST_F(MailClients, OffersOutlookThunderbirdAndPortableCopiesInOrder) {
  // The temporary hive pointer lives until the end of this full expression, which covers the
  // search but not a context kept for later.
  TreeItem group = findEmailClients(ScanContext(*files, kProfile, "C:\\", outlookHive().get()));
  EXPECT_EQ(group.ID, "email_clients_group");
  EXPECT_EQ(group.Name, "Почтовые клиенты (Outlook, Thunderbird)");
  EXPECT_EQ(group.Category, "email");
  EXPECT_EQ(group.RelPath, "");
  EXPECT_TRUE(group.IsSelected);
  // Fatal, since the checks that follow index the children.
  ASSERT_EQ(childIds(group), (std::vector<std::string>{"email_outlook", "AppData\\Roaming\\Mozilla\\Thunderbird",
                                                  "AbsPath:C:\\Users\\u\\Desktop\\ThunderbirdPortable",
                                                  "AbsPath:C:\\Program Files\\Mozilla THUNDERBIRD Portable",
                                                  "AbsPath:C:\\ThunderbirdPortable"}));
  // The sum is 1810 bytes, and 1810 / 1024 = 1.77 gives the "1.8 KB" below.
  EXPECT_EQ(group.Size, 1500 + 250 + 10 + 30 + 20);
  EXPECT_EQ(group.FormattedSize, "1.8 KB");

  const TreeItem& outlook = group.Children[0];
  EXPECT_EQ(outlook.Name, "MS Outlook (Профили и базы писем .PST/.OST)");
  EXPECT_EQ(outlook.Category, "appdata");
  EXPECT_EQ(outlook.RelPath, "");
  EXPECT_EQ(outlook.Size, 1500);
  // The registry item follows the folders and adds no bytes: 1000 for the .ost and 500 for the
  // .pst make up the whole 1500.
  ASSERT_EQ(childIds(outlook), (std::vector<std::string>{"AppData\\Local\\Microsoft\\Outlook", "Documents\\Outlook Files",
                                                    "reg_outlook_profile"}));
  EXPECT_EQ(outlook.Children[0].Name, "Данные Outlook (AppData\\Local\\Microsoft\\Outlook)");
  EXPECT_EQ(outlook.Children[0].Category, "appdata");
  EXPECT_EQ(outlook.Children[2].RelPath, "Registry:Software\\Microsoft\\Office\\16.0\\Outlook");
  EXPECT_EQ(outlook.Children[2].Name, "Настройки реестра профилей Outlook");

  const TreeItem& thunderbird = group.Children[1];
  EXPECT_EQ(thunderbird.Name, "Mozilla Thunderbird (Профиль и письма)");
  EXPECT_EQ(thunderbird.Category, "appdata");
  EXPECT_EQ(thunderbird.Size, 250) << "the cache folder is left out";

  const TreeItem& portable = group.Children[4];
  EXPECT_EQ(portable.Name, "Thunderbird Portable (C:\\ThunderbirdPortable)");
  EXPECT_EQ(portable.Category, "program");
  EXPECT_EQ(portable.Size, 20);
  // Data is the one folder written for this copy, so it is the one child offered.
  ASSERT_EQ(portable.Children.size(), 1u);
  EXPECT_EQ(portable.Children[0].RelPath, "AbsPath:C:\\ThunderbirdPortable\\Data");
}

TEST_F(MailClients, ProfileInsideTheRootOffersEachPortableCopyOnce) {
  // With the root equal to the profile, the profile's own subfolders are searched twice.
  drive.writeFile("Users/u/Thunderbird/Data/profile/prefs.js", 7);
  TreeItem group = findEmailClients(ScanContext(*files, kProfile, "C:\\Users\\u\\"));
  EXPECT_EQ(childIds(group), (std::vector<std::string>{"email_outlook", "AppData\\Roaming\\Mozilla\\Thunderbird",
                                                  "AbsPath:C:\\Users\\u\\Thunderbird",
                                                  "AbsPath:C:\\Users\\u\\Desktop\\ThunderbirdPortable"}));
  // The 7 bytes of the copy in the profile count once, though it is met both as a subfolder of the
  // profile and of the root.
  EXPECT_EQ(group.Size, 1500 + 250 + 7 + 10);
  EXPECT_EQ(group.Children[0].Children.size(), 2u) << "no registry item without a hive";
}

TEST_F(MailClients, UnlistableSearchFoldersAreSkipped) {
  FaultFileSystem faulty(files);
  faulty.unlistable = {"C:\\Users\\u\\Desktop", "C:\\"};
  TreeItem group = findEmailClients(ScanContext(faulty, kProfile, "C:\\"));
  EXPECT_EQ(childIds(group), (std::vector<std::string>{"email_outlook", "AppData\\Roaming\\Mozilla\\Thunderbird",
                                                  "AbsPath:C:\\Program Files\\Mozilla THUNDERBIRD Portable"}));
}

// The registry key is enough to offer Outlook without any mail on disk. Three ways of showing no
// bytes meet here: the Outlook node says "0 B", its registry item shows a word in place of a size,
// and the group shows an empty string.
TEST(MailClientsEmpty, HiveAloneGivesAnOutlookNodeWithTheRegistryItem) {
  TempDrive drive;
  drive.writeFile("Users/u/Documents/Outlook Files/empty.pst", 0);
  auto files = drive.fileSystem();

  TreeItem group = findEmailClients(ScanContext(*files, kProfile, "C:\\", outlookHive().get()));
  ASSERT_EQ(group.Children.size(), 1u);
  const TreeItem& outlook = group.Children[0];
  EXPECT_EQ(outlook.FormattedSize, "0 B");
  ASSERT_EQ(childIds(outlook), (std::vector<std::string>{"reg_outlook_profile"}));
  EXPECT_EQ(outlook.Children[0].FormattedSize, "Реестр");
  EXPECT_EQ(group.Size, 0);
  EXPECT_EQ(group.FormattedSize, "") << "a group without bytes shows no size";

  // The same drive without a hive: an empty archive is no reason to offer Outlook.
  TreeItem none = findEmailClients(ScanContext(*files, kProfile, "C:\\"));
  EXPECT_TRUE(none.Children.empty());
  EXPECT_EQ(none.FormattedSize, "");
}

// A messenger's folders are gathered under one node. Its ID is "msg_" plus the name in lower case
// without spaces, so "Telegram Desktop" becomes msg_telegramdesktop.
TEST(Messengers, OneNodePerMessengerWithItsFoldersInTableOrder) {
  TempDrive drive;
  drive.writeFile("Users/u/AppData/Roaming/Telegram Desktop/tdata/key_datas", 100);
  // Cached data must be left out, so Telegram's size stays 100 and not 5100.
  drive.writeFile("Users/u/AppData/Roaming/Telegram Desktop/tdata/user_data/cache/0/blob", 5000);
  drive.writeFile("Users/u/AppData/Local/WhatsApp/db.sqlite", 10);
  drive.writeFile("Users/u/AppData/Local/Packages/5319275A.WhatsAppDesktop_cv1g1gvanyjgm/LocalState/db", 20);
  // Zero bytes, so Viber gets no node.
  drive.writeFile("Users/u/AppData/Local/Viber/empty.db", 0);
  drive.writeFile("Users/u/AppData/Local/Programs/Max/max.exe", 30);
  auto files = drive.fileSystem();

  TreeItem group = findMessengers(ScanContext(*files, kProfile, "C:\\"));
  EXPECT_EQ(group.ID, "messengers_group");
  EXPECT_EQ(group.Name, "Мессенджеры (Telegram, WhatsApp, Discord, Viber, Max)");
  EXPECT_EQ(group.Category, "messenger");
  ASSERT_EQ(childIds(group), (std::vector<std::string>{"msg_telegramdesktop", "msg_whatsapp", "msg_max"}));
  // 100 for Telegram, 10 + 20 for WhatsApp and 30 for Max.
  EXPECT_EQ(group.Size, 160);
  EXPECT_EQ(group.FormattedSize, "160 B");

  const TreeItem& telegram = group.Children[0];
  EXPECT_EQ(telegram.Name, "Telegram Desktop");
  EXPECT_EQ(telegram.Category, "messenger");
  EXPECT_EQ(telegram.RelPath, "");
  EXPECT_EQ(telegram.Size, 100);

  const TreeItem& whatsapp = group.Children[1];
  // Both folders exist and hold bytes, so the node keeps the two as separate children and sums
  // them to 30.
  ASSERT_EQ(childIds(whatsapp), (std::vector<std::string>{
                               "AppData\\Local\\WhatsApp",
                               "AppData\\Local\\Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm"}));
  EXPECT_EQ(whatsapp.Children[1].Name, "Данные WhatsApp");
  EXPECT_EQ(whatsapp.Children[1].Category, "appdata");
  EXPECT_EQ(whatsapp.Size, 30);
  EXPECT_EQ(whatsapp.FormattedSize, "30 B");

  // A profile that does not exist gives an empty group rather than an error.
  TreeItem empty = findMessengers(ScanContext(*files, "C:\\Users\\nobody", "C:\\"));
  EXPECT_TRUE(empty.Children.empty());
  EXPECT_EQ(empty.Size, 0);
  EXPECT_EQ(empty.FormattedSize, "");
}

}  // namespace
}  // namespace ferrywise::scanner

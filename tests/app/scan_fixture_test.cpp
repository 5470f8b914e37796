// A whole scan of an old installation, called the way the page calls it: over the shell's RPC, with the
// status lines read from the event stream. The expected document below is written out by hand from the
// fixture; every size is the sum of the file sizes the fixture writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "platform/unicode_case.h"
#include "scanner/catalogue.h"
#include "platform/posix/mount_table.h"
#include "shell/http_shell.h"
#include "support/hive_fixture.h"
#include "support/http_client.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using namespace std::chrono_literals;
using ferrywise::testing::HttpClient;
using ferrywise::testing::platformOn;
using ferrywise::testing::StreamReader;
using ferrywise::testing::TempDrive;
using ferrywise::testing::writeHive;

// Key paths are relative to the root of the SOFTWARE hive file, so they carry no "SOFTWARE\" in
// front. The trailing backslash lets a subkey name be appended directly: kUninstall + "Acme" is
// the complete key.
constexpr const char* kUninstall = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The same list as 32-bit programs see it on 64-bit Windows. Zed is the one fixture program
// registered here, so its item in the expected document proves that this branch is read as well.
constexpr const char* kUninstall32 = "WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// D:\Windows.old: Anna with a hive, Bob without one, and the two profiles that are never scanned.
void buildOldInstallation(const TempDrive& drive) {
  const std::string anna = "Windows.old/Users/Anna/";
  // Only the keys the hive holds are offered.
  writeHive(drive.hostPath(anna + "NTUSER.DAT"), {{"Software\\Acme", {{"Theme", "dark"}}}, {"Network\\Z", {}}});
  drive.writeFile(anna + ".gitconfig", 3);
  drive.writeFile(anna + "Documents/notes.txt", 10);
  drive.writeFile(anna + "Documents/My Games/slot1.sav", 17);
  drive.writeFile(anna + "AppData/Roaming/Acme/prefs.ini", 5);
  drive.writeFile(anna + "AppData/Roaming/Mozilla/Firefox/profiles.ini", 40);
  drive.writeFile(anna + "AppData/Roaming/Mozilla/Firefox/cache2/entry", 9);
  drive.writeFile(anna + "AppData/Roaming/Northwind/Tally/books.db", 70);
  drive.writeFile(anna + "AppData/Roaming/Telegram Desktop/tdata/key_datas", 100);
  // Shares only the three letters of "Zed", which is too short for a prefix match.
  drive.writeFile(anna + "AppData/Roaming/Zedmore/z.cfg", 6);
  // Would match Acme and Tally one level down, but the scan never lists these two.
  drive.writeFile(anna + "AppData/Local/Temp/Acme/log.txt", 7);
  drive.writeFile(anna + "AppData/Local/Microsoft/Tally/x.dat", 8);
  // Note's install folder is a byte prefix of Notebook's: neither lies inside the other.
  drive.writeFile(anna + "AppData/Local/Programs/Note/note.exe", 200);
  drive.writeFile(anna + "AppData/Local/Programs/Notebook/nb.exe", 400);

  drive.writeFile("Windows.old/Users/Bob/Desktop/todo.txt", 11);
  drive.writeFile("Windows.old/Users/Public/Documents/shared.txt", 13);
  drive.writeFile("Windows.old/Users/Default/Desktop/d.txt", 14);

  drive.writeFile("Windows.old/Program Files/Acme/acme.exe", 1000);
  drive.writeFile("Windows.old/Program Files/Common Files/shared.dll", 15);
  drive.writeFile("Windows.old/Program Files/Mozilla Firefox/firefox.exe", 3000);
  drive.writeFile("Windows.old/Program Files/PixelForge/2.41.0/pf.exe", 300);
  drive.writeFile("Windows.old/Program Files (x86)/Zed/zed.exe", 50);
  drive.writeFile("Windows.old/Projects/readme.md", 20);
  drive.writeFile("Windows.old/Windows/System32/drivers/etc/hosts", 30);

  const std::string uninstall = kUninstall;
  writeHive(drive.hostPath("Windows.old/Windows/System32/config/SOFTWARE"),
            {
                {uninstall + "Acme", {{"DisplayName", "Acme"}, {"DisplayIcon", "\"C:\\Program Files\\Acme\\acme.exe\",0"}}},
                {uninstall + "Note", {{"DisplayName", "Note"},
                                      {"InstallLocation", "C:\\Users\\Anna\\AppData\\Local\\Programs\\Note"}}},
                // Spelled in other letters than the folder on disk.
                {uninstall + "Notebook", {{"DisplayName", "Notebook"},
                                          {"InstallLocation", "C:\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK"}}},
                {uninstall + "{6F1A2B3C-PIXEL}", {{"DisplayName", "Pixel Forge"},
                                                   {"InstallLocation", "C:\\Program Files\\PixelForge\\2.41.0"}}},
                // Windows.old\Windows\System32 exists, so only the system-folder rule keeps it out.
                {uninstall + "{0C0FFEE0-TALLY}",
                 {{"DisplayName", "Tally"},
                  {"UninstallString", "C:\\Windows\\System32\\MsiExec.exe /X{0C0FFEE0-TALLY}"}}},
                {uninstall + "{VCREDIST-2015}",
                 {{"DisplayName", "Microsoft Visual C++ 2015 Redistributable (x64) - 14.0.24215"},
                  {"InstallLocation", "C:\\Program Files\\Acme"}}},
                {std::string(kUninstall32) + "Zed",
                 {{"DisplayName", "Zed"}, {"UninstallString", "\"C:\\Program Files (x86)\\Zed\\uninst.exe\" /S"}}},
            });
}

// Anna has a hive, so every browser and program carries its registry item; Bob has none. Both see the
// machine's programs, Note and Notebook included, whose folders lie in Anna's profile.
constexpr const char* kExpectedScan = R"json({
  "rootPath": "D:\\Windows.old\\",
  "profiles": [
    {
      "username": "Anna",
      "path": "D:\\Windows.old\\Users\\Anna",
      "isLive": false,
      "hasHive": true,
      "items": [
        {
          "id": "Documents",
          "name": "Documents",
          "relPath": "Documents",
          "category": "folder",
          "size": 27,
          "formattedSize": "27 B",
          "isSelected": true,
          "children": [
            {
              "id": "Documents\\My Games",
              "name": "My Games",
              "relPath": "Documents\\My Games",
              "category": "folder",
              "size": 17,
              "formattedSize": "17 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "dev_env_group",
          "name": "Окружение разработчика (Dot-файлы и конфиги)",
          "relPath": "",
          "category": "dev_env",
          "size": 3,
          "formattedSize": "3 B",
          "isSelected": true,
          "children": [
            {
              "id": ".gitconfig",
              "name": ".gitconfig (3 B)",
              "relPath": ".gitconfig",
              "category": "appdata",
              "size": 3,
              "formattedSize": "3 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "messengers_group",
          "name": "Мессенджеры (Telegram, WhatsApp, Discord, Viber, Max)",
          "relPath": "",
          "category": "messenger",
          "size": 100,
          "formattedSize": "100 B",
          "isSelected": true,
          "children": [
            {
              "id": "msg_telegramdesktop",
              "name": "Telegram Desktop",
              "relPath": "",
              "category": "messenger",
              "size": 100,
              "formattedSize": "100 B",
              "isSelected": true,
              "children": [
                {
                  "id": "AppData\\Roaming\\Telegram Desktop",
                  "name": "Данные Telegram Desktop",
                  "relPath": "AppData\\Roaming\\Telegram Desktop",
                  "category": "appdata",
                  "size": 100,
                  "formattedSize": "100 B",
                  "isSelected": true,
                  "children": [
                    {
                      "id": "AppData\\Roaming\\Telegram Desktop\\tdata",
                      "name": "tdata",
                      "relPath": "AppData\\Roaming\\Telegram Desktop\\tdata",
                      "category": "appdata",
                      "size": 100,
                      "formattedSize": "100 B",
                      "isSelected": true
                    }
                  ]
                }
              ]
            }
          ]
        },
        {
          "id": "games_group",
          "name": "Игровые платформы и сохранения",
          "relPath": "",
          "category": "game",
          "size": 17,
          "formattedSize": "17 B",
          "isSelected": true,
          "children": [
            {
              "id": "Documents\\My Games",
              "name": "Сохранения игр (My Games)",
              "relPath": "Documents\\My Games",
              "category": "folder",
              "size": 17,
              "formattedSize": "17 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "system_settings_group",
          "name": "Системные настройки Windows (Hosts, VPN, КриптоПро, Темы)",
          "relPath": "",
          "category": "system_settings",
          "size": 30,
          "formattedSize": "30 B",
          "isSelected": true,
          "children": [
            {
              "id": "sys_hosts",
              "name": "Файл Hosts (D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts)",
              "relPath": "AbsPath:D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts",
              "category": "system_settings",
              "size": 30,
              "formattedSize": "30 B",
              "isSelected": true
            },
            {
              "id": "reg_net_drives",
              "name": "Подключенные сетевые диски (Реестр HKCU\\Network)",
              "relPath": "Registry:Network",
              "category": "registry",
              "size": 0,
              "formattedSize": "Реестр",
              "isSelected": true
            }
          ]
        },
        {
          "id": "browser_Mozilla Firefox",
          "name": "Браузер: Mozilla Firefox",
          "relPath": "",
          "category": "browser",
          "size": 3040,
          "formattedSize": "3.0 KB",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\Mozilla Firefox",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\Mozilla Firefox)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\Mozilla Firefox",
              "category": "program",
              "size": 3000,
              "formattedSize": "2.9 KB",
              "isSelected": true
            },
            {
              "id": "AppData\\Roaming\\Mozilla\\Firefox",
              "name": "Закладки, История и Профиль пользователя",
              "relPath": "AppData\\Roaming\\Mozilla\\Firefox",
              "category": "appdata",
              "size": 40,
              "formattedSize": "40 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Acme",
          "name": "Приложение: Acme",
          "relPath": "",
          "category": "program",
          "size": 1005,
          "formattedSize": "1005 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\Acme",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\Acme)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\Acme",
              "category": "program",
              "size": 1000,
              "formattedSize": "1000 B",
              "isSelected": true
            },
            {
              "id": "AppData\\Roaming\\Acme",
              "name": "Данные профиля (AppData Roaming: Acme)",
              "relPath": "AppData\\Roaming\\Acme",
              "category": "appdata",
              "size": 5,
              "formattedSize": "5 B",
              "isSelected": true
            },
            {
              "id": "reg_Acme",
              "name": "Настройки реестра (HKCU\\Software\\Acme)",
              "relPath": "Registry:Software\\Acme",
              "category": "registry",
              "size": 0,
              "formattedSize": "Реестр",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Note",
          "name": "Приложение: Note",
          "relPath": "",
          "category": "program",
          "size": 600,
          "formattedSize": "600 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note",
              "name": "Файлы установки и данные (D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note",
              "category": "program",
              "size": 200,
              "formattedSize": "200 B",
              "isSelected": true
            },
            {
              "id": "AppData\\Local\\Programs\\Notebook",
              "name": "Данные профиля (AppData Local: Programs\\Notebook)",
              "relPath": "AppData\\Local\\Programs\\Notebook",
              "category": "appdata",
              "size": 400,
              "formattedSize": "400 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Notebook",
          "name": "Приложение: Notebook",
          "relPath": "",
          "category": "program",
          "size": 600,
          "formattedSize": "600 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK",
              "name": "Файлы установки и данные (D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK",
              "category": "program",
              "size": 400,
              "formattedSize": "400 B",
              "isSelected": true
            },
            {
              "id": "AppData\\Local\\Programs\\Note",
              "name": "Данные профиля (AppData Local: Programs\\Note)",
              "relPath": "AppData\\Local\\Programs\\Note",
              "category": "appdata",
              "size": 200,
              "formattedSize": "200 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Pixel Forge",
          "name": "Приложение: Pixel Forge",
          "relPath": "",
          "category": "program",
          "size": 300,
          "formattedSize": "300 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\PixelForge)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge",
              "category": "program",
              "size": 300,
              "formattedSize": "300 B",
              "isSelected": true,
              "children": [
                {
                  "id": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge\\2.41.0",
                  "name": "2.41.0",
                  "relPath": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge\\2.41.0",
                  "category": "program",
                  "size": 300,
                  "formattedSize": "300 B",
                  "isSelected": true
                }
              ]
            }
          ]
        },
        {
          "id": "app_Tally",
          "name": "Приложение: Tally",
          "relPath": "",
          "category": "program",
          "size": 70,
          "formattedSize": "70 B",
          "isSelected": true,
          "children": [
            {
              "id": "AppData\\Roaming\\Northwind\\Tally",
              "name": "Данные профиля (AppData Roaming: Northwind\\Tally)",
              "relPath": "AppData\\Roaming\\Northwind\\Tally",
              "category": "appdata",
              "size": 70,
              "formattedSize": "70 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Zed",
          "name": "Приложение: Zed",
          "relPath": "",
          "category": "program",
          "size": 50,
          "formattedSize": "50 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files (x86)\\Zed",
              "name": "Файлы установки (D:\\Windows.old\\Program Files (x86)\\Zed)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files (x86)\\Zed",
              "category": "program",
              "size": 50,
              "formattedSize": "50 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "group_public",
          "name": "Общие папки (D:\\Windows.old\\Users\\Public)",
          "relPath": "",
          "category": "folder",
          "size": 13,
          "formattedSize": "13 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Public\\Documents",
              "name": "Documents (D:\\Windows.old\\Users\\Public\\Documents)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Public\\Documents",
              "category": "folder",
              "size": 13,
              "formattedSize": "13 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "root_custom_folders",
          "name": "Пользовательские папки в корне диска (D:\\Windows.old\\)",
          "relPath": "",
          "category": "folder",
          "size": 20,
          "formattedSize": "20 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Projects",
              "name": "Projects (D:\\Windows.old\\Projects)",
              "relPath": "AbsPath:D:\\Windows.old\\Projects",
              "category": "folder",
              "size": 20,
              "formattedSize": "20 B",
              "isSelected": true
            }
          ]
        }
      ]
    },
    {
      "username": "Bob",
      "path": "D:\\Windows.old\\Users\\Bob",
      "isLive": false,
      "hasHive": false,
      "items": [
        {
          "id": "Desktop",
          "name": "Desktop",
          "relPath": "Desktop",
          "category": "folder",
          "size": 11,
          "formattedSize": "11 B",
          "isSelected": true
        },
        {
          "id": "system_settings_group",
          "name": "Системные настройки Windows (Hosts, VPN, КриптоПро, Темы)",
          "relPath": "",
          "category": "system_settings",
          "size": 30,
          "formattedSize": "30 B",
          "isSelected": true,
          "children": [
            {
              "id": "sys_hosts",
              "name": "Файл Hosts (D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts)",
              "relPath": "AbsPath:D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts",
              "category": "system_settings",
              "size": 30,
              "formattedSize": "30 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "browser_Mozilla Firefox",
          "name": "Браузер: Mozilla Firefox",
          "relPath": "",
          "category": "browser",
          "size": 3000,
          "formattedSize": "2.9 KB",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\Mozilla Firefox",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\Mozilla Firefox)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\Mozilla Firefox",
              "category": "program",
              "size": 3000,
              "formattedSize": "2.9 KB",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Acme",
          "name": "Приложение: Acme",
          "relPath": "",
          "category": "program",
          "size": 1000,
          "formattedSize": "1000 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\Acme",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\Acme)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\Acme",
              "category": "program",
              "size": 1000,
              "formattedSize": "1000 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Note",
          "name": "Приложение: Note",
          "relPath": "",
          "category": "program",
          "size": 200,
          "formattedSize": "200 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note",
              "name": "Файлы установки и данные (D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Note",
              "category": "program",
              "size": 200,
              "formattedSize": "200 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Notebook",
          "name": "Приложение: Notebook",
          "relPath": "",
          "category": "program",
          "size": 400,
          "formattedSize": "400 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK",
              "name": "Файлы установки и данные (D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\NOTEBOOK",
              "category": "program",
              "size": 400,
              "formattedSize": "400 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "app_Pixel Forge",
          "name": "Приложение: Pixel Forge",
          "relPath": "",
          "category": "program",
          "size": 300,
          "formattedSize": "300 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge",
              "name": "Файлы установки (D:\\Windows.old\\Program Files\\PixelForge)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge",
              "category": "program",
              "size": 300,
              "formattedSize": "300 B",
              "isSelected": true,
              "children": [
                {
                  "id": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge\\2.41.0",
                  "name": "2.41.0",
                  "relPath": "AbsPath:D:\\Windows.old\\Program Files\\PixelForge\\2.41.0",
                  "category": "program",
                  "size": 300,
                  "formattedSize": "300 B",
                  "isSelected": true
                }
              ]
            }
          ]
        },
        {
          "id": "app_Zed",
          "name": "Приложение: Zed",
          "relPath": "",
          "category": "program",
          "size": 50,
          "formattedSize": "50 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Program Files (x86)\\Zed",
              "name": "Файлы установки (D:\\Windows.old\\Program Files (x86)\\Zed)",
              "relPath": "AbsPath:D:\\Windows.old\\Program Files (x86)\\Zed",
              "category": "program",
              "size": 50,
              "formattedSize": "50 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "group_public",
          "name": "Общие папки (D:\\Windows.old\\Users\\Public)",
          "relPath": "",
          "category": "folder",
          "size": 13,
          "formattedSize": "13 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Users\\Public\\Documents",
              "name": "Documents (D:\\Windows.old\\Users\\Public\\Documents)",
              "relPath": "AbsPath:D:\\Windows.old\\Users\\Public\\Documents",
              "category": "folder",
              "size": 13,
              "formattedSize": "13 B",
              "isSelected": true
            }
          ]
        },
        {
          "id": "root_custom_folders",
          "name": "Пользовательские папки в корне диска (D:\\Windows.old\\)",
          "relPath": "",
          "category": "folder",
          "size": 20,
          "formattedSize": "20 B",
          "isSelected": true,
          "children": [
            {
              "id": "AbsPath:D:\\Windows.old\\Projects",
              "name": "Projects (D:\\Windows.old\\Projects)",
              "relPath": "AbsPath:D:\\Windows.old\\Projects",
              "category": "folder",
              "size": 20,
              "formattedSize": "20 B",
              "isSelected": true
            }
          ]
        }
      ]
    }
  ]
})json";

// The status lines of one profile, given the programs that reach the point of being read.
std::vector<std::string> profileProgress(const std::vector<std::string>& programs) {
  std::vector<std::string> lines;
  for (const char* folder : {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites"}) {
    lines.push_back(std::string("Анализ пользовательской папки: ") + folder + "...");
  }
  lines.insert(lines.end(), {
                                "Поиск конфигураций окружения разработчика (dot-файлы)...",
                                "Поиск почтовых клиентов и баз писем (Outlook, Thunderbird)...",
                                "Поиск мессенджеров (Telegram, WhatsApp, Discord, Viber, Max)...",
                                "Поиск игровых платформ (Steam, Epic Games, My Games)...",
                                "Сканирование системных настроек Windows (Hosts, VPN, КриптоПро, Темы)...",
                                "Поиск браузеров...",
                            });
  // Every known browser is on the list of an old installation, found or not; each is announced.
  std::vector<std::string> browsers;
  for (const auto& entry : scanner::builtinCatalogue().entries) {
    if (entry.group == "browser") browsers.push_back(entry.name);
  }
  std::sort(browsers.begin(), browsers.end(),
            [](const auto& a, const auto& b) { return platform::toLowerText(a) < platform::toLowerText(b); });
  for (const auto& browser : browsers) lines.push_back("Анализ браузера: " + browser + "...");
  lines.push_back("Сканирование остальных установленных программ...");
  for (const auto& program : programs) lines.push_back("Анализ программы: " + program + "...");
  lines.push_back("Поиск других папок профиля...");
  lines.push_back("Сканирование корня диска на наличие несистемных папок...");
  return lines;
}

// Each profile has 7 folder lines, 6 search lines, 7 browser lines, a heading for the programs and
// a closing line for the root, which makes 22 plus its programs. Anna has 28 and Bob 27, so a
// complete scan sends 55 lines.
std::vector<std::string> expectedProgress() {
  // PixelForge (the folder) is never announced: it is the same product as Pixel Forge, one row with its
  // folder. Tally has neither an install folder nor data in Bob's profile.
  auto lines = profileProgress({"Acme", "Note", "Notebook", "Pixel Forge", "Tally", "Zed"});
  auto bob = profileProgress({"Acme", "Note", "Notebook", "Pixel Forge", "Zed"});
  // Profiles are scanned one after the other, never interleaved, in the same order as in the
  // expected document.
  lines.insert(lines.end(), bob.begin(), bob.end());
  return lines;
}

// The payloads of the "scan-progress" events in the stream text, in order.
std::vector<std::string> scanProgressTexts(const std::string& stream) {
  std::vector<std::string> texts;
  // The data line has to follow the event line directly. Events with other names do not match and
  // are passed over, so they may occur between the progress lines.
  const std::string marker = "event: scan-progress\ndata: ";
  // The search goes on from the position the body moved past the marker, so no event is found
  // twice. A payload cannot contain the marker itself, because a JSON string holds line breaks
  // only in escaped form.
  for (size_t at = stream.find(marker); at != std::string::npos; at = stream.find(marker, at)) {
    at += marker.size();
    size_t end = stream.find('\n', at);
    // The text is read while the stream is still running and may end in the middle of a line. Such
    // a tail is left for the next call, since parsing half a JSON string would throw.
    if (end == std::string::npos) break;
    // The payload is a JSON string, quotes and escapes included. Parsing it gives the plain text
    // that the expected lines are written in.
    texts.push_back(Json::parse(stream.substr(at, end - at)).get<std::string>());
  }
  return texts;
}

// Builds a drive with the old installation, an App on top of it and a running HTTP shell, anew for
// each test. The tests then reach the scan through the shell's port and session token, as a page
// would.
class ScanFixtureTest : public ::testing::Test {
 protected:
  // TEMP on the drive puts the hive mount table where the test can look at it.
  ScanFixtureTest() : app(platformOn(drive, {{"TEMP", "D:\\Temp"}}, 'D')), shell(app) {
    // Runs after app and shell are constructed but before the shell accepts a call, so no scan can
    // meet a half-written installation.
    buildOldInstallation(drive);
    // start() returns something that is true on failure. EXPECT is used because the ASSERT macros
    // return from the function and do not compile in a constructor.
    EXPECT_FALSE(shell.start());
    // App and shell need each other: the shell takes the app in its constructor, and the app gets
    // the shell only here, once it exists and is running.
    app.startup(&shell);
  }

  // The arguments travel as a JSON array, here with one path. The raw string keeps both
  // backslashes, which JSON then reads as one. The path has no separator at its end, while the
  // answer's rootPath is expected with one.
  Json scanOverRpc() {
    auto answer = HttpClient(shell.port())
                      .post("/rpc/ScanOldSystem", R"(["D:\\Windows.old"])",
                            {{"X-Ferrywise-Token", shell.sessionToken()}});
    // The helper goes on after a wrong status, so the body still reaches the caller's comparison;
    // the client's failure text explains a request that got no answer at all.
    EXPECT_EQ(answer.status, 200) << answer.failure;
    // With exceptions switched off, an unreadable body gives a discarded value. Its dump differs
    // from the expected document, so the test fails with a comparison and not with a parse
    // exception.
    return Json::parse(answer.body, nullptr, false);
  }

  // One line per text, so that a failure shows a diff.
  static std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += text + "\n";
    return out;
  }

  // The answer to the call and the events come over separate connections, so the answer can be
  // here before the last status lines are. This waits until at least count lines have arrived or
  // ten seconds have passed, and returns what there is: a missing line then shows up as a diff and
  // not as a hang.
  std::string progressOnceComplete(StreamReader& reader, size_t count) {
    // The steady clock is not affected when the system time is set during the test.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto texts = scanProgressTexts(reader.text());
    while (texts.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      // Parses the whole text again from its start, so a line that was incomplete in the last
      // round is now picked up in its place.
      texts = scanProgressTexts(reader.text());
    }
    return lines(texts);
  }

  // The order of the members matters. App is built on the drive and the shell on the app;
  // destruction runs the other way, so the shell goes first and the drive's files are removed
  // last.
  TempDrive drive;
  App app;
  shell::HttpShell shell;
};

TEST_F(ScanFixtureTest, OldInstallationScanMatchesTheHandWrittenDocument) {
  // The reader has to be connected before the scan starts, or the first status lines could be sent
  // with nobody listening.
  StreamReader reader(shell.port(), shell.sessionToken());
  // A line that begins with a colon is a comment in an event stream, and here it tells that the
  // subscription stands. ASSERT ends the test at this point, because without the stream the later
  // waits would only run into their deadline.
  ASSERT_TRUE(reader.waitFor(": connected"));

  // The RPC wraps a return value in an object under "result". The inner braces are a pair that
  // starts with a string, which the JSON library turns into an object and not an array.
  Json expected = Json{{"result", Json::parse(kExpectedScan)}};
  Json first = scanOverRpc();
  // Text with line breaks, so that a failure shows a diff rather than two walls of JSON.
  EXPECT_EQ(first.dump(1), expected.dump(1));

  // Kept in a variable because it is needed twice: for the first scan and, doubled, for the
  // second.
  auto progress = expectedProgress();
  EXPECT_EQ(progressOnceComplete(reader, progress.size()), lines(progress));

  // A second table object over the folder the app uses: TEMP is D:\Temp, which is "Temp" on the
  // host drive. It lies outside D:\Windows.old and so does not show up in the scan itself.
  platform::posix::MountTable mounts(platform::posix::MountTable::folderIn(drive.hostPath("Temp")));
  // Without this check the next one could pass for the wrong reason: a table in a folder that the
  // app never used has no mounts either.
  EXPECT_TRUE(std::filesystem::is_directory(mounts.folder())) << "the program hive was mounted in this table";
  EXPECT_FALSE(mounts.lookup("FerrywiseTempSoftware")) << "the program hive is still mounted";

  // A mount left behind would make the second load fail and drop the registry's programs.
  Json second = scanOverRpc();
  // Compared with the same document as before, which also shows that the first scan left nothing
  // behind that changes the result.
  EXPECT_EQ(second.dump(1), expected.dump(1));
  // The reader keeps everything since it connected, so after the second scan the text holds both
  // runs: 55 + 55 = 110 lines.
  auto twice = progress;
  twice.insert(twice.end(), progress.begin(), progress.end());
  EXPECT_EQ(progressOnceComplete(reader, twice.size()), lines(twice));
  // The mount has to be released after every scan, not just after the first.
  EXPECT_FALSE(mounts.lookup("FerrywiseTempSoftware"));
}

}  // namespace
}  // namespace ferrywise::app

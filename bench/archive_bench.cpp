// Packs a folder into a .winbak archive, or unpacks one into a folder, the way a transfer and a restore do.
// Usage: archive_bench pack [--no-verify] <source folder> <archive> <password>
//        archive_bench unpack <archive> <target folder> <password>
// A pack reads the archive back as a transfer does, unless --no-verify.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "backup/backup.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace ferrywise;

// Maps the chosen folder as drive F: and the archive's parent folder as drive A:, so the backup
// code works on Windows-style paths over host files. Both modes take <from> <to>, and the mode
// decides which of the two is the folder. The mapping goes into the environment before the
// platform is made from it. Exit code 2 means bad arguments or no platform, 1 a failed pack or
// unpack.
int main(int argc, char** argv) {
  bool verify = true;
  if (argc == 6 && std::string(argv[1]) == "pack" && std::string(argv[2]) == "--no-verify") {
    verify = false;
    // Drops the option by shifting: {prog, pack, --no-verify, src, arc, pw} becomes {pack, pack,
    // src, arc, pw} with argc 5, so the check and the indexes below serve both forms.
    argv[2] = argv[1];
    ++argv;
    --argc;
  }
  if (argc != 5 || (std::string(argv[1]) != "pack" && std::string(argv[1]) != "unpack")) {
    std::cerr << "usage: archive_bench pack [--no-verify]|unpack <from> <to> <password>\n";
    return 2;
  }
  bool pack = std::string(argv[1]) == "pack";
  fs::path folder = fs::absolute(pack ? argv[2] : argv[3]);
  fs::path archive = fs::absolute(pack ? argv[3] : argv[2]);
  fs::create_directories(folder);
  std::string drives = "F=" + folder.string() + ";A=" + archive.parent_path().string();
  setenv("FERRYWISE_DRIVES", drives.c_str(), 1);
  setenv("USERPROFILE", "F:\\", 1);
  setenv("TEMP", "F:\\", 1);
  auto platform = platform::makeHostPlatform();
  if (!platform) {
    std::cerr << platform.error().message() << "\n";
    return 2;
  }
  std::string archivePath = "A:\\" + archive.filename().string();
  std::string password = argv[4];

  if (pack) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), folder).string();
      for (char& c : relative) {
        if (c == '/') c = '\\';
      }
      // For docs/a.txt the key is docs\a.txt and the value F:\docs\a.txt.
      files.emplace(relative, "F:\\" + relative);
    }
    backup::Manifest manifest;
    manifest.createdAt = backup::localTimeRfc3339();
    manifest.sourceOS = "Ferrywise Backup";
    backup::PackOptions options;
    options.verify = verify;
    auto packed = backup::CreateBackup(*platform, archivePath, files, password, manifest, options);
    // A single skipped file fails the run too; skipped[0] is read only when there is no error, so
    // the list then holds at least one item.
    if (packed.error || !packed.skipped.empty()) {
      std::cerr << (packed.error ? packed.error->message() : packed.skipped[0].reason.message()) << "\n";
      return 1;
    }
    std::cout << files.size() << " files, " << packed.verified << " checked\n";
    return 0;
  }
  auto outcome = backup::RestoreFromBackup(*platform, archivePath, "F:\\", password, nullptr);
  if (outcome.error) {
    std::cerr << outcome.error->message() << "\n";
    return 1;
  }
  return 0;
}

#!/usr/bin/env bash
# Times the scan of a generated old installation whose profile holds 200,000 files (AppData with many program
# folders, Documents, browser profiles) against `du -sb` of the same installation, in the same run, and prints
# the ratio (goal: at most 1.5).
# Usage: bench/scan_vs_du.sh [files] [runs]   (needs a release build: cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
files=${1:-200000}
runs=${2:-7}
bench=build/release/bench/scan_bench
[ -x "$bench" ] || { echo "build $bench first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }

work=$(mktemp -d /tmp/ferrywise-scan-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
random.seed(11)
profile = os.path.join(root, "Users", "Anna")
places = []
# Program folders in AppData (some under a vendor folder), a few installed programs, browser profiles,
# Documents with game saves and Outlook files, Desktop and Downloads.
for i in range(120):
    area = "Roaming" if i % 2 == 0 else "Local"
    product = f"Program{i:03d}" if i % 3 else f"Product{i:03d}"
    name = product if i % 3 else os.path.join(f"Vendor{i:03d}", product)
    places.append(os.path.join(profile, "AppData", area, name))
    # Every AppData folder belongs to an installed program, so the scan offers (and reads) all of it.
    os.makedirs(os.path.join(root, "Program Files", product), exist_ok=True)
    with open(os.path.join(root, "Program Files", product, "app.exe"), "wb") as f:
        f.truncate(1024)
for i in range(40):
    places.append(os.path.join(root, "Program Files", f"Program{i:03d}"))
for browser in ["Google/Chrome/User Data/Default", "Yandex/YandexBrowser/User Data/Default",
                "Microsoft/Edge/User Data/Default"]:
    places.append(os.path.join(profile, "AppData", "Local", *browser.split("/")))
places.append(os.path.join(profile, "AppData", "Roaming", "Mozilla", "Firefox", "Profiles", "x.default"))
places.append(os.path.join(profile, "AppData", "Roaming", "Telegram Desktop", "tdata"))
for folder in ["Documents/Work", "Documents/My Games/Save", "Documents/Outlook Files", "Desktop", "Downloads",
               "Pictures/2023"]:
    places.append(os.path.join(profile, *folder.split("/")))
os.makedirs(os.path.join(root, "Windows", "System32", "config"), exist_ok=True)
made = 0
while made < count:
    for place in places:
        folder = os.path.join(place, f"d{made % 7}")
        os.makedirs(folder, exist_ok=True)
        for i in range(min(50, count - made)):
            with open(os.path.join(folder, f"f{made:06d}.dat"), "wb") as f:
                f.truncate(random.randint(0, 32768))
            made += 1
        if made >= count:
            break
PY

du_bytes=$(du -sb "$work" | cut -f1)
scan_bytes=$("$bench" "$work" | cut -d' ' -f1)
read -r du_time scan_time < <(time_against_du "$work" "$runs" "$bench" "$work")
ratio=$(awk -v a="$scan_time" -v b="$du_time" 'BEGIN {printf "%.2f", a / b}')
echo "files: $files  runs: $runs (median)"
echo "du -sb:        ${du_time} s  (${du_bytes} bytes, folders included)"
echo "scan:          ${scan_time} s  (${scan_bytes} bytes offered, some counted in more than one item)"
echo "ratio scan/du: ${ratio}  (goal: <= 1.5)"

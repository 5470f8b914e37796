# The copy benchmarks' tree, sourced by their scripts: `make_copy_corpus <folder> <small files> [big files]`
# writes the small files (random data of 0 to 16,000 bytes, 200 to a folder, 100 folders to a group) and
# that many files of 64 MB (default 3), the same tree for the same arguments.
make_copy_corpus() {
  python3 - "$1" "$2" "${3:-3}" <<'PY'
import os, random, sys
root, count, bigs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
made = 0
while made < count:
    folder = os.path.join(root, f"Group{made // 20000:02d}", f"Folder{made // 200:04d}")
    os.makedirs(folder, exist_ok=True)
    for i in range(min(200, count - made)):
        with open(os.path.join(folder, f"file{made:06d}.dat"), "wb") as f:
            f.write(os.urandom(random.choice([0, 100, 1000, 2000, 4000, 8000, 16000])))
        made += 1
if bigs:
    big = os.path.join(root, "Videos")
    os.makedirs(big, exist_ok=True)
    for i in range(bigs):
        with open(os.path.join(big, f"movie{i}.bin"), "wb") as f:
            for _ in range(64):
                f.write(os.urandom(1 << 20))
PY
}

#!/usr/bin/env bash
# Checks that a folder's README names its files as they are: every file of the folder is named
# (by its name, its path in the folder or the end of that path, or "stem.*" for a header and its
# source), and every file
# name in the README's file listings (its ``` blocks) is a file of the folder ("stem.*" at least
# two). Covers the READMEs in the table below; a folder of data (seed inputs and the like) is
# named as a folder. Prints each fault as "README: what" and exits 1 when there is one.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec python3 - "$root" <<'PY'
import fnmatch, os, re, subprocess, sys

root = sys.argv[1]
os.chdir(root)
# folder, its README, folders of data inside it whose files are not named one by one
readmes = [
    ("tests", "tests/README.md", ("tests/fuzz/corpus/",)),
    ("varnik", "varnik/README.md", ()),
]
name_re = re.compile(r'^[\w./-]+\.(cpp|h|cmake|json|txt|Dat|\*)$')

faults = []
for folder, readme, data in readmes:
    files = subprocess.check_output(["git", "ls-files", "--", folder], text=True).split()
    files = [f for f in files if f != readme and not f.startswith(data)]
    if not os.path.isfile(readme):
        faults.append("%s: missing" % readme)
        continue
    text = open(readme, encoding="utf-8").read()
    words = set(re.findall(r'[\w./*-]+', text))
    inside = [os.path.relpath(f, folder) for f in files]
    for path in inside:
        forms = (path, os.path.splitext(path)[0] + ".*")
        if not any(w in forms or any(f.endswith("/" + w) for f in forms) for w in words):
            faults.append("%s: %s/%s is not named" % (readme, folder, path))
    listings = re.findall(r'^```[a-z]*\n(.*?)^```', text, re.M | re.S)
    for block in listings:
        for word in block.split():
            if not name_re.match(word):
                continue
            found = [p for p in inside if fnmatch.fnmatch(p, word) or fnmatch.fnmatch(p, "*/" + word)]
            if "/" in word and os.path.isfile(word):
                continue  # a file of another folder, named by its path in the repository
            if word.endswith(".*") and len(found) < 2:
                faults.append("%s: %s names %d file(s) of %s/, not a header and its source"
                              % (readme, word, len(found), folder))
            elif not found:
                faults.append("%s: %s is not a file of %s/" % (readme, word, folder))

for fault in faults:
    print(fault)
if faults:
    print("check-readmes.sh: %d fault(s)" % len(faults), file=sys.stderr)
    sys.exit(1)
print("check-readmes.sh: the READMEs name their folders' files as they are")
PY

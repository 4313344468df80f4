#!/usr/bin/env bash
# Checks that code names the session globals and the numbered message ids only through their
# constants: a "ZZ..." name written out as a string is an error outside runtime/symbols/
# session_globals.h, an "L" + six digits + "A" id outside contracts/message_ids.h. And that each id
# in contracts/message_ids.h is in varnik/data/Messages.Dat with the English text the comment
# above it gives, so that the comments cannot drift from the catalogue. Prints each fault as "file:line:
# what" and exits 1 when there is one; tests/ are not checked (they write the names out on purpose:
# a constant changed by mistake must not change what the tests set and expect as well).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
os.chdir(root)
checked = ("orbdesk", "keystead", "quickhop", "tools", "contracts", "varnik", "plugins", "exmodules",
           "runtime", "bench")
globals_header = "runtime/symbols/session_globals.h"
ids_header = "contracts/message_ids.h"
catalogue = "varnik/data/Messages.Dat"
global_re = re.compile(r'"ZZ[A-Z0-9_]*"')
id_re = re.compile(r'"L[0-9]{6}A"')
constant_re = re.compile(r'^inline constexpr char (k\w+)\[\] = "(L[0-9]{6}A)";$')
comment_re = re.compile(r'^// "(.*?)"(:|$)')

faults = []
for folder in checked:
    for dirpath, _, files in os.walk(folder):
        for f in sorted(files):
            src = os.path.join(dirpath, f)
            if not f.endswith((".cpp", ".h")):
                continue
            with open(src, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    code = line.split("//", 1)[0]
                    if src != globals_header:
                        for m in global_re.finditer(code):
                            faults.append("%s:%d: %s written out; use its constant in %s"
                                          % (src, number, m.group(0), globals_header))
                    if src != ids_header:
                        for m in id_re.finditer(code):
                            faults.append("%s:%d: message id %s written out; use its constant in %s"
                                          % (src, number, m.group(0), ids_header))

english = {}
with open(catalogue, encoding="utf-8") as text:
    for line in text:
        if line.startswith("#") or "\t" not in line:
            continue
        fields = line.rstrip("\n").split("\t")
        english[fields[0]] = fields[1]
lines = []
if os.path.isfile(ids_header):
    with open(ids_header, encoding="utf-8") as text:
        lines = text.read().split("\n")
else:
    faults.append("%s: missing" % ids_header)
for number, line in enumerate(lines, 1):
    if not line.startswith("inline constexpr"):
        continue
    m = constant_re.match(line)
    said = comment_re.match(lines[number - 2]) if number > 1 else None
    if not m or not said:
        faults.append('%s:%d: not in the form: // "English text" and below it '
                      'inline constexpr char kName[] = "L000000A";' % (ids_header, number))
    elif m.group(2) not in english:
        faults.append("%s:%d: %s is not in %s" % (ids_header, number, m.group(2), catalogue))
    elif english[m.group(2)] != said.group(1):
        faults.append('%s:%d: %s reads "%s" in %s' % (ids_header, number, m.group(2), english[m.group(2)],
                                                      catalogue))

for fault in faults:
    print(fault)
if faults:
    print("check-names.sh: %d fault(s)" % len(faults), file=sys.stderr)
    sys.exit(1)
print("check-names.sh: session globals and message ids are named through their constants")
PY

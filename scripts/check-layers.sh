#!/usr/bin/env bash
# Checks that no #include crosses a layer the wrong way. The layers, from the top:
#   programs (orbdesk/, keystead/, quickhop/, tools/) -> contracts/ -> varnik/, plugins/,
#   exmodules/ -> runtime/ -> libraries
# and the rules:
#   - runtime/ includes nothing from contracts/, varnik/, plugins/, exmodules/ or the programs;
#     varnik/, plugins/, exmodules/ and contracts/ include no program's headers;
#   - runtime/table/, runtime/expr/, runtime/value/ and runtime/symbols/ include no Qt header;
#   - plugins/ and exmodules/ include only contracts/, runtime/'s public headers and their own
#     folder's (not varnik/'s own headers, not an engine's table/sqlite/* or table/pgsql/*);
#   - no program includes another program's headers, with one exception: tools/ may include the
#     launcher's rules library (orbdesk/rules/), see shared_rules below;
#   - a runtime internal header (internal.h, *_impl.h) is included only from its own folder.
# An include is resolved as the compiler does: a quoted one relative to the including file first,
# then along the include roots of the build (ORB_INCLUDE_ROOTS overrides them, relative to the
# repository, separated by spaces). Prints each crossing as "file:line: include — rule" and exits 1
# when there is one; tests/ and bench/ are not checked.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
os.chdir(root)
roots = os.environ.get("ORB_INCLUDE_ROOTS",
                       ". runtime varnik tools orbdesk quickhop keystead").split()
programs = ("orbdesk", "keystead", "quickhop", "tools")
checked = programs + ("contracts", "varnik", "plugins", "exmodules", "runtime")
qt_free = ("runtime/table/", "runtime/expr/", "runtime/value/", "runtime/symbols/")
include_re = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
qt_re = re.compile(r'^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|q[a-z0-9_]*\.h$)')


def top(path):
    return path.split("/", 1)[0]


def resolve(including, name, quoted):
    """The repository path the include names, or None when it lies outside the tree."""
    candidates = [os.path.dirname(including)] if quoted else []
    candidates += roots
    for base in candidates:
        path = os.path.normpath(os.path.join(base, name))
        if not path.startswith("..") and os.path.isfile(path):
            return path
    return None


# The one exception to "no program includes another program's headers": the administrator's tool
# (tools/) includes the launcher's widget-free rules library (orbdesk/rules/, target
# orbdesk_rules), shared so that what the tool says about a user's menu and rights comes from the
# launcher's own code and can never disagree with it. Nothing else of orbdesk/, and no other pair.
def shared_rules(src, target):
    return top(src) == "tools" and target.startswith("orbdesk/rules/")


def is_internal(path):
    base = os.path.basename(path)
    return base == "internal.h" or base.endswith("_impl.h")


def crossings(src, name, target, quoted):
    """The rules the include of target (a repository path or None) from src breaks."""
    layer = top(src)
    if target is None:
        if not quoted and src.startswith(qt_free) and qt_re.match(name):
            yield "runtime/table, expr, value and symbols include no Qt header"
        return
    to = top(target)
    if layer == "runtime" and to in ("contracts", "varnik", "plugins", "exmodules") + programs:
        yield "runtime/ includes nothing from contracts/, varnik/, plugins/, exmodules/ or the programs"
    if layer in ("contracts", "varnik", "plugins", "exmodules") and to in programs:
        yield layer + "/ includes no program's headers"
    if layer in ("plugins", "exmodules"):
        own = os.path.dirname(target) == os.path.dirname(src)
        engine = target.startswith(("runtime/table/sqlite/", "runtime/table/pgsql/"))
        if engine:
            yield layer + "/ includes no engine's header (table/sqlite/*, table/pgsql/*)"
        elif not own and to not in ("contracts", "runtime"):
            yield layer + "/ includes only contracts/ and runtime/'s public headers"
    if layer in programs and to in programs and to != layer and not shared_rules(src, target):
        yield "no program includes another program's headers"
    if is_internal(target) and os.path.dirname(target) != os.path.dirname(src):
        yield "an internal header is included only from its own folder"


found = 0
for folder in checked:
    for dirpath, _, files in os.walk(folder):
        for f in sorted(files):
            if not f.endswith((".cpp", ".h")):
                continue
            src = os.path.join(dirpath, f)
            with open(src, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    m = include_re.match(line)
                    if not m:
                        continue
                    quoted = m.group(1) == '"'
                    name = m.group(2)
                    target = resolve(src, name, quoted)
                    for rule in crossings(src, name, target, quoted):
                        found += 1
                        shown = '"%s"' % name if quoted else "<%s>" % name
                        print("%s:%d: %s — %s" % (src, number, shown, rule))
if found:
    print("check-layers.sh: %d include(s) cross a layer the wrong way" % found, file=sys.stderr)
    sys.exit(1)
print("check-layers.sh: no include crosses a layer the wrong way")
PY

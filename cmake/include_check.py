#!/usr/bin/env python3
"""Every quoted #include of every compiled source, and of the headers of
ours they reach, resolves where its includer may look:

  - beside the includer, or elsewhere in the includer's own module;
  - through an include folder of the compile that is a public folder (the
    layer check, cmake/layers.cmake, has vetted each folder of each target:
    its own module's, or a public folder at its layer or below), without
    leaving that folder;
  - outside the source tree or in the build tree (system, generated).

No include climbs with "../" but in a module's own tests/ and fuzz/ folders,
and there only within the module; a header of another module is named by its
module's path ("wifi/wifi.h"), a bare name only for a library stand-in's own
flat headers ("FreeRTOS.h").

  include_check.py ROOT BUILD

reads BUILD/compile_commands.json (each source with its include folders) and
BUILD/layer_modules.txt (the module folders, written by the layer check).
Fails with file, line and include of every finding."""
import json
import os
import re
import shlex
import sys

# Findings the tree keeps for now, each with why: (includer, include).
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root = os.path.realpath(sys.argv[1])
    build = os.path.realpath(sys.argv[2])
    try:
        with open(os.path.join(build, "compile_commands.json")) as f:
            commands = json.load(f)
        with open(os.path.join(build, "layer_modules.txt")) as f:
            modules = sorted((os.path.normpath(line.strip()) for line in f if line.strip()), key=len, reverse=True)
    except OSError as error:
        sys.exit(f"include check: {error} (configure {build} first)")

    def ours(path):
        return path.startswith(root + os.sep) and not (path == build or path.startswith(build + os.sep))

    owners = {}

    def owner(path):
        folder = os.path.dirname(path)
        if folder not in owners:
            owners[folder] = next((m for m in modules if folder == m or folder.startswith(m + os.sep)), "")
        return owners[folder]

    def rel(path):
        return os.path.relpath(path, root)

    lines_of = {}

    def includes(path):
        if path not in lines_of:
            found = []
            try:
                with open(path, errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if match:
                            found.append((number, match.group(1)))
            except OSError:
                pass
            lines_of[path] = found
        return lines_of[path]

    exists = {}

    def isfile(path):
        if path not in exists:
            exists[path] = os.path.isfile(path)
        return exists[path]

    def shim(path):
        # A stand-in keeps its library's own include names, flat ones among
        # them, and includes what its library includes by the same names (the
        # kernel's "FreeRTOSConfig.h", which the firmware provides).
        return rel(path).split(os.sep)[0] == "shims"

    def in_tests(path):
        module = owner(path)
        inside = os.path.relpath(os.path.dirname(path), module).split(os.sep) if module else []
        return "tests" in inside or "fuzz" in inside

    findings = {}

    def find(path, number, name, what):
        key = (rel(path), name)
        if key in EXCEPTIONS:
            return
        findings[(rel(path), number, name)] = what

    # The compiles grouped by their include folders: a header reached under
    # the same folders is checked once.
    groups = {}
    for entry in commands:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not ours(source):
            continue
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        quote, normal = [], []
        i = 0
        while i < len(args):
            arg = args[i]
            for flag, into in (("-iquote", quote), ("-isystem", normal), ("-I", normal)):
                if arg == flag and i + 1 < len(args):
                    into.append(args[i + 1])
                    i += 1
                    break
                if arg.startswith(flag) and len(arg) > len(flag):
                    into.append(arg[len(flag):])
                    break
            i += 1
        folders = tuple(os.path.normpath(os.path.join(entry["directory"], d)) for d in quote + normal)
        groups.setdefault(folders, []).append(source)

    for folders, sources in groups.items():
        seen = set()
        work = list(sources)
        while work:
            path = work.pop()
            if path in seen:
                continue
            seen.add(path)
            for number, name in includes(path):
                if ".." in name.split("/") and not in_tests(path):
                    find(path, number, name, "climbs with ../ outside a module's tests and fuzz folders")
                    continue
                beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                if isfile(beside):
                    if ours(beside) and owner(beside) != owner(path):
                        find(path, number, name, f"reaches {rel(beside)}, in another module ({rel(owner(beside)) or 'the top folder'})")
                        continue
                    if ours(beside):
                        work.append(beside)
                    continue
                for folder in folders:
                    target = os.path.normpath(os.path.join(folder, name))
                    if not isfile(target):
                        continue
                    if not ours(folder):
                        break
                    if not target.startswith(folder + os.sep):
                        find(path, number, name, f"leaves the include folder {rel(folder)} for {rel(target)}")
                    elif owner(target) != owner(path) and not re.search(r"/public(/|$)", folder):
                        find(path, number, name, f"resolves into {rel(folder)}, a private folder of {rel(owner(target)) or 'the top folder'}")
                    elif "/" not in name and owner(target) != owner(path) and not shim(target) and not shim(path):
                        find(path, number, name, f"names a bare file of {rel(owner(target))}: include it by its module's public path")
                    else:
                        work.append(target)
                    break

    if findings:
        lines = [f"  {path}:{number}: #include \"{name}\" {what}" for (path, number, name), what in sorted(findings.items())]
        sys.exit(f"include check: {len(findings)} of the includes reach where their file may not look:\n" + "\n".join(lines))
    count = len({source for sources in groups.values() for source in sources})
    print(f"include check: every quoted include of {count} sources resolves where it may")


if __name__ == "__main__":
    main()

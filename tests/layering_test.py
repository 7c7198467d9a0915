#!/usr/bin/env python3
"""Fails when a folder reaches upward: an #include of one of our headers, or a
CMake link to one of our libraries, that its layer may not use; and, given a
build folder, when a layer's view of the tree there (what the compiler sees
for that layer's files, cmake/layers.cmake) holds other folders than those
the layer may include.

Run as `layering_test.py [--self-test] [--views BUILD_DIR] [SOURCE_ROOT]`;
`--self-test` first checks that the checker itself catches a wrong include,
so the check cannot pass by finding nothing.
"""

import json
import pathlib
import re
import sys

# platform/*.h are the interfaces the program is written against; every
# subfolder of platform/ is a backend that implements them.
PLATFORM = "platform"
BACKENDS = "platform/*"

# Folder -> the folders of ours it may include (besides itself), the one
# table the build uses too. Folders not listed (app, tests, bench) may
# include anything.
LAYERS_FILE = pathlib.Path(__file__).resolve().parent.parent / "cmake" / "layers.json"
ALLOWED = {layer: folders for layer, folders in json.loads(LAYERS_FILE.read_text()).items()
           if not layer.startswith("_")}

# Breaches let stand for now, each with the reason it stands; none today. A
# rule broken anywhere else fails the test; an exception that no longer occurs
# fails it too, so the list only shrinks.
KNOWN_EXCEPTIONS = {}

OUR_TOP_FOLDERS = {"common", "platform", "audio", "speech", "cleanup", "delivery", "dictation", "app", "service",
                   "tests", "bench"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# Our libraries, by the folder that builds them.
LIBRARY_FOLDER = [
    (re.compile(r"^sorrelvane_(xdg|gtk|x11|pulse|wayland|portal)(_\w+)?$"), BACKENDS),
    (re.compile(r"^sorrelvane_(app|startup)\w*$"), "app"),
    (re.compile(r"^sorrelvane_service\w*$"), "service"),
]


def layer_of(path: str):
    """The layer a file or include path belongs to, or None if not ours."""
    parts = path.split("/")
    if parts[0] not in OUR_TOP_FOLDERS or len(parts) < 2:
        return None
    if parts[0] == PLATFORM:
        return BACKENDS if len(parts) > 2 else PLATFORM
    return parts[0]


def may_use(layer: str, used: str) -> bool:
    return layer not in ALLOWED or used == layer or used in ALLOWED[layer]


def include_breaches(relative_path: str, text: str):
    layer = layer_of(relative_path)
    for included in INCLUDE.findall(text):
        used = layer_of(included)
        if layer and used and not may_use(layer, used):
            yield (layer, "include", included), f"{relative_path} includes {included}"


def link_breaches(relative_path: str, text: str):
    layer = layer_of(relative_path)
    for call in re.findall(r"target_link_libraries\(([^)]*)\)", text):
        for library in call.split()[1:]:
            used = next((folder for pattern, folder in LIBRARY_FOLDER if pattern.match(library)), None)
            if layer and used and not may_use(layer, used):
                yield (layer, "link", library), f"{relative_path} links {library}"


def breaches(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if relative.split("/")[0] not in OUR_TOP_FOLDERS or not path.is_file():
            continue
        if path.suffix in SOURCE_SUFFIXES:
            yield from include_breaches(relative, path.read_text(errors="replace"))
        elif path.name == "CMakeLists.txt":
            yield from link_breaches(relative, path.read_text(errors="replace"))


def check(root: pathlib.Path) -> list:
    found = {}
    for key, where in breaches(root):
        found.setdefault(key, []).append(where)
    problems = [f"{where}: {key[0]} may not use it" for key, wheres in found.items()
                if key not in KNOWN_EXCEPTIONS for where in wheres]
    problems += [f"known exception no longer occurs, remove it: {key}" for key in KNOWN_EXCEPTIONS
                 if key not in found]
    return problems


def self_test() -> list:
    cases = [
        ("dictation/controller.h", '#include "app/app_state.h"\n', True),
        ("audio/capture.cpp", '#include "platform/gtk/ui_thread.h"\n', True),
        ("common/text.cpp", '#include "platform/paths.h"\n', True),
        ("service/page.cpp", '#include "platform/events.h"\n', True),
        ("dictation/controller.cpp", '#include "speech/transcribe.h"\n', False),
        ("platform/wayland/x.cpp", '#include "platform/gtk/ui_thread.h"\n', False),
        ("app/startup.cpp", '#include "platform/wayland/backend.h"\n', False),
    ]
    failures = [f"self-test: {path} with {text.strip()} should {'fail' if bad else 'pass'}"
                for path, text, bad in cases if any(include_breaches(path, text)) != bad]
    if not any(link_breaches("cleanup/CMakeLists.txt", "target_link_libraries(x PUBLIC sorrelvane_gtk_ui)")):
        failures.append("self-test: cleanup linking a backend should fail")
    return failures


def view_entries(view: pathlib.Path) -> set:
    """What a layer's view holds: top folders, interface headers as
    "platform", backend folders as "platform/*"."""
    found = set()
    for entry in view.iterdir():
        if entry.name != PLATFORM:
            found.add(entry.name)
            continue
        for inner in entry.iterdir():
            found.add(BACKENDS if inner.is_dir() else PLATFORM)
    return found


def check_views(build: pathlib.Path) -> list:
    problems = []
    for layer, folders in ALLOWED.items():
        view = build / "layers" / re.sub(r"[^A-Za-z0-9_]", "_", layer)
        if not view.is_dir():
            problems.append(f"{view}: no view of the tree for {layer}")
            continue
        expected = set(folders) | {layer}
        if view_entries(view) != expected:
            problems.append(f"{view}: holds {sorted(view_entries(view))}, {layer} may see {sorted(expected)}")
    return problems


def main() -> int:
    args = sys.argv[1:]
    views = None
    if "--views" in args:
        at = args.index("--views")
        views = pathlib.Path(args[at + 1])
        del args[at:at + 2]
    args = [a for a in args if a != "--self-test"]
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent)
    problems = self_test() if "--self-test" in sys.argv else []
    problems += check(root)
    if views:
        problems += check_views(views)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

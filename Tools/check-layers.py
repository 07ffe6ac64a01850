#!/usr/bin/env python3
"""Checks the game's layers from outside the build's own configure check.

The modules are the libraries that cmake/QorModules.cmake declares, each in a layer:

  platform our layers over the system, the browser, audio, crash handling, collision and
           particles: they use the platform only, and every layer may use them;
  engine   the engine library's parts (KestGame): they use the engine and the platform only;
  base     the client's shared services (core, connection, audio, settings, UI, world and
           scene, script bridge, game context): they use the engine and the base;
  data     the models several features share: they use the engine and the base;
  feature  one part of the game (Player, Social, Battle, ...): it uses the engine, the base
           and the data, never another feature, never the top;
  top      the program and the game root (Game, its registry, the director and its
           controllers): it builds, owns and wires everything; only tests link it.

The configure writes the modules it declared, one a line ("name layer type folder"), to
QorModules.txt in the build folder. The checks, each one command:

  graph     configures the source tree into a scratch folder with `cmake --graphviz` and
            reads the link graph: no two game modules that depend on each other (directly
            or through any path), no feature linking a feature, no link into the top from
            below it;
  includes  no source of a feature or base folder (tests and benchmarks aside) includes
            a header of the top's folders (Game.h, GameCtrls.h, Director.h, the
            controllers') or calls Game::getSingleton;
  rebuild   from the build's dependency log (`ninja -t deps`: what a `touch` of the header
            followed by `ninja -n` would compile, without touching anything): a feature's
            header recompiles only its own module, the top and the program (tests aside);
  configure configures tiny projects with the module helper: each forbidden link stops
            the configure with a message naming both modules and the rule, each allowed
            one configures.

Exit status 0 when the check holds, 1 with the reasons otherwise, 2 on wrong use.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

GAME_LAYERS = ("base", "data", "feature", "top")


class Module:
    def __init__(self, name, layer):
        self.name = name
        self.layer = layer
        # The folders whose sources it builds (the game root's library builds two).
        self.folders = []


def read_modules(path):
    """The modules of the configure's table, by name."""
    modules = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            parts = line.rstrip("\n").split(" ", 3)
            if len(parts) == 4:
                name, layer, _, folder = parts
                modules.setdefault(name, Module(name, layer)).folders.append(folder)
    if not modules:
        raise SystemExit(f"check-layers: no modules in {path}")
    return modules


def read_graphviz(path):
    """The targets and their direct links, by target name."""
    names = {}
    links = collections.defaultdict(set)
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            match = node.match(line)
            if match:
                names[match.group(1)] = match.group(2)
                continue
            match = edge.match(line)
            if match:
                links[match.group(1)].add(match.group(2))
    graph = collections.defaultdict(set)
    for source, targets in links.items():
        for target in targets:
            graph[names[source]].add(names[target])
    return graph


def reachable(graph, start):
    seen = set()
    stack = list(graph.get(start, ()))
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(graph.get(current, ()))
    return seen


def graph_findings(graph, modules):
    """The figures of the link graph among the game's modules, and what breaks the rule."""
    game = {name for name, module in modules.items() if module.layer in GAME_LAYERS}
    direct = {name: graph.get(name, set()) & game for name in game}
    closure = {name: reachable(graph, name) & game for name in game}
    two_way = sorted({tuple(sorted((a, b))) for a in game for b in direct[a] if a in direct.get(b, ())
                      and a != b})
    mutual = sorted({tuple(sorted((a, b))) for a in game for b in closure[a] if a in closure.get(b, ())
                     and a != b})
    feature_links = sorted((a, b) for a in game for b in direct[a]
                           if modules[a].layer == "feature" and modules[b].layer == "feature")
    into_top = sorted((a, b) for a in game for b in direct[a]
                      if modules[b].layer == "top" and modules[a].layer != "top")
    return two_way, mutual, feature_links, into_top


def check_graph(args):
    modules_file = os.path.join(args.work, "QorModules.txt")
    dot = os.path.join(args.work, "graph", "Qor.dot")
    os.makedirs(os.path.dirname(dot), exist_ok=True)
    command = [args.cmake, "-S", args.source, "-B", args.work, "--graphviz=" + dot,
               "-DQOR_BUILD_TESTS=OFF", "-DQOR_BUILD_BENCHMARKS=OFF"]
    if args.generator and not os.path.exists(os.path.join(args.work, "CMakeCache.txt")):
        command += ["-G", args.generator]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        print(result.stdout[-4000:])
        print("check-layers: the scratch configure failed")
        return 1
    modules = read_modules(modules_file)
    two_way, mutual, feature_links, into_top = graph_findings(read_graphviz(dot), modules)
    game = sorted(name for name, module in modules.items() if module.layer in GAME_LAYERS)
    print(f"{len(game)} game modules: " + ", ".join(f"{name} ({modules[name].layer})" for name in game))
    print(f"two-way pairs, direct: {len(two_way)}; through any path: {len(mutual)}; "
          f"feature -> feature links: {len(feature_links)}; links into the top from below: {len(into_top)}")
    failures = [f"{a} and {b} depend on each other" for a, b in mutual]
    failures += [f"{a} (feature) links {b} (feature)" for a, b in feature_links]
    failures += [f"{a} ({modules[a].layer}) links {b} (top)" for a, b in into_top]
    return report(failures)


def source_files(folder):
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in ("tests", "bench")]
        for name in files:
            if name.endswith((".h", ".hpp", ".cpp", ".c")):
                yield os.path.join(root, name)


def check_includes(args):
    """No source below the top includes a header of the top or calls the game's singleton."""
    modules = read_modules(args.modules)
    include = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
    singleton = re.compile(r"\bGame::getSingleton(Ptr)?\b")
    top_folders = {f for m in modules.values() if m.layer == "top" for f in m.folders}
    # The top's headers: Game.h, GameCtrls.h, Director.h and the controllers'.
    top_headers = {name for folder in top_folders for name in os.listdir(folder) if name.endswith(".h")}
    # The program's folder is the game root's: a folder is below the top when none of its
    # modules is on it.
    folders = sorted({f for m in modules.values() if m.layer in ("base", "feature") for f in m.folders} - top_folders)
    failures = []
    checked = 0
    for folder in folders:
        for path in source_files(folder):
            checked += 1
            with open(path, encoding="utf-8", errors="replace") as lines:
                for number, line in enumerate(lines, 1):
                    match = include.match(line)
                    if match and os.path.basename(match.group(1)) in top_headers:
                        failures.append(f"{path}:{number}: includes {match.group(1)}, a header of the top")
                    elif singleton.search(line.split("//", 1)[0]):
                        failures.append(f"{path}:{number}: calls Game::getSingleton")
    print(f"{checked} sources in {len(folders)} feature and base folders; the top's headers: "
          + ", ".join(sorted(top_headers)))
    return report(failures)


def object_source_folder(target):
    """The source folder of an object file of the build, relative to the source tree: the
    build folder mirrors the source tree, and a source outside the target's own folder
    shows its way there with "__" for "..". None for anything else."""
    match = re.match(r"(.*)/CMakeFiles/[^/]+\.dir/(.*)$", target)
    if not match:
        return None
    inside = match.group(2).replace("__/", "../")
    return os.path.normpath(os.path.join(match.group(1), os.path.dirname(inside)))


def check_rebuild(args):
    """What `touch <header>; ninja -n` would compile, read from the dependency log."""
    modules = read_modules(args.modules)
    source_root = os.path.realpath(args.source)
    header = os.path.realpath(os.path.join(source_root, args.header))
    result = subprocess.run([args.ninja, "-C", args.build, "-t", "deps"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return report(["ninja -t deps failed: " + result.stderr.strip()])
    recompiled = []
    target = None
    for line in result.stdout.splitlines():
        if line and not line.startswith(" "):
            target = line.split(":", 1)[0]
        elif line.strip() and target:
            path = line.strip()
            if not os.path.isabs(path):
                path = os.path.join(args.build, path)
            if os.path.realpath(path) == header:
                recompiled.append(target)
    if not recompiled:
        return report([f"no object of the build depends on {args.header}: build the tree first"])
    # The header's own module and the top may recompile; tests and benchmarks are the
    # modules' own business.
    header_folder = os.path.dirname(header)
    allowed = set()
    for module in modules.values():
        folders = {os.path.realpath(f) for f in module.folders}
        if module.layer == "top" or header_folder in folders:
            allowed |= folders
    by_folder = collections.Counter()
    failures = []
    tests = 0
    for target in recompiled:
        relative = object_source_folder(target)
        folder = os.path.realpath(os.path.join(source_root, relative)) if relative else None
        if folder and re.search(r"/(tests|bench)(/|$)", folder):
            tests += 1
            continue
        shown = os.path.relpath(folder, source_root) if folder else target
        by_folder[shown] += 1
        if folder not in allowed:
            failures.append(f"{target} recompiles ({shown} is neither the header's module nor the top)")
    print(f"touching {args.header} recompiles {sum(by_folder.values())} objects of the modules and the "
          f"program (and {tests} of tests and benchmarks):")
    for shown, count in sorted(by_folder.items()):
        print(f"  {count:3d}  {shown}")
    return report(failures)


# The tiny project of the configure check: modules of each layer and one link per case.
TINY_PROJECT = """cmake_minimum_required(VERSION 3.20)
project(LayerCheck LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH "{cmake_dir}")
include(QorWarnings)
include(QorModules)
file(WRITE "${{CMAKE_CURRENT_BINARY_DIR}}/empty.cpp" "")
set(source "${{CMAKE_CURRENT_BINARY_DIR}}/empty.cpp")
qor_add_module(PlatformA LAYER platform TYPE OBJECT SOURCES ${{source}})
qor_add_module(EngineA LAYER engine TYPE OBJECT SOURCES ${{source}} DEPS PlatformA)
qor_add_module(BaseA LAYER base SOURCES ${{source}} DEPS EngineA)
qor_add_module(BaseB LAYER base SOURCES ${{source}} DEPS BaseA)
qor_add_module(DataA LAYER data SOURCES ${{source}} DEPS BaseA)
qor_add_module(FeatureA LAYER feature SOURCES ${{source}} DEPS BaseB DataA)
qor_add_module(FeatureB LAYER feature SOURCES ${{source}} DEPS BaseA)
qor_add_module(TopA LAYER top SOURCES ${{source}} DEPS FeatureA FeatureB)
add_executable(SomeTool ${{source}})
add_executable(SomeTest ${{source}})
set_target_properties(SomeTest PROPERTIES QOR_TEST TRUE)
target_link_libraries(SomeTest PRIVATE TopA)
{extra}
qor_check_layers()
"""

# (what is linked, the link, the words the configure's message must hold; none: it configures)
CONFIGURE_CASES = [
    ("a feature links a feature", "target_link_libraries(FeatureB PUBLIC FeatureA)",
     ["FeatureB (feature)", "FeatureA (feature)", "a feature links"]),
    ("a feature links the top", "target_link_libraries(FeatureA PRIVATE TopA)",
     ["FeatureA (feature)", "TopA (top)", "a feature links"]),
    ("a base module links a feature", "target_link_libraries(BaseB PUBLIC FeatureB)",
     ["BaseB (base)", "FeatureB (feature)", "a base module links"]),
    ("a base module links data", "target_link_libraries(BaseA PUBLIC DataA)",
     ["BaseA (base)", "DataA (data)", "a base module links"]),
    ("a data module links a feature", "target_link_libraries(DataA PUBLIC FeatureA)",
     ["DataA (data)", "FeatureA (feature)", "a data module links"]),
    ("the engine links the base", "target_link_libraries(EngineA PUBLIC BaseA)",
     ["EngineA (engine)", "BaseA (base)", "the engine links"]),
    ("the platform links the engine", "target_link_libraries(PlatformA PUBLIC EngineA)",
     ["PlatformA (platform)", "EngineA (engine)", "the platform links"]),
    ("a tool links the top", "target_link_libraries(SomeTool PRIVATE TopA)",
     ["SomeTool", "TopA (top)", "only the program and tests link the top"]),
    ("a module declared with a link to a feature", "qor_add_module(FeatureC LAYER feature SOURCES ${source} DEPS FeatureB)",
     ["FeatureC (feature)", "FeatureB (feature)", "a feature links"]),
    ("a feature links the base and data", "target_link_libraries(FeatureB PRIVATE DataA EngineA)", None),
    ("a feature links the platform", "target_link_libraries(FeatureB PRIVATE PlatformA)", None),
    ("the top links everything", "target_link_libraries(TopA PUBLIC BaseB DataA EngineA)", None),
    ("a tool links a feature", "target_link_libraries(SomeTool PRIVATE FeatureA)", None),
    ("an unknown layer", "qor_add_module(Odd LAYER middle SOURCES ${source})",
     ["Odd", "middle", "platform|engine|base|data|feature|top"]),
]


def check_configure(args):
    """Each forbidden link stops a tiny project's configure, naming both modules and the
    rule; each allowed one configures. One project folder and one build folder serve every
    case, so the compiler is looked at once."""
    cmake_dir = os.path.join(os.path.realpath(args.source), "cmake")
    failures = []
    work = tempfile.mkdtemp(prefix="layer-check-")
    try:
        project = os.path.join(work, "project")
        os.makedirs(project)
        command = [args.cmake, "-S", project, "-B", os.path.join(work, "build")]
        if args.generator:
            command += ["-G", args.generator]
        for case, extra, expected in CONFIGURE_CASES:
            with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as out:
                out.write(TINY_PROJECT.format(cmake_dir=cmake_dir, extra=extra))
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            # The message as a person reads it: CMake wraps and indents long lines.
            text = " ".join(result.stdout.split())
            stopped = result.returncode != 0
            print(f"{case}: {'stops' if stopped else 'configures'}")
            if expected is None:
                if stopped:
                    failures.append(f"{case}: the configure stopped:\n{result.stdout[-2000:]}")
                continue
            if not stopped:
                failures.append(f"{case}: the configure went through")
            missing = [words for words in expected if words not in text]
            if missing:
                failures.append(f"{case}: the message lacks {missing}:\n{result.stdout[-2000:]}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report(failures)


def report(failures):
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    graph = commands.add_parser("graph")
    graph.add_argument("--cmake", required=True)
    graph.add_argument("--generator")
    graph.add_argument("--source", required=True)
    graph.add_argument("--work", required=True, help="the scratch build folder (kept for the next run)")
    includes = commands.add_parser("includes")
    includes.add_argument("--modules", required=True)
    rebuild = commands.add_parser("rebuild")
    rebuild.add_argument("--ninja", required=True)
    rebuild.add_argument("--source", required=True)
    rebuild.add_argument("--build", required=True)
    rebuild.add_argument("--modules", required=True)
    rebuild.add_argument("--header", required=True, help="a feature's header, relative to the source folder")
    configure = commands.add_parser("configure")
    configure.add_argument("--cmake", required=True)
    configure.add_argument("--generator")
    configure.add_argument("--source", required=True)
    args = parser.parse_args()
    checks = {"graph": check_graph, "includes": check_includes, "rebuild": check_rebuild,
              "configure": check_configure}
    return checks[args.command](args)


if __name__ == "__main__":
    sys.exit(main())

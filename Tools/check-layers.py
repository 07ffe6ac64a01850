#!/usr/bin/env python3
"""Checks the layers of the tree's modules from outside the build's own configure check.

The modules are the libraries and programs that cmake/QorModules.cmake declares, each in a
layer; a layer may link only the layers its rule names (LAYER_RULES below):

  platform our layers over the system, the browser, audio, crash handling, collision and
           particles: they use the platform only, and every layer may use them;
  engine   the engine library and its parts, the property bag, the game AI, and the
           updater's and starter's libraries: they use the engine and the platform only;
  base     the client's shared services (core, connection, audio, settings, UI, world and
           scene, script bridge, game context, the language libraries): they use the engine
           and the base;
  data     the models several features share: they use the engine and the base;
  feature  one part of the game (Hud, Social, Battle, ...): it uses the engine, the base
           and the data, never another feature, never the top;
  top      the programs and the game root (Game, its registry, the director and its
           controllers): it builds, owns and wires everything; only tests link it.

Every library of the tree is a module, but for the tests' and benchmarks' (in a tests/ or
bench/ folder) and the test peers' and build tools' (under Tools/). A link is judged through
whatever library that is no module it passes (a bridge), and folders count from the tree's
root, wherever it is cloned.

The configure writes what it knows of the modules to QorModules.txt in the build folder, one
fact a line: "module NAME LAYER TYPE", "folder NAME DIR", "source NAME FILE", "include NAME
DIR", "link NAME MODULE" (the modules it reaches) and "target NAME test|tool|none" for the
other targets. The checks, each one command:

  graph     configures the source tree into a scratch folder with `cmake --graphviz` and
            reads the link graph, each link judged through the bridges it passes: no module
            reaching a layer its own may not, no target but the tests reaching the top, no
            two game modules that depend on each other (directly or through any path);
  includes  every source and header of a module (tests and benchmarks aside) includes only
            headers of its own module and of the modules it links (a module made of others,
            the engine library, stands for its parts), in every layer; a header belongs to
            the module that lists it or its source, or else to the one library module of its
            folder;
  rebuild   from the build's dependency log (`ninja -t deps`: what a `touch` of the header
            followed by `ninja -n` would compile, without touching anything): a feature's
            header recompiles only its own module, the top, and tests and tools;
  configure configures tiny projects with the module helper: each forbidden link stops
            the configure with a message naming both ends and the rule, each allowed one
            configures;
  planted   each of graph, includes and rebuild run on small planted inputs: each fails on
            its violation (a bridge, an include of a module not linked in each layer, a
            clone under a folder named tests) and passes once the plant is gone.

Exit status 0 when the check holds, 1 with the reasons otherwise, 2 on wrong use.
"""

import argparse
import collections
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
from contextlib import redirect_stdout

LAYERS = ("platform", "engine", "base", "data", "feature", "top")
GAME_LAYERS = ("base", "data", "feature", "top")
# The layers a module of each layer may link (cmake/QorModules.cmake says the same).
LAYER_RULES = {
    "platform": {"platform"},
    "engine": {"platform", "engine"},
    "base": {"platform", "engine", "base"},
    "data": {"platform", "engine", "base"},
    "feature": {"platform", "engine", "base", "data"},
    "top": set(LAYERS),
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")


class Module:
    def __init__(self, name, layer, kind):
        self.name = name
        self.layer = layer
        self.kind = kind  # STATIC, SHARED, MODULE, OBJECT, INTERFACE or EXECUTABLE
        self.folders = []
        self.sources = []
        self.includes = []
        self.links = set()


class Table:
    """What the configure wrote: the modules, and the kind of every other target."""

    def __init__(self, path):
        self.modules = {}
        self.targets = {}
        facts = []
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) == 3:
                    facts.append(parts)
        for fact, name, rest in facts:
            if fact == "module":
                layer, kind = rest.split(" ")
                self.modules[name] = Module(name, layer, kind)
            elif fact == "target":
                self.targets[name] = rest
        for fact, name, rest in facts:
            module = self.modules.get(name)
            if fact == "folder":
                module.folders.append(os.path.realpath(rest))
            elif fact == "source":
                module.sources.append(os.path.realpath(rest))
            elif fact == "include":
                module.includes.append(os.path.realpath(rest))
            elif fact == "link":
                module.links.add(rest)
        if not self.modules:
            raise SystemExit(f"check-layers: no modules in {path}")


def report(failures):
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


def inside(path, root):
    """The path relative to the root when it lies inside it, else None."""
    relative = os.path.relpath(path, root)
    return None if relative == ".." or relative.startswith("../") else relative


def is_test_path(relative):
    """A test's or benchmark's file or folder, by its path inside the tree."""
    return bool(re.search(r"(^|/)(tests|bench)(/|$)", relative))


# --- graph ---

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


def reached_modules(graph, modules, start):
    """The modules the start reaches through its links, each with the targets that are no
    module it passed on the way (empty for a direct link)."""
    reached = {}
    seen = {start}
    queue = collections.deque((link, ()) for link in sorted(graph.get(start, ())))
    while queue:
        current, way = queue.popleft()
        if current in seen:
            continue
        seen.add(current)
        if current in modules:
            reached.setdefault(current, way)
            continue
        for link in sorted(graph.get(current, ())):
            queue.append((link, way + (current,)))
    return reached


def graph_findings(graph, table):
    """The figures of the link graph and what breaks the rules, each link judged through the
    bridges it passes."""
    modules = table.modules
    reach = {name: reached_modules(graph, modules, name) for name in graph.keys() | modules.keys()}
    failures = []
    for name in sorted(modules):
        layer = modules[name].layer
        for other, way in sorted(reach[name].items()):
            if modules[other].layer not in LAYER_RULES[layer]:
                through = f" through {' and '.join(way)}" if way else ""
                failures.append(f"{name} ({layer}) links {other} ({modules[other].layer}){through}")
            elif way:
                failures.append(f"{name} ({layer}) links {other} through {' and '.join(way)}, "
                                "which is no module")
    for name in sorted(reach):
        if name in modules or table.targets.get(name) == "test":
            continue
        for other, way in sorted(reach[name].items()):
            if modules[other].layer == "top":
                through = f" through {' and '.join(way)}" if way else ""
                failures.append(f"{name} links {other} (top){through}: only the programs and tests link it")
    game = {name for name, module in modules.items() if module.layer in GAME_LAYERS}
    direct = {name: set(reach[name]) & game for name in game}
    closure = {}
    for name in game:
        seen = set()
        stack = list(direct[name])
        while stack:
            current = stack.pop()
            if current not in seen:
                seen.add(current)
                stack.extend(direct.get(current, ()))
        closure[name] = seen
    two_way = sorted({tuple(sorted((a, b))) for a in game for b in direct[a] if a in direct[b] and a != b})
    mutual = sorted({tuple(sorted((a, b))) for a in game for b in closure[a] if a in closure[b] and a != b})
    failures += [f"{a} and {b} depend on each other" for a, b in mutual]
    feature_links = sorted((a, b) for a in game for b in direct[a]
                           if modules[a].layer == "feature" and modules[b].layer == "feature")
    into_top = sorted((a, b) for a in game for b in direct[a]
                      if modules[b].layer == "top" and modules[a].layer != "top")
    figures = (f"two-way pairs, direct: {len(two_way)}; through any path: {len(mutual)}; "
               f"feature -> feature links: {len(feature_links)}; links into the top from below: {len(into_top)}")
    return figures, failures


def check_graph(args):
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
    return judge_graph(read_graphviz(dot), Table(os.path.join(args.work, "QorModules.txt")))


def judge_graph(graph, table):
    figures, failures = graph_findings(graph, table)
    by_layer = collections.Counter(module.layer for module in table.modules.values())
    print(f"{len(table.modules)} modules: " + ", ".join(f"{by_layer[layer]} {layer}" for layer in LAYERS))
    print(figures)
    return report(failures)


# --- includes ---

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def header_owners(table, root):
    """The module of each header of the modules' folders: the module that lists it or the
    source beside it of the same name, or else the one library module of its folder (or of
    the nearest folder above it that has modules). A header that none or several of these
    claim maps to a list of the claimants, which the check reports."""
    listed = collections.defaultdict(set)
    for module in table.modules.values():
        for source in module.sources:
            listed[source].add(module.name)
    libraries = collections.defaultdict(set)
    for module in table.modules.values():
        if module.kind != "EXECUTABLE":
            for folder in module.folders:
                libraries[folder].add(module.name)
    owners = {}
    folders = sorted({f for module in table.modules.values() for f in module.folders})
    for folder in folders:
        for path in product_files(folder, root, SOURCE_SUFFIXES[:2]):
            if path in owners:
                continue
            stem = os.path.splitext(path)[0]
            claim = set(listed.get(path, ()))
            if not claim:
                for suffix in (".cpp", ".c"):
                    claim |= listed.get(stem + suffix, set())
            if len(claim) > 1:
                # A source compiled into a program as well as its library: the library's.
                claim = {name for name in claim if table.modules[name].kind != "EXECUTABLE"} or claim
            if not claim:
                place = os.path.dirname(path)
                while place not in libraries and inside(place, root) not in (None, "."):
                    place = os.path.dirname(place)
                claim = libraries.get(place, set())
            owners[path] = sorted(claim)[0] if len(claim) == 1 else sorted(claim)
    return owners


def product_files(folder, root, suffixes):
    """The files of the folder and below it, tests and benchmarks aside."""
    for place, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in ("tests", "bench"))
        relative = inside(place, root)
        if relative is not None and is_test_path(relative):
            continue
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.realpath(os.path.join(place, name))


def include_index(search):
    """The files below each folder a module's includes are searched in, by the path an
    include would spell them with."""
    index = collections.defaultdict(set)
    for folder in search:
        for place, _, files in os.walk(folder):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES[:2]):
                    path = os.path.join(place, name)
                    index[os.path.relpath(path, folder)].add(os.path.realpath(path))
    return index


def resolve(spelled, angle, including, index):
    """The files of the tree an include may mean: beside the including file first (quoted
    form), else under any module's include folder."""
    if not angle:
        beside = os.path.realpath(os.path.join(os.path.dirname(including), spelled))
        if os.path.isfile(beside):
            return [beside]
    return sorted(index.get(os.path.normpath(spelled), ()))


def include_findings(table, root):
    modules = table.modules
    owners = header_owners(table, root)
    failures = []
    for path, owner in sorted(owners.items()):
        if isinstance(owner, list):
            if owner:
                failures.append(f"{os.path.relpath(path, root)}: a header that modules "
                                f"{', '.join(owner)} share: list it in the SOURCES of its module")
            else:
                failures.append(f"{os.path.relpath(path, root)}: a header of no module")
    index = include_index(sorted({f for module in modules.values() for f in module.includes + module.folders}))
    # A module without sources of its own is made of the modules it links.
    made_of = {name: module.links for name, module in modules.items() if not module.sources}
    files = collections.defaultdict(set)
    for name, module in modules.items():
        for source in module.sources:
            relative = inside(source, root)
            if relative is not None and not is_test_path(relative):
                files[source].add(name)
    for path, owner in owners.items():
        if isinstance(owner, str):
            files[path].add(owner)
    checked = 0
    for path in sorted(files):
        checked += 1
        for name in sorted(files[path]):
            allowed = {name} | modules[name].links
            for link in modules[name].links:
                allowed |= made_of.get(link, set())
            with open(path, encoding="utf-8", errors="replace") as lines:
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    meant = resolve(match.group(2), match.group(1) == "<", path, index)
                    if not meant:
                        continue  # from outside the tree
                    claims = [owners.get(found) for found in meant]
                    if any(isinstance(claim, str) and claim in allowed for claim in claims):
                        continue
                    named = sorted({claim for claim in claims if isinstance(claim, str)})
                    what = (f"a header of {' or '.join(named)}, which {name} does not link" if named
                            else "a header of no module")
                    failures.append(f"{os.path.relpath(path, root)}:{number}: includes {match.group(2)}, {what}")
    print(f"{checked} sources and headers of {len(modules)} modules; {len(owners)} headers")
    return failures


def check_includes(args):
    return report(include_findings(Table(args.modules), os.path.realpath(args.source)))


# --- rebuild ---

def object_target(path):
    """The target an object file of the build belongs to ("CMakeFiles/<target>.dir/"), or
    None for anything else."""
    match = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", path)
    return match.group(1) if match else None


def rebuild_findings(deps, table, source_root, build, header):
    """What recompiles when the header changes, by the dependency log's text: the objects of
    modules other than the header's own and the top, tests aside, are failures."""
    header = os.path.realpath(os.path.join(source_root, header))
    recompiled = []
    target = None
    for line in deps.splitlines():
        if line and not line.startswith(" "):
            target = line.split(":", 1)[0]
        elif line.strip() and target:
            path = line.strip()
            if not os.path.isabs(path):
                path = os.path.join(build, path)
            if os.path.realpath(path) == header:
                recompiled.append(target)
    if not recompiled:
        return None, [f"no object of the build depends on {os.path.relpath(header, source_root)}: build the tree first"]
    owners = [name for name, module in table.modules.items()
              if any(os.path.realpath(source) == header or
                     os.path.splitext(os.path.realpath(source))[0] == os.path.splitext(header)[0]
                     for source in module.sources)]
    folder = os.path.dirname(header)
    if not owners:
        owners = [name for name, module in table.modules.items()
                  if module.kind != "EXECUTABLE" and folder in module.folders]
    allowed = set(owners) | {name for name, module in table.modules.items() if module.layer == "top"}
    by_module = collections.Counter()
    failures = []
    tests = 0
    for target in recompiled:
        name = object_target(target)
        if name in table.modules:
            by_module[name] += 1
            if name not in allowed:
                failures.append(f"{target} recompiles ({name} is neither the header's module nor the top)")
        elif name is not None and table.targets.get(name) in ("test", "tool"):
            tests += 1
        else:
            failures.append(f"{target} recompiles (no module of the table)")
    summary = (f"touching {os.path.relpath(header, source_root)} recompiles {sum(by_module.values())} objects of "
               f"the modules and programs (and {tests} of tests, benchmarks and tools):\n" +
               "\n".join(f"  {count:3d}  {name}" for name, count in sorted(by_module.items())))
    return summary, failures


def check_rebuild(args):
    result = subprocess.run([args.ninja, "-C", args.build, "-t", "deps"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return report(["ninja -t deps failed: " + result.stderr.strip()])
    summary, failures = rebuild_findings(result.stdout, Table(args.modules), os.path.realpath(args.source),
                                         os.path.realpath(args.build), args.header)
    if summary:
        print(summary)
    return report(failures)


# --- configure ---

# The tiny project of the configure check: modules of each layer, a test program in its
# tests/ folder, a test peer's library under Tools/, and one link per case. It sits in a
# folder named tests, as a clone may: what is a test is judged inside the tree.
TINY_PROJECT = """cmake_minimum_required(VERSION 3.20)
project(LayerCheck LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH "{cmake_dir}")
include(QorWarnings)
include(QorModules)
file(WRITE "${{CMAKE_CURRENT_BINARY_DIR}}/empty.cpp" "")
set(source "${{CMAKE_CURRENT_BINARY_DIR}}/empty.cpp")
qor_add_module(PlatformA LAYER platform TYPE OBJECT SOURCES ${{source}})
qor_add_module(EngineA LAYER engine TYPE OBJECT SOURCES ${{source}} DEPS PlatformA)
qor_add_module(EngineAll LAYER engine TYPE SHARED INCLUDES DEPS EngineA PlatformA)
qor_add_module(BaseA LAYER base SOURCES ${{source}} DEPS EngineAll)
qor_add_module(BaseB LAYER base SOURCES ${{source}} DEPS BaseA)
qor_add_module(DataA LAYER data SOURCES ${{source}} DEPS BaseA)
qor_add_module(FeatureA LAYER feature SOURCES ${{source}} DEPS BaseB DataA)
qor_add_module(FeatureB LAYER feature SOURCES ${{source}} DEPS BaseA)
qor_add_module(TopA LAYER top SOURCES ${{source}} DEPS FeatureA FeatureB)
qor_add_module(ProgramA LAYER top TYPE EXECUTABLE SOURCES ${{source}} DEPS TopA)
add_executable(SomeTool ${{source}})
add_subdirectory(tests)
add_subdirectory(Tools)
{extra}
qor_check_layers()
"""
TINY_TESTS = """add_executable(SomeTest ${source})
target_link_libraries(SomeTest PRIVATE TopA)
add_library(SomeTestSupport STATIC ${source})
"""
TINY_TOOLS = """add_library(PeerLib STATIC ${source})
add_executable(SomePeer ${source})
target_link_libraries(SomePeer PRIVATE PeerLib FeatureA)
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
     ["SomeTool", "TopA (top)", "only the programs and tests link the top"]),
    ("a test peer links the top", "target_link_libraries(PeerLib PRIVATE TopA)",
     ["PeerLib", "TopA (top)", "only the programs and tests link the top"]),
    ("a module declared with a link to a feature", "qor_add_module(FeatureC LAYER feature SOURCES ${source} DEPS FeatureB)",
     ["FeatureC (feature)", "FeatureB (feature)", "a feature links"]),
    ("a library without a layer", "add_library(Loose STATIC ${source})",
     ["Loose is a library without a layer", "declare it with qor_add_module"]),
    ("an interface library without a layer", "add_library(LooseFace INTERFACE)",
     ["LooseFace is a library without a layer"]),
    ("a feature links a feature through a bridge",
     "add_library(Bridge STATIC ${source})\ntarget_link_libraries(Bridge PUBLIC FeatureA)\n"
     "target_link_libraries(FeatureB PRIVATE Bridge)",
     ["FeatureB (feature) links FeatureA (feature) through Bridge", "Bridge is a library without a layer",
      "FeatureB (feature) links Bridge, which is no module"]),
    ("a feature links a feature through a test's library",
     "target_link_libraries(SomeTestSupport PUBLIC FeatureA)\ntarget_link_libraries(FeatureB PRIVATE SomeTestSupport)",
     ["FeatureB (feature) links FeatureA (feature) through SomeTestSupport",
      "FeatureB (feature) links SomeTestSupport, which is no module"]),
    ("a base module links a test peer", "target_link_libraries(BaseA PRIVATE PeerLib)",
     ["BaseA (base) links PeerLib, which is no module"]),
    ("a tool links the top through two bridges",
     "add_library(Outer STATIC ${source})\nadd_library(Inner INTERFACE)\n"
     "target_link_libraries(Inner INTERFACE TopA)\ntarget_link_libraries(Outer PUBLIC Inner)\n"
     "target_link_libraries(SomeTool PRIVATE Outer)",
     ["SomeTool links TopA (top) through Outer and Inner", "only the programs and tests link the top"]),
    ("a feature links the base and data", "target_link_libraries(FeatureB PRIVATE DataA EngineA)", None),
    ("a feature links the platform", "target_link_libraries(FeatureB PRIVATE PlatformA)", None),
    ("the top links everything", "target_link_libraries(TopA PUBLIC BaseB DataA EngineA)", None),
    ("a tool links a feature", "target_link_libraries(SomeTool PRIVATE FeatureA)", None),
    ("a test's library links the top", "target_link_libraries(SomeTestSupport PUBLIC TopA)", None),
    ("an unknown layer", "qor_add_module(Odd LAYER middle SOURCES ${source})",
     ["Odd", "middle", "platform|engine|base|data|feature|top"]),
]


def check_configure(args):
    """Each forbidden link stops a tiny project's configure, naming both ends and the rule;
    each allowed one configures. One project folder and one build folder serve every case,
    so the compiler is looked at once."""
    cmake_dir = os.path.join(os.path.realpath(args.source), "cmake")
    failures = []
    work = tempfile.mkdtemp(prefix="layer-check-")
    try:
        project = os.path.join(work, "tests", "project")
        for folder, text in (("tests", TINY_TESTS), ("Tools", TINY_TOOLS)):
            os.makedirs(os.path.join(project, folder))
            with open(os.path.join(project, folder, "CMakeLists.txt"), "w", encoding="utf-8") as out:
                out.write(text)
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


# --- planted ---

# A small tree of modules, one in each layer, for the includes check: each file includes a
# header of its own module and of a module it links. PLANTS adds, in each layer, an include
# of a module it does not link (a module its link links, a module it does not reach, a module
# above, a header of no module, a neighbour in a shared folder); each must be found.
PLANTED_MODULES = [
    # name, layer, type, folder, sources, links
    ("PlatA", "platform", "OBJECT", "Platform/A", ["A.cpp"], []),
    ("PlatB", "platform", "OBJECT", "Platform/B", ["B.cpp"], []),
    ("EngPart", "engine", "OBJECT", "Engine/Part", ["Part.cpp"], ["PlatA"]),
    ("EngAll", "engine", "SHARED", "Engine", [], ["EngPart", "PlatA"]),
    ("BaseCore", "base", "STATIC", "Game/Core", ["Core.cpp"], ["EngAll"]),
    ("BaseShell", "base", "STATIC", "Game/Shell", ["Shell.cpp"], ["BaseCore", "BaseWorld"]),
    ("BaseWorld", "base", "STATIC", "Game/World", ["World.cpp", "Proxy.h"], ["BaseCore", "EngAll"]),
    ("BaseScene", "base", "STATIC", "Game/World", ["Scene.cpp"], ["BaseWorld", "BaseCore"]),
    ("DataRole", "data", "STATIC", "Game/Data", ["Role.cpp"], ["BaseCore"]),
    ("FeatA", "feature", "STATIC", "Game/FeatA", ["FeatA.cpp"], ["BaseShell", "DataRole", "EngAll"]),
    ("FeatB", "feature", "STATIC", "Game/FeatB", ["FeatB.cpp"], ["BaseCore"]),
    ("TopRoot", "top", "STATIC", "Game/Root", ["Root.cpp"], ["FeatA", "FeatB", "BaseScene"]),
    ("TopProgram", "top", "EXECUTABLE", "Game/Root", ["main.cpp"], ["TopRoot"]),
]
PLANTED_FILES = {
    "Platform/A/A.h": "#pragma once\n",
    "Platform/A/A.cpp": '#include "A.h"\n#include <vector>\n',
    "Platform/B/B.h": "#pragma once\n",
    "Platform/B/B.cpp": '#include "B.h"\n',
    "Engine/Part/Part.h": '#pragma once\n#include "A/A.h"\n',
    "Engine/Part/Part.cpp": '#include "Part.h"\n',
    "Game/Core/Core.h": '#pragma once\n#include "Part.h"\n#include "A/A.h"\n',
    "Game/Core/Core.cpp": '#include "Core.h"\n',
    "Game/Shell/Shell.h": '#pragma once\n#include "World.h"\n',
    "Game/Shell/Shell.cpp": '#include "Shell.h"\n#include "Core.h"\n',
    "Game/World/World.h": '#pragma once\n#include "Core.h"\n#include "Proxy.h"\n',
    "Game/World/World.cpp": '#include "World.h"\n',
    "Game/World/Proxy.h": "#pragma once\n",
    "Game/World/Scene.h": '#pragma once\n#include "World.h"\n',
    "Game/World/Scene.cpp": '#include "Scene.h"\n#include "Proxy.h"\n',
    "Game/Data/Role.h": '#pragma once\n#include "Core.h"\n',
    "Game/Data/Role.cpp": '#include "Role.h"\n',
    "Game/FeatA/FeatA.h": '#pragma once\n#include "Shell.h"\n#include "Role.h"\n',
    "Game/FeatA/FeatA.cpp": '#include "FeatA.h"\n#include "Part.h"\n',
    "Game/FeatB/FeatB.h": "#pragma once\n",
    "Game/FeatB/FeatB.cpp": '#include "FeatB.h"\n#include <Core.h>\n',
    "Game/FeatB/tests/FeatBTests.cpp": '#include "Root.h"\n#include "Scene.h"\n',
    "Game/Root/Root.h": '#pragma once\n#include "FeatA.h"\n#include "FeatB.h"\n#include "Scene.h"\n',
    "Game/Root/Root.cpp": '#include "Root.h"\n',
    "Game/Root/main.cpp": '#include "Root.h"\n',
    "Tools/Peer/Peer.h": "#pragma once\n",
}
# (the layer, the file, the line added, the words its finding must hold)
INCLUDE_PLANTS = [
    ("platform", "Platform/A/A.cpp", '#include "B/B.h"', "includes B/B.h, a header of PlatB, which PlatA does not link"),
    ("engine", "Engine/Part/Part.cpp", '#include "Core.h"', "includes Core.h, a header of BaseCore, which EngPart"),
    ("base", "Game/Core/Core.cpp", '#include "World.h"', "includes World.h, a header of BaseWorld, which BaseCore"),
    ("base, a neighbour of its folder", "Game/World/World.cpp", '#include "Scene.h"',
     "includes Scene.h, a header of BaseScene, which BaseWorld"),
    ("data", "Game/Data/Role.h", '#include "Shell.h"', "includes Shell.h, a header of BaseShell, which DataRole"),
    ("feature, a module its link links", "Game/FeatA/FeatA.cpp", '#include "World.h"',
     "includes World.h, a header of BaseWorld, which FeatA"),
    ("feature, a module it does not reach", "Game/FeatA/FeatA.cpp", '#include "Scene.h"',
     "includes Scene.h, a header of BaseScene, which FeatA"),
    ("feature, a feature", "Game/FeatB/FeatB.cpp", '#include "FeatA.h"', "includes FeatA.h, a header of FeatA, which FeatB"),
    ("feature, the top", "Game/FeatB/FeatB.h", '#include "Root.h"', "includes Root.h, a header of TopRoot, which FeatB"),
    ("top, a header of no module", "Game/Root/Root.cpp", '#include "../../Tools/Peer/Peer.h"',
     "includes ../../Tools/Peer/Peer.h, a header of no module"),
    ("top, the program", "Game/Root/main.cpp", '#include "Shell.h"', "includes Shell.h, a header of BaseShell, which TopProgram"),
    ("a header two modules of a folder share", "Game/World/Shared.h", "#pragma once",
     "Game/World/Shared.h: a header that modules BaseScene, BaseWorld share"),
]


def write_planted_tree(root, extra=None):
    files = dict(PLANTED_FILES)
    if extra:
        path, line = extra
        files[path] = files.get(path, "") + line + "\n"
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)
    lines = []
    for name, layer, kind, folder, sources, links in PLANTED_MODULES:
        full = os.path.join(root, folder)
        lines.append(f"module {name} {layer} {kind}")
        lines.append(f"folder {name} {full}")
        lines += [f"source {name} {os.path.join(full, source)}" for source in sources]
        if kind not in ("EXECUTABLE", "SHARED") or sources:
            lines.append(f"include {name} {full if not layer == 'platform' else os.path.join(root, 'Platform')}")
        lines += [f"link {name} {link}" for link in links]
    lines.append("target PeerLib tool")
    lines.append("target FeatATests test")
    table = os.path.join(root, "QorModules.txt")
    with open(table, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return Table(table)


# A link graph as cmake --graphviz draws it: the planted tree's links, and a library that is
# no module between two features.
def planted_graph(table, bridge):
    graph = collections.defaultdict(set)
    for name, module in table.modules.items():
        graph[name] |= module.links
    graph["FeatA"].add("PkgConfig::X11")
    graph["SomeTool"].add("FeatA")
    if bridge:
        graph["FeatB"].add("Bridge")
        graph["Bridge"].add("Helper")
        graph["Helper"].add("FeatA")
    return graph


def planted_deps(root, build, header, other_module_recompiles):
    """`ninja -t deps` as a build of the planted tree in a folder named tests would print it."""
    entries = [
        ("Game/FeatA/CMakeFiles/FeatA.dir/FeatA.cpp.o", ["../Game/FeatA/FeatA.cpp", "../" + header]),
        ("Game/Root/CMakeFiles/TopRoot.dir/Root.cpp.o", ["../Game/Root/Root.cpp", "../" + header]),
        ("Game/FeatA/tests/CMakeFiles/FeatATests.dir/FeatATests.cpp.o", ["../" + header]),
    ]
    if other_module_recompiles:
        entries.append(("Game/FeatB/CMakeFiles/FeatB.dir/FeatB.cpp.o", ["../Game/FeatB/FeatB.cpp", "../" + header]))
    text = ""
    for target, deps in entries:
        text += f"{target}: #deps {len(deps)}, deps mtime 1 (VALID)\n"
        text += "".join(f"    {dep}\n" for dep in deps) + "\n"
    return text


def check_planted(args):
    """Each check fails on its planted violation and passes once the plant is gone."""
    failures = []
    work = tempfile.mkdtemp(prefix="layer-plants-")
    quiet = io.StringIO()
    try:
        # A clone under a folder named tests, as the includes and rebuild checks must judge it.
        root = os.path.realpath(os.path.join(work, "tests", "clone"))
        with redirect_stdout(quiet):
            table = write_planted_tree(root)
            clean = include_findings(table, root)
        if clean:
            failures.append("includes: the planted tree without plants fails:\n  " + "\n  ".join(clean))
        for layer, path, line, expected in INCLUDE_PLANTS:
            shutil.rmtree(root)
            with redirect_stdout(quiet):
                table = write_planted_tree(root, (path, line))
                found = include_findings(table, root)
            print(f"includes, {layer}: {len(found)} finding(s)")
            if not any(expected in finding for finding in found):
                failures.append(f"includes, {layer}: no finding holds {expected!r}: {found}")
            if len(found) != 1:
                failures.append(f"includes, {layer}: {len(found)} findings, one expected: {found}")

        table.targets["SomeTool"] = "tool"
        for bridge in (False, True):
            _, found = graph_findings(planted_graph(table, bridge), table)
            print(f"graph, {'a feature through a bridge to a feature' if bridge else 'no bridge'}: "
                  f"{len(found)} finding(s)")
            if bridge and not any("FeatB (feature) links FeatA (feature) through Bridge and Helper" in f for f in found):
                failures.append(f"graph: the bridge is not found: {found}")
            if not bridge and found:
                failures.append(f"graph: findings without a plant: {found}")
        graph = planted_graph(table, False)
        graph["SomeTool"].add("Outer")
        graph["Outer"].add("TopRoot")
        _, found = graph_findings(graph, table)
        print(f"graph, a tool through a bridge to the top: {len(found)} finding(s)")
        if not any("SomeTool links TopRoot (top) through Outer" in f for f in found):
            failures.append(f"graph: the tool's way to the top is not found: {found}")

        build = os.path.join(root, "build")
        header = "Game/FeatA/FeatA.h"
        for plant in (False, True):
            summary, found = rebuild_findings(planted_deps(root, build, header, plant), table, root, build, header)
            print(f"rebuild, {'another module recompiles' if plant else 'its module, the top and a test'}: "
                  f"{len(found)} finding(s)")
            if plant and not any("FeatB is neither the header's module nor the top" in f for f in found):
                failures.append(f"rebuild: another module's recompile is not found: {found}")
            if not plant and found:
                failures.append(f"rebuild: findings without a plant: {found}")
            if summary and "(and 1 of tests, benchmarks and tools)" not in summary:
                failures.append(f"rebuild: the test's object is not counted as a test's: {summary}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report(failures)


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
    includes.add_argument("--source", required=True)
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
    commands.add_parser("planted")
    args = parser.parse_args()
    checks = {"graph": check_graph, "includes": check_includes, "rebuild": check_rebuild,
              "configure": check_configure, "planted": check_planted}
    return checks[args.command](args)


if __name__ == "__main__":
    sys.exit(main())

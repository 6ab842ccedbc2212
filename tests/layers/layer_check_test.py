# scripts/layer-check on small trees made for each case: a tree whose
# includes all point down or sideways within a folder passes; an include that
# points up fails, and the failure names the file and line of that include;
# a tree without the order cannot be checked.
#
#   layer_check_test.py SCENARIO       clean | upward | no_order
import os
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ.get("TOVEL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(SOURCE_DIR, "scripts", "layer-check")

ORDER = 'set(TOVEL_LIB_DIRS base store app)\n'
CLEAN = {
    "base/text.h": '#pragma once\n#include <string>\n',
    "base/text.cpp": '#include "base/text.h"\n',
    "store/rows.h": '#pragma once\n#include "base/text.h"\n',
    "store/rows.cpp": '#include "store/rows.h"\n#include "base/text.h"\n',
    "app/main.cpp": '#include "store/rows.h"\n#include "base/text.h"\n#include "other/outside.h"\n',
}


def make_tree(root, files, top=ORDER):
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("project(fixture)\n" + top)
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)


def expect(condition, message, result):
    if not condition:
        print(message)
        print("stdout:", result.stdout)
        print("stderr:", result.stderr)
        sys.exit(1)


def clean(root):
    make_tree(root, CLEAN)
    result = run(root)
    expect(result.returncode == 0, "a tree in order failed the check", result)
    expect("no include points up" in result.stdout, "the passing line is missing", result)


def upward(root):
    files = dict(CLEAN)
    # The planted include: line 3 of a store file reaches the app above it.
    files["store/rows.cpp"] = '#include "store/rows.h"\n#include "base/text.h"\n  #  include "app/main.h"\n'
    files["base/text.h"] = '#pragma once\n#include "store/rows.h"\n'
    make_tree(root, files)
    result = run(root)
    expect(result.returncode == 1, "an upward include passed the check", result)
    lines = result.stdout.splitlines()
    expect(lines == ["base/text.h:2: base includes store, which lies above it",
                     "store/rows.cpp:3: store includes app, which lies above it"],
           "the failure does not name exactly the planted includes", result)
    expect("2 include(s) point up" in result.stderr, "the count of faults is missing", result)


def no_order(root):
    make_tree(root, CLEAN, top="")
    result = run(root)
    expect(result.returncode == 2, "a tree without the order was checked", result)


SCENARIOS = {"clean": clean, "upward": upward, "no_order": no_order}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as root:
        SCENARIOS[sys.argv[1]](root)
    print("ok")

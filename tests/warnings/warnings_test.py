# The product's own code builds with warnings as errors in the test trees.
# Each case compiles a small file with the very command the build gives a
# product source (from the tree's compile_commands.json), so that a change
# to the flags that lets a warning through shows here: an unused static
# function, an unused member function of a file's own class and an unused
# private field each fail the compile and are named in its output; the same
# file with everything used compiles.
#
#   warnings_test.py SCENARIO       clean | unused_static | unused_member | unused_field
import json
import os
import shlex
import subprocess
import sys
import tempfile

BINARY_DIR = os.environ["TOVEL_BINARY_DIR"]
# A product source whose command stands for every product file's.
PRODUCT_SOURCE = os.path.join("foundation", "upcalls.cpp")

CLEAN = """\
namespace {
class counter {
 public:
  int next() { return ++value_; }

 private:
  int value_ = 0;
};
int twice(int n) { return 2 * n; }
}  // namespace

int fixture_entry() {
  counter c;
  return twice(c.next());
}
"""

# Each fault: the text planted into the clean file, and the words its
# diagnostic must carry.
FAULTS = {
    "unused_static": ("static int planted_unused(int n) { return n + 1; }\n",
                      ["planted_unused", "-Werror,-Wunused-function"]),
    "unused_member": ("namespace {\nstruct planted { void never_called() {} };\n}  // namespace\n",
                      ["never_called", "-Werror,-Wunused-member-function"]),
    "unused_field": ("class planted_holder {\n public:\n  int get() const { return 1; }\n\n"
                     " private:\n  int planted_field_ = 0;\n};\n",
                     ["planted_field_", "-Werror,-Wunused-private-field"]),
}


def product_command():
    with open(os.path.join(BINARY_DIR, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        if entry["file"].endswith(os.sep + PRODUCT_SOURCE):
            return entry
    sys.exit(f"no compile command for {PRODUCT_SOURCE} in {BINARY_DIR}")


def compile_fixture(text, work):
    entry = product_command()
    source = os.path.join(work, "fixture.cpp")
    with open(source, "w") as f:
        f.write(text)
    words = shlex.split(entry["command"])
    command = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word == entry["file"]:
            continue
        command.append(word)
    command += ["-o", os.path.join(work, "fixture.o"), source]
    return subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True, timeout=120)


def expect(condition, message, result):
    if not condition:
        print(message)
        print("command:", " ".join(result.args))
        print("stderr:", result.stderr)
        sys.exit(1)


def clean(work):
    result = compile_fixture(CLEAN, work)
    expect(result.returncode == 0, "the fixture with everything used did not compile", result)
    expect("warning" not in result.stderr, "the fixture with everything used gave a warning", result)


def planted(name):
    def run(work):
        text, words = FAULTS[name]
        result = compile_fixture(CLEAN + text, work)
        expect(result.returncode != 0, f"the planted {name} compiled", result)
        for word in words:
            expect(word in result.stderr, f"the failure does not name {word}", result)
    return run


SCENARIOS = {"clean": clean, **{name: planted(name) for name in FAULTS}}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as work:
        SCENARIOS[sys.argv[1]](work)
    print("ok")

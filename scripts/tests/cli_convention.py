#!/usr/bin/env python3
"""The command-line convention of the project's own tools (opkg keeps its own):

- -h and --help print the usage on standard output and exit 0;
- a usage error prints one line naming what is wrong, then the usage, on
  standard error, and exits 2.

usage: cli_convention.py BIN_DIR [BENCH_DIR]
The scripts of scripts/ and opkg's verify program are checked as well. Programs missing from the directories (components or benchmarks not built)
are left out; the run fails when none of the tools is found.
"""
import os
import re
import subprocess
import sys

# tool, directory key, usage errors as (arguments, first line of standard error)
TOOLS = [
    ("bootsim", "bin", [
        (["--bogus"], "bootsim: unknown option --bogus"),
        (["image", "--a0"], "bootsim: option --a0 needs a value"),
        (["image", "--a1", "0x100000000"], "bootsim: bad 32-bit value for --a1: 0x100000000"),
        ([], "bootsim: no IMAGE given"),
    ]),
    ("mkbootimage", "bin", [
        (["--bogus"], "mkbootimage: unknown option --bogus"),
        (["--kernel"], "mkbootimage: option --kernel needs a value"),
        (["--kernel", "k"], "mkbootimage: missing --dtb, -o"),
    ]),
    ("mtd-split-elf", "bin", [
        (["--bogus"], "mtd-split-elf: unknown option --bogus"),
        (["file", "--erase-size"], "mtd-split-elf: option --erase-size needs a value"),
        ([], "mtd-split-elf: no FILE given"),
    ]),
    ("swsim", "bin", [
        (["--bogus"], "swsim: unknown option --bogus"),
        (["--chip"], "swsim: option --chip needs a value"),
        (["--chip", "ar8216", "--phy-mode", "bogus"],
         "swsim: unknown phy mode bogus (mii gmii rmii rgmii rgmii-id sgmii)"),
        ([], "swsim: missing --chip"),
    ]),
    ("fw3", "bin", [
        (["--bogus", "check"], "fw3: unknown option --bogus"),
        (["-x", "check"], "fw3: unknown option -x"),
        (["check", "-c"], "fw3: option -c needs a value"),
        (["bogus"], "fw3: unknown command bogus (check, dump or state)"),
    ]),
    ("bench_boot_instructions", "bench", [
        (["--bogus"], "bench_boot_instructions: unknown option --bogus"),
        (["abc"], "bench_boot_instructions: bad payload size abc (megabytes, 1..23)"),
    ]),
    ("mkfeed", "scripts", [
        (["--bogus"], "mkfeed: unknown option --bogus"),
        (["feed.json", "out", "--sign"], "mkfeed: option --sign needs a value"),
        (["feed.json"], "mkfeed: missing OUTDIR"),
    ]),
    ("readme-examples", "scripts", [
        (["--bogus"], "readme-examples: unknown option --bogus"),
        (["a", "b"], "readme-examples: unexpected argument b"),
    ]),
    ("opkg-key", "opkg", [
        (["--bogus"], "opkg-key: unknown option --bogus"),
        (["verify", "file"], "opkg-key: verify needs FILE and SIGFILE"),
        ([], "opkg-key: no command given (verify)"),
    ]),
    ("install-deps", "scripts", [
        (["--bogus"], "install-deps: unknown option --bogus"),
    ]),
    ("opkg_vs_apt_cache", "bench", [
        (["--bogus"], "opkg_vs_apt_cache: unknown option --bogus"),
        (["--runs"], "opkg_vs_apt_cache: option --runs needs a value"),
    ]),
]


def run(path, args):
    p = subprocess.run([path] + args, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    dirs = {"bin": sys.argv[1], "bench": sys.argv[2] if len(sys.argv) == 3 else None,
            "scripts": os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
            "opkg": os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
                os.path.abspath(__file__)))), "package", "system", "opkg")}
    failures, checked = [], 0
    for tool, where, errors in TOOLS:
        if not dirs[where]:
            continue
        path = os.path.join(dirs[where], tool)
        if not os.access(path, os.X_OK):
            continue
        checked += 1
        def is_usage(text, tool=tool):
            return re.match(r"usage: " + re.escape(tool) + r"[ \n]", text) is not None
        for flag in ("-h", "--help"):
            rc, out, err = run(path, [flag])
            if rc != 0 or not is_usage(out) or err:
                failures.append(f"{tool} {flag}: exit {rc}, stdout {out[:60]!r}, stderr {err[:60]!r}")
        for args, first in errors:
            rc, out, err = run(path, args)
            lines = err.split("\n", 1)
            if rc != 2 or out or lines[0] != first or len(lines) < 2 or not is_usage(lines[1]):
                failures.append(f"{tool} {' '.join(args)}: exit {rc}, stdout {out[:60]!r}, "
                                f"stderr {err[:120]!r}; wanted exit 2 and {first!r} then the usage")
    for f in failures:
        print("FAIL", f)
    if checked == 0:
        print("no tool found in", sys.argv[1:])
        return 1
    print(f"{checked} tools checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

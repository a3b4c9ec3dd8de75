"""Check what the built module exports and what it needs at load time.

    check_module.py elf READELF OBJDUMP Tavrel.so
    check_module.py pe  OBJDUMP OBJDUMP Tavrel.dll

The module must export `aggregation` and nothing else. An ELF module may
need at most libc; a PE module must import nothing at all (no C runtime,
no MinGW support DLLs). Its code must call no other routine: the pass is
one function, with no calls into a library or a helper.
"""
import re
import subprocess
import sys


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def elf(readelf, path):
    out = run(readelf, "--dyn-syms", "--dynamic", "--wide", path)
    exports, needed = set(), set()
    for line in out.splitlines():
        m = re.match(r"\s*\d+: [0-9a-f]+\s+\d+ (\w+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\S+)", line)
        if m and m.group(4) != "UND" and m.group(1) not in ("SECTION", "FILE"):
            exports.add(m.group(5).split("@")[0])
        m = re.search(r"\(NEEDED\)\s+Shared library: \[(.+)\]", line)
        if m:
            needed.add(m.group(1))
    return exports, needed, {"libc.so.6"}


def pe(objdump, path):
    out = run(objdump, "-p", path)
    exports, imports = set(), set()
    in_names = False
    for line in out.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_names = True
            continue
        if in_names:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if m:
                exports.add(m.group(1))
                continue
            in_names = False
        m = re.match(r"\s*DLL Name: (\S+)", line)
        if m:
            imports.add(m.group(1))
    return exports, imports, set()


def calls(objdump, path):
    out = run(objdump, "--disassemble", "--no-show-raw-insn", path)
    return [line.strip() for line in out.splitlines() if re.search(r"\scall", line)]


def main():
    kind, tool, objdump, path = sys.argv[1:5]
    exports, deps, allowed = (elf if kind == "elf" else pe)(tool, path)
    call_sites = calls(objdump, path)
    print(f"exports: {sorted(exports)}")
    print(f"dependencies: {sorted(deps)}")
    print(f"call instructions: {len(call_sites)}")
    ok = True
    if call_sites:
        print("FAIL: the module's code calls out:\n  " + "\n  ".join(call_sites[:10]))
        ok = False
    if exports != {"aggregation"}:
        print("FAIL: the module must export aggregation and nothing else")
        ok = False
    if not deps <= allowed:
        print(f"FAIL: dependencies beyond {sorted(allowed)}: {sorted(deps - allowed)}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

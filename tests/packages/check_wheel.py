"""Checks the release wheels as pip and a package index would see them.

    check_wheel.py READELF OBJDUMP PE_OBJDUMP WHEEL [WHEEL ...]

For each wheel:
  - its name is tavrel-<version>-py3-none-<platform>.whl, and its WHEEL file
    says the same tags and that the package is not pure Python;
  - RECORD lists every file with its right hash and size;
  - it holds the package `tavrel` as the source tree has it (its modules
    and py.typed) with the module for its platform in tavrel/native/, and
    nothing else in the package;
  - the module exports `aggregation` and nothing else and calls nothing;
  - a manylinux wheel's module meets the tag's policy: an x86-64 ELF that
    needs no shared library beyond the policy's and no glibc symbol newer
    than the tag's glibc (tests/check_module.py reads the rest);
  - a win_amd64 wheel's module is an x86-64 DLL that imports nothing.
The Windows wheel cannot be installed here (no Windows Python); its module
is also run under Wine by the Windows package test.
"""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import check_module  # noqa: E402

# The package's files, as the source tree holds them.
PACKAGE = os.path.join(HERE, "..", "..", "python", "tavrel")

# The libraries every manylinux policy lets a wheel need (PEP 513 and on).
MANYLINUX_LIBRARIES = {
    "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
    "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6",
    "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1",
    "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0",
}
LEGACY_GLIBC = {"manylinux1": (2, 5), "manylinux2010": (2, 12), "manylinux2014": (2, 17)}


def glibc_of(platform):
    """The glibc version a manylinux platform tag allows, or None."""
    m = re.fullmatch(r"manylinux_(\d+)_(\d+)_x86_64", platform)
    if m:
        return int(m.group(1)), int(m.group(2))
    m = re.fullmatch(r"(manylinux\w+)_x86_64", platform)
    return LEGACY_GLIBC.get(m.group(1)) if m else None


def record_problems(wheel):
    problems = []
    names = set(wheel.namelist())
    record = next(n for n in names if n.endswith(".dist-info/RECORD"))
    listed = set()
    for line in wheel.read(record).decode().splitlines():
        path, digest, size = line.rsplit(",", 2)
        listed.add(path)
        if path == record:
            continue
        data = wheel.read(path)
        algorithm, _, value = digest.partition("=")
        got = base64.urlsafe_b64encode(hashlib.new(algorithm, data).digest()).rstrip(b"=")
        if got.decode() != value or int(size) != len(data):
            problems.append(f"RECORD has the wrong hash or size for {path}")
    if listed != names:
        problems.append(f"RECORD and the archive differ: {sorted(listed ^ names)}")
    return problems


def elf_problems(readelf, path, platform):
    problems = []
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF" or header[4] != 2 or int.from_bytes(header[18:20], "little") != 62:
        problems.append("the module is not a 64-bit x86-64 ELF")
    out = subprocess.run([readelf, "--dynamic", "--version-info", "--dyn-syms", "--wide", path],
                         check=True, capture_output=True, text=True).stdout
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", out))
    if not needed <= MANYLINUX_LIBRARIES:
        problems.append(f"needs libraries no manylinux policy allows: {needed - MANYLINUX_LIBRARIES}")
    allowed = glibc_of(platform)
    for version in set(re.findall(r"GLIBC_(\d+(?:\.\d+)+)", out)):
        if tuple(int(x) for x in version.split("."))[:2] > allowed:
            problems.append(f"needs GLIBC_{version}, newer than {platform} allows")
    print(f"  needs: {sorted(needed) or 'nothing'}; glibc symbols: "
          f"{sorted(set(re.findall(r'GLIBC_[0-9.]+', out))) or 'none'}")
    return problems


def pe_problems(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    at = int.from_bytes(data[0x3C:0x40], "little")
    if data[:2] != b"MZ" or data[at:at + 4] != b"PE\0\0" or data[at + 4:at + 6] != b"\x64\x86":
        return ["the module is not an x86-64 PE file"]
    return []


def check(wheel_path, readelf, objdump, pe_objdump):
    print(os.path.basename(wheel_path))
    m = re.fullmatch(r"tavrel-(\d+\.\d+\.\d+)-py3-none-([\w.]+)\.whl",
                     os.path.basename(wheel_path))
    if not m:
        return ["the wheel's name is not tavrel-<version>-py3-none-<platform>.whl"]
    version, platforms = m.group(1), m.group(2).split(".")
    windows = platforms == ["win_amd64"]
    if not windows and not all(glibc_of(p) for p in platforms):
        return [f"unknown platform tags {platforms}"]
    problems = []
    with zipfile.ZipFile(wheel_path) as wheel:
        problems += record_problems(wheel)
        info = wheel.read(f"tavrel-{version}.dist-info/WHEEL").decode()
        tags = set(re.findall(r"^Tag: (\S+)$", info, re.M))
        if tags != {f"py3-none-{p}" for p in platforms}:
            problems.append(f"WHEEL says tags {sorted(tags)}")
        if "Root-Is-Purelib: false" not in info:
            problems.append("WHEEL does not say Root-Is-Purelib: false")
        metadata = wheel.read(f"tavrel-{version}.dist-info/METADATA").decode()
        if "Provides-Extra: numpy" not in metadata:
            problems.append("METADATA has no numpy extra")
        module = "tavrel/native/" + ("Tavrel.dll" if windows else "Tavrel.so")
        expected = {f"tavrel/{name}" for name in os.listdir(PACKAGE)
                    if name.endswith(".py") or name == "py.typed"} | {module}
        held = {name for name in wheel.namelist() if name.startswith("tavrel/")}
        for name in sorted(expected - held):
            problems.append(f"the wheel lacks {name}")
        for name in sorted(held - expected):
            problems.append(f"the wheel holds {name}, which the package does not")
        if problems:
            return problems
        with tempfile.TemporaryDirectory() as scratch:
            path = wheel.extract(module, scratch)
            if windows:
                problems += pe_problems(path)
                exports, deps, allowed = check_module.pe(pe_objdump, path)
                calls = check_module.calls(pe_objdump, path)
            else:
                for platform in platforms:
                    problems += elf_problems(readelf, path, platform)
                exports, deps, allowed = check_module.elf(readelf, path)
                calls = check_module.calls(objdump, path)
            if exports != {"aggregation"}:
                problems.append(f"the module exports {sorted(exports)}")
            if not deps <= allowed:
                problems.append(f"the module needs {sorted(deps)}")
            if calls:
                problems.append("the module's code calls out")
    return problems


def main():
    readelf, objdump, pe_objdump, *wheels = sys.argv[1:]
    failed = False
    for wheel in wheels:
        problems = check(wheel, readelf, objdump, pe_objdump)
        for problem in problems:
            print(f"  FAIL: {problem}")
        print("  ok" if not problems else "")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

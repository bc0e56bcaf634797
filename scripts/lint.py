#!/usr/bin/env python3
"""clang-tidy over the sources we write, each with the flags of a build that compiles it, the
files in parallel.

Why not a build step (CMAKE_CXX_CLANG_TIDY), where ninja would know what a change touches and
what is up to date: the lint runs before any build, so that a finding fails the test command in
its first minutes; its Windows pass is clang reading the mingw-w64 build's sources for that
target, which no build compiles with; and the builds a release and Debian make must not need
clang-tidy. So it keeps what a build would: which sources include a changed file (from the
files themselves, as no build has run), and a file's clean verdict, under build/lint-cache,
keyed by all that can change it: the file, every header of ours, its compile command, the
checks, and the versions of the tools and of the packages whose headers it reads. Which
folder may include which is the build's to enforce, not this.

  lint.py                 every source of the linux, fuzz and win64 builds
  lint.py --only FILE...  those of FILE that are sources, and every source that includes one
                          of them, directly or through a header of ours
"""
import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
OURS = ("app", "process", "text", "platform", "tests", "bench")
CACHE = os.path.join(ROOT, "build", "lint-cache")
# Packages whose headers the lint reads: a new version can change a verdict.
HEADER_PACKAGES = ["clang-tidy", "libstdc++-12-dev", "libgtest-dev", "libgmock-dev", "libbenchmark-dev",
                   "mingw-w64-common", "mingw-w64-x86-64-dev", "g++-mingw-w64-x86-64-win32", "libclang-common-14-dev"]


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def our_files():
    for top in OURS:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            if "/corpus" in folder:
                continue
            for name in names:
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def includers(changed, files):
    """changed, and every file of ours that includes one of them, through headers of ours too."""
    included_by = {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8") as text:
            for header in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text.read(), re.M):
                included_by.setdefault(header, set()).add(path)
    found, todo = set(changed), list(changed)
    while todo:
        for path in included_by.get(todo.pop(), ()):
            if path not in found:
                found.add(path)
                todo.append(path)
    return found


def mingw_headers():
    text = run(["bash", "-c", "echo | x86_64-w64-mingw32-g++-win32 -xc++ -E -v - 2>&1"])
    block = text.split("#include <...> search starts here:")[1].split("End of search list.")[0]
    folders = [line.strip() for line in block.splitlines() if line.strip()]
    # The compiler's private headers are clang's own.
    return ["--extra-arg-before=-isystem" + f for f in folders
            if not re.search(r"/lib/gcc/.*/include(-fixed)?$", f)]


def passes():
    windows = ["--extra-arg=--target=x86_64-w64-mingw32", *mingw_headers(),
               # mingw-w64's math.h has a lower-case literal suffix (0.0l) that clang places in no
               # file: that one check stays with the Linux pass.
               "--checks=-cert-dcl16-c"]
    return [("linux", []), ("fuzz", []), ("win64", windows)]


def main():
    wanted = None
    if sys.argv[1:2] == ["--only"]:
        wanted = includers({os.path.relpath(os.path.realpath(p), ROOT) for p in sys.argv[2:]}, list(our_files()))
    headers = hashlib.sha256()
    for path in sorted(our_files()):
        if path.endswith(".h"):
            headers.update(path.encode() + b"\0" + open(os.path.join(ROOT, path), "rb").read())
    versions = run(["clang-tidy", "--version"]) + run(["dpkg-query", "-W", *HEADER_PACKAGES])
    config = open(os.path.join(ROOT, ".clang-tidy"), "rb").read()

    jobs, seen = [], set()
    for database, extra in passes():
        for entry in json.load(open(os.path.join(ROOT, "build", database, "compile_commands.json"))):
            path = os.path.relpath(entry["file"], ROOT)
            if path.startswith(("..", "build/")) or path in seen or (wanted is not None and path not in wanted):
                continue
            seen.add(path)
            key = hashlib.sha256()
            for part in (versions.encode(), config, headers.digest(), json.dumps(entry, sort_keys=True).encode(),
                         "\0".join(extra).encode(), open(os.path.join(ROOT, path), "rb").read()):
                key.update(hashlib.sha256(part).digest())
            jobs.append((path, database, extra, os.path.join(CACHE, key.hexdigest())))

    def lint(job):
        path, database, extra, verdict = job
        if os.path.exists(verdict):
            return path, True, ""
        done = subprocess.run(["clang-tidy", "-p", os.path.join(ROOT, "build", database), "--quiet", *extra, path],
                              cwd=ROOT, capture_output=True, text=True, check=False)
        findings = "\n".join(line for line in (done.stdout + done.stderr).splitlines()
                             if re.search(r"(error|warning):", line) and "warnings generated" not in line)
        clean = done.returncode == 0 and not findings
        if clean:
            os.makedirs(CACHE, exist_ok=True)
            open(verdict, "w").close()
        return path, clean, findings or done.stdout + done.stderr

    remembered = sum(os.path.exists(job[3]) for job in jobs)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for path, clean, findings in pool.map(lint, jobs):
            if not clean:
                failed.append(path)
                print(findings, file=sys.stderr)
    if failed:
        print(f"lint: {len(failed)} of {len(jobs)} files with findings: {' '.join(failed)}", file=sys.stderr)
        return 1
    print(f"lint: clean ({len(jobs)} files, {remembered} unchanged since a clean lint)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

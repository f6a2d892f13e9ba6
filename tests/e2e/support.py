"""Shared helpers for the end-to-end tests: a scratch project directory per test and a
way to run the built program in it, the project's version and the program's libraries."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("UPLOADER_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "uploader"))
SOURCE_DIR = os.environ.get("UPLOADER_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))


def project_version():
    """The one version number: project(uploader VERSION x.y.z ...) in CMakeLists.txt."""
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(uploader VERSION ([0-9.]+)", f.read())
    assert match, "no project(uploader VERSION ...) in CMakeLists.txt"
    return match.group(1)


def loaded_libraries(binary):
    """Soname -> path of each shared library the program loads, as ldd resolves them."""
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    return dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))


class Run:
    def __init__(self, completed):
        self.rc = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", "surrogateescape")
        self.stderr = completed.stderr.decode("utf-8", "surrogateescape")
        self.lines = self.stdout.split("\n")[:-1] if self.stdout else []


class Project:
    """A temporary project directory, removed again when the test ends."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="uploader-e2e-")
        test.addCleanup(shutil.rmtree, self.root, True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, content, mode=None):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = content.encode("utf-8") if isinstance(content, str) else content
        with open(full, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(full, mode)
        return full

    def write_json(self, rel, value):
        return self.write(rel, json.dumps(value, ensure_ascii=False, indent=2))

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.lexists(self.path(rel))

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def run(self, env=None, timeout=120, preexec_fn=None, peak_memory=False, args=()):
        """Runs the program here with `args`. `preexec_fn` runs in the child before the program starts
        (to close descriptors, set limits); with `peak_memory` the run's `peak_kib` is
        its peak resident memory in KiB, measured by GNU time."""
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                full_env[name] = os.environ[name]
        full_env.update(env or {})
        command = [BIN, *args]
        if peak_memory:
            time_file = self.path(".peak-kib")
            command = ["/usr/bin/time", "-o", time_file, "-f", "%M"] + command
        completed = subprocess.run(command, cwd=self.root, env=full_env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                                   preexec_fn=preexec_fn)
        run = Run(completed)
        if peak_memory:
            with open(time_file) as f:
                run.peak_kib = int(f.read().split()[-1])
            os.unlink(time_file)
        return run


def sanitized_build():
    """True when the program under test was built with the sanitizers, whose shadow
    memory makes resident sizes meaningless."""
    cache = os.path.join(os.environ.get("UPLOADER_BUILD_DIR", ""), "CMakeCache.txt")
    try:
        with open(cache) as f:
            return "UPLOADER_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


class ProgramTest(unittest.TestCase):
    """Base class: asserts that a run wrote nothing to stderr (sanitizer reports land there)."""

    def project(self):
        return Project(self)

    def assertRun(self, run, lines, rc):
        self.assertEqual(run.stderr, "", "stderr must stay empty")
        self.assertEqual(run.lines, lines)
        self.assertEqual(run.rc, rc)

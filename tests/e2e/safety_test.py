"""What the program refuses, and the files it never writes: closed standard descriptors,
staged paths that would leave the staging directory or go through a symbolic link below
it, paths holding a NUL byte, sources that never end, and a package.json far larger than
the field read from it. Each case runs the built program in a scratch project."""

import os
import resource
import select
import stat
import subprocess
import sys
import time
import uuid

from fake_obs import Reply, serve_for
from release_test import (ARCHIVE_LINES, SEPARATOR, WRITING_LINE, ZIP_PATH, ReleaseTestBase,
                          faults, record_bytes)
from support import ProgramTest, sanitized_build

LOOP = "too many levels of symbolic links"


class ClosedDescriptorsTest(ReleaseTestBase):
    def test_release_with_closed_standard_descriptors_writes_no_line_into_a_file(self):
        # Standard output alone closed (`uploader >&-`), and all three.
        for closed in ((1,), (0, 1, 2)):
            with self.subTest(closed=closed):
                server = serve_for(self, [Reply(200)])
                project = self.release_project()
                run = project.run(env=self.settings(self.fake_endpoint(server)),
                                  preexec_fn=lambda: [os.close(fd) for fd in closed])
                self.assertEqual(run.rc, 0)
                self.assertArchive(project)
                self.assertEqual(server.requests[0].body, project.read(ZIP_PATH))
                self.assertEqual(project.read("output/db.json"),
                                 record_bytes(12, "http:" + self.fake_url(server)))
                self.assertTrue(project.read("stage/app.json").startswith(b'{\n  "Name": "Tarvello",'))


class StagingRefusalTest(ProgramTest):
    def served_project(self, files=("app.js",), dest="stage", modify="app.json", version="1.4.0"):
        project = self.project()
        project.write_json("app.json", {"Key": "tarvello", "Name": "Tarvello"})
        project.write_json("uploader.json", {"Tarvello": {"Files": list(files), "Dest": dest,
                                                          "Modify": modify}})
        project.write_json("package.json", {"version": version})
        project.write("app.js", "app")
        project.mkdir("stage")
        return project

    def assertUntouched(self, project, rel, content):
        self.assertEqual(project.read(rel), content)

    def test_paths_that_leave_the_staging_directory_are_refused_before_any_copy(self):
        outside = "uploader-e2e-%s.txt" % uuid.uuid4().hex
        # Should the refusal ever fail, the copy would land at the root: clean it up.
        self.addCleanup(lambda: os.path.lexists("/" + outside) and os.unlink("/" + outside))
        cases = [
            ({"files": [outside], "dest": ""},
             'uploader.json: Tarvello.Dest "" names no staging directory'),
            ({"files": ["app.js", "../outside.txt"]},
             'uploader.json: Tarvello.Files entry "../outside.txt" leaves the staging directory "stage"'),
            ({"modify": "../outside.txt"},
             'uploader.json: Tarvello.Modify "../outside.txt" leaves the staging directory "stage"'),
        ]
        for options, line in cases:
            with self.subTest(line=line):
                project = self.served_project(**options)
                project.write(outside, "outside")
                project.write("outside.txt", "outside")
                run = project.run()
                self.assertRun(run, [line], 1)
                self.assertFalse(project.exists("stage/app.js"))
                self.assertUntouched(project, "outside.txt", b"outside")
                self.assertFalse(os.path.lexists("/" + outside))

    def test_no_staged_write_goes_through_a_link_below_the_staging_directory(self):
        cases = [
            # (files, modify, link made below stage, lines)
            (["app.js"], "app.json", ("app.js", "../outside.txt"),
             ["open stage/app.js: " + LOOP] * 2),
            (["sub/app.js"], "app.json", ("sub", "../elsewhere"),
             ["open stage/sub/app.js: " + LOOP] * 2),
            (["app.js"], "app.json", ("app.json", "../outside.txt"),
             ["open stage/app.json: " + LOOP, "写入配置文件出错"]),
        ]
        for files, modify, (link, target), lines in cases:
            with self.subTest(link=link):
                project = self.served_project(files=files, modify=modify)
                project.write("sub/app.js", "app")
                project.write("outside.txt", "outside")
                project.mkdir("elsewhere")
                os.symlink(target, project.path("stage/" + link))
                run = project.run()
                self.assertRun(run, lines, 1)
                self.assertUntouched(project, "outside.txt", b"outside")
                self.assertEqual(os.listdir(project.path("elsewhere")), [])

    def test_a_staging_directory_that_is_a_link_is_staged_into(self):
        project = self.served_project(dest="link")
        project.mkdir("real")
        os.symlink("real", project.path("link"))
        run = project.run()
        self.assertEqual(run.lines[0], "压缩文件中...")
        self.assertEqual(project.read("real/app.js"), b"app")
        self.assertTrue(project.read("real/app.json").startswith(b"{"))

    def test_a_nul_byte_in_a_path_fails_as_an_invalid_path(self):
        # The source entry, the staging directory and the version (in the archive's
        # name) each hold a NUL byte; none of them is cut short at it.
        project = self.served_project(files=["app.js\u0000.bak"])
        run = project.run()
        self.assertRun(run, ["open app.js\u0000.bak: invalid argument"] * 2, 1)
        self.assertFalse(project.exists("stage/app.js"))

        project = self.served_project(dest="stage\u0000x")
        run = project.run()
        self.assertRun(run, ["open stage\u0000x/app.js: invalid argument"] * 2, 1)
        self.assertEqual(os.listdir(project.path("stage")), [])

        project = self.served_project(version="9\u0000")
        run = project.run()
        archive = "output/tarvello-v9\u0000-amd64-linux-test.zip"
        self.assertRun(run, ["压缩文件中...", "open %s: invalid argument" % archive], 1)
        self.assertEqual(os.listdir(project.path("output")), [])

        # A NUL byte in a directory of the archive's path: no part of the chain is made,
        # not even the directory the path would name if it ended at the NUL.
        project = self.served_project(version="9\u0000/x")
        run = project.run()
        self.assertRun(run, ["压缩文件中...", "mkdir output/tarvello-v9\u0000: invalid argument"], 1)
        self.assertFalse(project.exists("output"))

    def test_sources_that_never_end_are_refused_before_their_target_is_touched(self):
        # A device that reads for ever, with an earlier copy at its target...
        project = self.served_project(files=["/dev/zero"])
        project.write("stage/dev/zero", "previous")
        run = project.run(timeout=30)
        self.assertRun(run, ["read /dev/zero: not a regular file"] * 2, 1)
        self.assertUntouched(project, "stage/dev/zero", b"previous")
        # ...and a named pipe, whose opening would wait for a writer.
        project = self.served_project(files=["pipe"])
        os.mkfifo(project.path("pipe"))
        run = project.run(timeout=30)
        self.assertRun(run, ["read pipe: not a regular file"] * 2, 1)
        self.assertFalse(project.exists("stage/pipe"))


    def test_a_named_pipe_as_a_source_is_never_opened(self):
        # Any open of the pipe for reading, even one that does not block, would let a
        # writer waiting on it go on (and then find no reader).
        project = self.served_project(files=["pipe"])
        pipe = project.path("pipe")
        os.mkfifo(pipe)
        writer = subprocess.Popen([sys.executable, "-c",
                                   "import sys\nwith open(sys.argv[1], 'wb') as f: f.write(b'x')",
                                   pipe])
        self.addCleanup(writer.wait, 30)
        self.addCleanup(writer.kill)
        self.assertTrue(waits_in_open(writer), "the writer never came to wait on the pipe")
        run = project.run(timeout=30)
        self.assertRun(run, ["read pipe: not a regular file"] * 2, 1)
        self.assertTrue(waits_in_open(writer), "the run let the writer through")
        # Still waiting, so the first reader is this one: the writer's byte arrives here.
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        self.assertTrue(select.select([reader], [], [], 30)[0])
        self.assertEqual(os.read(reader, 1), b"x")


def waits_in_open(process, timeout=30):
    """True once `process` is blocked in openat (x86-64 system call 257), as a writer
    waiting for a reader on a named pipe is; False if it is not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/syscall" % process.pid) as f:
                if f.read().split()[0] == "257":
                    return True
        except OSError:
            return False
        time.sleep(0.01)
    return False


def address_space_limit():
    """A preexec_fn that bounds the program's memory, so that a run reading without end
    fails by itself rather than taking the machine's memory (not for sanitized builds,
    whose shadow memory needs the address space)."""
    if sanitized_build():
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


class NotAFileTest(ReleaseTestBase):
    """Where the run reads or writes a whole file, a device or a named pipe is refused
    unopened: it could swallow what is written, never end, or block the run."""

    def test_targets_and_documents_that_are_not_files_are_refused(self):
        server = self.serve([Reply(200)])
        url = self.fake_url(server)
        archive = "write %s: not a regular file" % ZIP_PATH
        record = "write output/db.json: not a regular file"
        cases = [
            # (what is made, the lines)
            (("fifo", "stage/app.js"), ["write stage/app.js: not a regular file"] * 2),
            (("fifo", "stage/app.json"),
             ["write stage/app.json: not a regular file", "写入配置文件出错"]),
            (("fifo", ZIP_PATH), ["压缩文件中...", archive]),
            (("fifo", "output/db.json"),
             ARCHIVE_LINES + [WRITING_LINE, "上传中...", "succ uploaded=> " + url, record,
                              "写入配置文件出错"]),
            (("fifo", "app.json"), ["read app.json: not a regular file", "读取配置文件错误"]),
            (("fifo", "uploader.json"),
             ["read uploader.json: not a regular file", "读取配置文件错误"]),
            (("fifo", "package.json"), ["read package.json: not a regular file", "读取文件失败"]),
            (("link", "package.json", "/dev/zero"),
             ["read package.json: not a regular file", "读取文件失败"]),
            (("device", "stage/app.js"), ["write stage/app.js: not a regular file"] * 2),
            (("device", ZIP_PATH), ["压缩文件中...", archive]),
        ]
        for made, lines in cases:
            with self.subTest(made=made):
                if made[0] == "device" and os.geteuid() != 0:
                    continue  # only root makes device nodes
                project = self.release_project()
                path = project.path(made[1])
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if os.path.lexists(path):
                    os.unlink(path)
                if made[0] == "fifo":
                    os.mkfifo(path)
                elif made[0] == "link":
                    os.symlink(made[2], path)
                else:
                    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null
                run = project.run(env=self.settings(self.fake_endpoint(server)), timeout=30,
                                  preexec_fn=address_space_limit())
                self.assertRun(run, lines, 1)
                kind = os.lstat(path).st_mode
                self.assertTrue(stat.S_ISFIFO(kind) or stat.S_ISLNK(kind) or stat.S_ISCHR(kind))
                if project.exists("output"):  # and no temporary file left in it
                    self.assertEqual([name for name in os.listdir(project.path("output"))
                                      if name.startswith(".")], [])


class PackingWhatWasExaminedTest(ReleaseTestBase):
    """The staging tree may change while it is packed (another run staging into it, say):
    what is packed is what was examined, from inside the staging directory, or the pack
    fails naming the entry. The fault shim makes each change at the one moment that
    matters, right after the entry was examined or first read."""

    def packing_project(self):
        project = self.release_project()
        project.write("stage/victim", "inside")
        project.write("stage/sub/inner", "inside")
        project.write("outside/secret", "outside")
        return project

    def assertFailedPack(self, run, project, lines):
        self.assertRun(run, lines, 1)
        self.assertEqual(os.listdir(project.path("output")), [])

    def test_an_entry_replaced_after_it_was_examined_fails_the_pack(self):
        victim = [SEPARATOR, "stage", "sub/", SEPARATOR, "stage", "stage/sub/inner", "sub/inner",
                  SEPARATOR, "stage", "stage/victim", "victim"]
        cases = [
            # (entry, what replaces it, lines after those of the entries before it)
            ("victim", "file link", victim + ["open stage/victim: file changed as we read it"]),
            ("victim", "named pipe", victim + ["open stage/victim: file changed as we read it"]),
            ("sub", "directory link", ["open stage/sub: file changed as we read it"]),
        ]
        for entry, replacement, tail in cases:
            with self.subTest(replacement=replacement):
                project = self.packing_project()
                made = project.path("replacement")
                if replacement == "file link":
                    os.symlink(project.path("outside/secret"), made)
                elif replacement == "named pipe":
                    os.mkfifo(made)
                else:
                    os.symlink(project.path("outside"), made)
                run = project.run(env=faults(swap="%s:%s" % (entry, made)), timeout=30)
                self.assertFailedPack(run, project, ARCHIVE_LINES + tail)
                self.assertTrue(project.exists("stage/%s.aside" % entry))  # the swap was made

    def test_a_file_that_changes_while_it_is_packed_fails_the_pack(self):
        lines = ARCHIVE_LINES + [SEPARATOR, "stage", "stage/big.bin", "big.bin",
                                 "read stage/big.bin: file changed as we read it"]
        for change in ("truncate", "touch"):
            with self.subTest(change=change):
                project = self.release_project()
                project.write("stage/big.bin", os.urandom(4 << 20))
                size = os.stat(project.path("stage/big.bin")).st_size
                run = project.run(env=faults(change="/stage/big.bin:" + change), timeout=60)
                self.assertFailedPack(run, project, lines)
                changed = os.stat(project.path("stage/big.bin")).st_size
                self.assertEqual(changed, size // 2 if change == "truncate" else size)


class LargePackageDescriptionTest(ProgramTest):
    def test_reading_the_version_of_a_large_package_json_stays_small(self):
        project = self.project()
        project.write_json("app.json", {"Key": "tarvello"})
        project.write_json("uploader.json", {"Tarvello": {"Files": [], "Dest": "stage",
                                                          "Modify": "app.json"}})
        project.mkdir("stage")
        # About 20 MB of small values, the version at the very end.
        with open(project.path("package.json"), "w") as f:
            f.write('{"dependencies": [')
            f.write("0," * 10_000_000)
            f.write('0], "version": "1.4.0"}')
        run = project.run(peak_memory=True, timeout=300)
        self.assertEqual(run.lines[:1], ["压缩文件中..."])
        self.assertTrue(project.read("stage/app.json").find(b'"Version": "1.4.0"') > 0)
        if not sanitized_build():
            self.assertLess(run.peak_kib, 100 * 1024, "peak resident memory in KiB")

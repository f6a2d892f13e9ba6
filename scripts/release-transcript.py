#!/usr/bin/env python3
"""Prints the transcript of one whole release, for comparing two builds of the program
byte for byte: its console lines and exit status, the release record, the archive (with
its timestamps zeroed, since the staged copies are made during the run) and every request
the scripted fake service received (with "Date" and "Authorization", which follow the
clock, masked).

    scripts/release-transcript.py BIN [TREE] > before.txt
    ... change, rebuild ...
    scripts/release-transcript.py BIN [TREE] > after.txt && diff before.txt after.txt

TREE is the directory of build files to release (every regular file in it is listed in
"Files" and staged); without it a small deterministic tree of mixed files is made. The
benchmark tree of scripts/bench-zip.sh ($BENCH_DIR/tree) makes a thorough comparison.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from fake_obs import FakeObs, Reply  # noqa: E402
from support import write_tree_release  # noqa: E402

MASKED = {"date", "authorization"}


def make_tree(root):
    """A few hundred small files and some larger ones, text and random bytes."""
    rng = random.Random(1221)
    for i in range(300):
        size = rng.randint(0, 20000) if i % 50 else rng.randint(300000, 3000000)
        data = (rng.randbytes(size) if i % 3 == 0 else
                (" ".join(str(rng.randint(0, 999)) for _ in range(size // 4)) + "\n").encode()[:size])
        path = os.path.join(root, f"d{i % 5}", f"e{i % 2}", f"f{i:03}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def zero_times(data):
    """The archive with the MS-DOS times and the extended timestamps of every entry zeroed."""
    out = bytearray(data)
    end = out.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", out, end + 10)
    if offset == 0xFFFFFFFF:  # ZIP64: the real values are in the ZIP64 end record
        locator = out.rfind(b"PK\x06\x07")
        zip64_end = struct.unpack_from("<Q", out, locator + 8)[0]
        count, size, offset = struct.unpack_from("<QQQ", out, zip64_end + 24)
    at = offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", out, at + 28)
        local = struct.unpack_from("<I", out, at + 42)[0]
        extra_at = at + 46 + name_len
        if local == 0xFFFFFFFF:
            local = struct.unpack_from("<Q", out, extra_at + 9 + 20)[0]
        out[at + 12:at + 16] = bytes(4)
        out[extra_at + 5:extra_at + 9] = bytes(4)
        local_name_len = struct.unpack_from("<H", out, local + 26)[0]
        out[local + 10:local + 14] = bytes(4)
        local_extra = local + 30 + local_name_len
        out[local_extra + 5:local_extra + 9] = bytes(4)
        at = extra_at + extra_len + comment_len
    return bytes(out)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="uploader-transcript-")
    server = FakeObs([Reply(200, headers=[("x-amz-request-id", "R1"), ("ETag", '"e"')])])
    try:
        project = os.path.join(work, "project")
        dist = os.path.join(project, "dist")
        if len(sys.argv) == 3:
            shutil.copytree(sys.argv[2], dist, symlinks=True)
        else:
            os.makedirs(dist)
            make_tree(dist)
        write_tree_release(project, '{"Name": "Tarvello", "Key": "tarvello", "Size": "42MB", '
                           '"RevAssets": []}', "2.0.1")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "OBS_ACCESS_KEY_ID": "AKID", "OBS_SECRET_ACCESS_KEY": "secret",
               "OBS_ENDPOINT": "http://127.0.0.1:%d" % server.port, "OBS_BUCKET": "releases"}
        run = subprocess.run([program], cwd=project, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        print("== exit status %d, stderr %d bytes" % (run.returncode, len(run.stderr)))
        print("== console")
        sys.stdout.write(run.stdout.decode("utf-8", "replace").replace(str(server.port), "PORT"))
        output = os.path.join(project, "output")
        archives = []
        for name in sorted(os.listdir(output)) if os.path.isdir(output) else []:
            with open(os.path.join(output, name), "rb") as f:
                data = f.read()
            if name.endswith(".zip"):
                archives.append(data)
                data = zero_times(data)
                print("== %s: %d bytes, sha256 %s (times zeroed)"
                      % (name, len(data), hashlib.sha256(data).hexdigest()))
            else:
                print("== %s" % name)
                print(data.decode("utf-8", "replace").replace(str(server.port), "PORT"))
        for request in server.requests:
            print("== request %s" % request.request_line)
            for name, value in request.headers:
                shown = "(masked)" if name.lower() in MASKED else value
                print("%s: %s" % (name, shown.replace(str(server.port), "PORT")))
            print("body: %d bytes%s" % (len(request.body),
                                        ", the archive" if request.body in archives else ""))
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

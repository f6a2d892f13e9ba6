"""The release run from its start to the stamped manifest: reading "app.json" and
"uploader.json", the key gate, staging the listed files, the version from "package.json"
and the stamped manifest, with every failure of those stages as the console shows it."""

import json
import os
import stat
import unittest

from support import ProgramTest

CONFIG_UNREADABLE = "读取配置文件错误"
# A run that gets through the stamped manifest prints nothing of its own for it and goes
# on to pack the staging directory: its first line is the packing message.
STAGING_LINES = ["压缩文件中..."]


def manifest_bytes(fields):
    """The stamped manifest as the program must write it, from a dict of the fields that
    differ from their empty values (lists given as Python lists or None)."""
    order = ["Name", "Version", "LastUpdateDate", "Icon", "RevAssets", "Size", "Tags", "Desc",
             "Entry", "Type", "Key", "InstCount"]
    lines = []
    for name in order:
        value = fields.get(name, None if name == "RevAssets" else 0 if name == "InstCount" else "")
        if name == "RevAssets" and value:
            items = ",\n".join("    " + json.dumps(item, ensure_ascii=False) for item in value)
            text = "[\n" + items + "\n  ]"
        elif name == "RevAssets":
            text = "null" if value is None else "[]"
        elif name == "InstCount":
            text = str(value)
        else:
            text = json.dumps(value, ensure_ascii=False)
        lines.append('  "%s": %s' % (name, text))
    return ("{\n" + ",\n".join(lines) + "\n}").encode("utf-8")


class StagingTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.previous_umask = os.umask(0o022)

    @classmethod
    def tearDownClass(cls):
        os.umask(cls.previous_umask)

    def served_project(self, files=("dist/app.js",), dest="build", modify="app.json",
                       version='{"version": "1.4.0"}'):
        """A project that gets through staging: a served manifest, a section listing
        `files` (each created with its own name as content), and a package.json."""
        project = self.project()
        project.write_json("app.json", {"Key": "tarvello", "Name": "Tarvello"})
        section = {"Dest": dest, "Modify": modify, "PackName": "p"}
        if files is not None:
            section["Files"] = list(files)
        project.write_json("uploader.json", {"Tarvello": section})
        for entry in files or ():
            project.write(entry, "content of " + entry)
            project.mkdir(os.path.join(dest, os.path.dirname(entry)))
        project.mkdir(dest)
        if version is not None:
            project.write("package.json", version)
        return project

    def assertStaged(self, run, project, dest, files, manifest_path, manifest):
        """The run got through the stamped manifest: its lines begin as the staging
        stages print them, every listed file is staged byte for byte with mode 0644, and
        the stamped manifest holds exactly `manifest` with mode 0777 under the umask."""
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.lines[:len(STAGING_LINES)], STAGING_LINES)
        for entry in files:
            staged = os.path.join(dest, entry)
            self.assertEqual(project.read(staged), project.read(entry), staged)
            self.assertEqual(stat.S_IMODE(os.stat(project.path(staged)).st_mode), 0o644)
        self.assertEqual(project.read(manifest_path), manifest)
        self.assertEqual(stat.S_IMODE(os.stat(project.path(manifest_path)).st_mode), 0o755)

    def assertNothingStaged(self, project, dest="build"):
        """No file at all below `dest` (the directories the test made may stay)."""
        found = [os.path.join(top, name) for top, _, names in os.walk(project.path(dest))
                 for name in names]
        self.assertEqual(found, [])

    # --- the main path ---

    def test_stages_files_and_writes_the_stamped_manifest(self):
        project = self.project()
        app = ('{"name":"塔维洛 <beta> & co","key":"tarvello","Version":"0.0.1",'
               '"REVASSETS":["a.js","b/c.css"],"Size":"512MB","InstCount":12,'
               '"Desc":"line1\\nline2\\u2028","Unknown":{"deep":[1,2,{"x":null}]}}'
               ' trailing text that is never read')
        project.write("app.json", app)
        project.write("uploader.json",
                      '{"tarvello":{"files":["dist/app.js","index.html"],"Dest":"build/",'
                      '"Modify":"manifest.json"}}')
        project.write("package.json", '\n{"name":"x","version":"v2.0.1","nested":{"n":1e300}}\n')
        project.write("dist/app.js", os.urandom(200000))
        project.write("index.html", "<html>\n")
        project.mkdir("build/dist")
        run = project.run()
        manifest = manifest_bytes({
            "Name": "塔维洛 <beta> & co", "Version": "v2.0.1", "RevAssets": ["a.js", "b/c.css"],
            "Size": "512MB", "Desc": "line1\nline2\u2028", "Key": "tarvello", "InstCount": 12})
        manifest = manifest.replace(b"<", b"\\u003c").replace(b">", b"\\u003e")
        manifest = manifest.replace(b"&", b"\\u0026").replace("\u2028".encode(), b"\\u2028")
        self.assertStaged(run, project, "build/", ["dist/app.js", "index.html"],
                          "build/manifest.json", manifest)
        self.assertEqual(project.read("app.json"), app.encode())

    def test_lists_of_the_manifest_and_the_section(self):
        cases = [
            ('{"Key":"tarvello"}', None, None),
            ('{"Key":"tarvello","RevAssets":[]}', [], None),
            ('{"Key":"tarvello","RevAssets":["x"],"RevAssets":null}', None, []),
            ('{"Key":"tarvello","RevAssets":["x",null]}', ["x", ""], ()),
        ]
        for app, rev_assets, files in cases:
            with self.subTest(app=app, files=files):
                project = self.served_project(files=files)
                project.write("app.json", app)
                run = project.run()
                self.assertStaged(run, project, "build", [], "build/app.json",
                                  manifest_bytes({"Key": "tarvello", "Version": "1.4.0",
                                                  "RevAssets": rev_assets}))
                self.assertEqual(os.listdir(project.path("build")), ["app.json"])

    def test_restaging_overwrites_and_keeps_modes(self):
        project = self.served_project()
        project.write("build/dist/app.js", "an older and much longer staged copy", mode=0o600)
        project.write("build/app.json", "x" * 5000, mode=0o640)
        run = project.run()
        self.assertEqual(run.lines[:len(STAGING_LINES)], STAGING_LINES)
        self.assertEqual(project.read("build/dist/app.js"), b"content of dist/app.js")
        self.assertEqual(stat.S_IMODE(os.stat(project.path("build/dist/app.js")).st_mode), 0o600)
        self.assertEqual(project.read("build/app.json"),
                         manifest_bytes({"Name": "Tarvello", "Key": "tarvello",
                                         "Version": "1.4.0"}))
        self.assertEqual(stat.S_IMODE(os.stat(project.path("build/app.json")).st_mode), 0o640)

    def test_staging_into_the_project_directory_keeps_the_files(self):
        # With Dest "." every target is its own source: the copy must not empty it.
        project = self.served_project(files=["index.html"], dest=".", modify="stamped.json")
        run = project.run()
        self.assertStaged(run, project, ".", [], "stamped.json",
                          manifest_bytes({"Name": "Tarvello", "Key": "tarvello",
                                          "Version": "1.4.0"}))
        self.assertEqual(project.read("index.html"), b"content of index.html")

    # --- the configuration files and the key gate ---

    def test_configuration_failures(self):
        valid_app = '{"Key":"tarvello"}'
        valid_config = '{"Tarvello":{"Dest":"build","Modify":"app.json"}}'
        cases = [
            # (app.json, uploader.json, lines); None: the file is missing
            (None, None, ["open app.json: no such file or directory", CONFIG_UNREADABLE]),
            (None, valid_config, ["open app.json: no such file or directory", CONFIG_UNREADABLE]),
            ("", valid_config, [CONFIG_UNREADABLE]),
            ("\ufeff" + valid_app, valid_config, [CONFIG_UNREADABLE]),
            ('{"Key":"tarvello"', valid_config, [CONFIG_UNREADABLE]),
            ('{"Key":"tarvello","InstCount":12.0}', valid_config, [CONFIG_UNREADABLE]),
            ('{"Key":"tarvello","InstCount":"12"}', valid_config, [CONFIG_UNREADABLE]),
            ('{"Other":[1,,2],"Key":"tarvello"}', valid_config, [CONFIG_UNREADABLE]),
            ('["tarvello"]', valid_config, [CONFIG_UNREADABLE]),
            (valid_app, None, ["open uploader.json: no such file or directory",
                               CONFIG_UNREADABLE]),
            ('{"Key":"other"}', None, ["open uploader.json: no such file or directory",
                                       CONFIG_UNREADABLE]),
            (valid_app, "{", [CONFIG_UNREADABLE]),
            (valid_app, '{"Tarvello":"build"}', [CONFIG_UNREADABLE]),
            (valid_app, '{"Tarvello":{"Files":"a.js"}}', [CONFIG_UNREADABLE]),
            ('{"Key":"other"}', '{"Tarvello":{"Files":[1]}}', [CONFIG_UNREADABLE]),
        ]
        for app, config, lines in cases:
            with self.subTest(app=app, config=config):
                project = self.project()
                project.mkdir("build")
                if app is not None:
                    project.write("app.json", app)
                if config is not None:
                    project.write("uploader.json", config)
                project.write("package.json", '{"version":"1"}')
                self.assertRun(project.run(), lines, 1)
                self.assertNothingStaged(project)

    def test_a_directory_as_configuration_file_cannot_be_decoded(self):
        for name in ("app.json", "uploader.json"):
            with self.subTest(name=name):
                project = self.served_project()
                os.remove(project.path(name))
                project.mkdir(name)
                self.assertRun(project.run(), [CONFIG_UNREADABLE], 1)
                self.assertNothingStaged(project)

    def test_other_keys_stop_quietly(self):
        for app in ('{"Key":"Tarvello"}', '{"Key":"TARVELLO"}', '{"Key":"tarvello "}',
                    '{"Key":"tarvell"}', '{"Key":""}', '{"Name":"tarvello"}', "null",
                    '{"Key":"tarvello","Key":"other"}'):
            with self.subTest(app=app):
                project = self.served_project()
                project.write("app.json", app)
                self.assertRun(project.run(), [], 0)
                self.assertNothingStaged(project)

    def test_keys_match_by_case_folding(self):
        # KELVIN SIGN folds to k, so this key names the Key field; the later member wins.
        project = self.served_project(files=())
        project.write("app.json", '{"Key":"other","\u212aEY":"tarvello"}')
        project.write("uploader.json", '{"TARVELLO":{"\u017fest":"x","DEST":"build",'
                                       '"modify":"app.json"}}')
        run = project.run()
        self.assertStaged(run, project, "build", [], "build/app.json",
                          manifest_bytes({"Key": "tarvello", "Version": "1.4.0"}))

    # --- staging ---

    def test_a_missing_file_ends_staging_where_it_stands(self):
        project = self.served_project(files=["dist/a.js", "dist/b.js", "dist/c.js"])
        os.remove(project.path("dist/b.js"))
        missing = "open dist/b.js: no such file or directory"
        self.assertRun(project.run(), [missing, missing], 1)
        self.assertEqual(project.read("build/dist/a.js"), b"content of dist/a.js")
        self.assertFalse(project.exists("build/dist/b.js"))
        self.assertFalse(project.exists("build/dist/c.js"))
        self.assertFalse(project.exists("build/app.json"))

    def test_unreadable_sources_and_unwritable_targets(self):
        cases = [
            # (prepare, lines)
            ("source dir", "read assets: is a directory"),
            ("target dir missing", "open build/dist/app.js: no such file or directory"),
            ("target is dir", "open build/dist/app.js: is a directory"),
        ]
        for prepare, line in cases:
            with self.subTest(prepare=prepare):
                files = ["assets"] if prepare == "source dir" else ["dist/app.js"]
                project = self.served_project(files=[])
                project.write_json("uploader.json", {"Tarvello": {
                    "Files": files, "Dest": "build", "Modify": "app.json"}})
                if prepare == "source dir":
                    project.mkdir("assets")
                    project.write("build/assets", "previous")
                else:
                    project.write("dist/app.js", "js")
                if prepare == "target is dir":
                    project.mkdir("build/dist/app.js")
                self.assertRun(project.run(), [line, line], 1)
                self.assertFalse(project.exists("build/app.json"))
                if prepare == "source dir":
                    self.assertEqual(project.read("build/assets"), b"previous")
                if prepare == "target dir missing":
                    self.assertFalse(project.exists("build/dist"))

    # --- the version ---

    def test_version_failures(self):
        cases = [
            # (package.json, lines); None: missing
            (None, ["open package.json: no such file or directory", "读取文件失败"]),
            ("", ["unexpected end of JSON input", "解析文件失败"]),
            ('{"version":"1"} x', ["invalid character 'x' after top-level value", "解析文件失败"]),
            ('{"version":"1"}{}', ["invalid character '{' after top-level value", "解析文件失败"]),
            ('["1.0"]', ["top-level value of package.json is not an object", "解析文件失败"]),
            ('{"version":"1","n":[1e400]}', ["number 1e400 is out of range", "解析文件失败"]),
            ('{"version":"1\x01"}', ["invalid character '\\x01' in string literal",
                                     "解析文件失败"]),
            ('{"Version":"1"}', ["没有版本信息"]),
            ('{"dependencies":{"version":"1"}}', ["没有版本信息"]),
            ("null", ["没有版本信息"]),
            ('{"version":1.5}', ["版本信息不是字符串"]),
            ('{"version":null}', ["版本信息不是字符串"]),
            ('{"version":{"major":1}}', ["版本信息不是字符串"]),
            ('{"version":["1"]}', ["版本信息不是字符串"]),
            ('{"version":false}', ["版本信息不是字符串"]),
        ]
        for package, lines in cases:
            with self.subTest(package=package):
                project = self.served_project(version=package)
                self.assertRun(project.run(), lines, 1)
                self.assertEqual(project.read("build/dist/app.js"), b"content of dist/app.js")
                self.assertFalse(project.exists("build/app.json"))

    def test_package_json_as_directory(self):
        project = self.served_project(version=None)
        project.mkdir("package.json")
        self.assertRun(project.run(), ["read package.json: is a directory", "读取文件失败"], 1)

    def test_version_texts_are_taken_as_they_are(self):
        for version, stamped in (('""', ""), ('" v1 "', " v1 "), ('"\\u00e9\\ud800"', "é\ufffd"),
                                 ('"1", "version": "2"', "2")):
            with self.subTest(version=version):
                project = self.served_project(files=(), version='{"version": %s}' % version)
                run = project.run()
                self.assertStaged(run, project, "build", [], "build/app.json",
                                  manifest_bytes({"Name": "Tarvello", "Key": "tarvello",
                                                  "Version": stamped}))

    # --- the stamped manifest ---

    def test_stamped_manifest_cannot_be_written(self):
        cases = [
            ("missing", "app.json", "open missing/app.json: no such file or directory"),
            ("build", "sub/app.json", "open build/sub/app.json: no such file or directory"),
            ("build", "", "open build/: is a directory"),
        ]
        for dest, modify, line in cases:
            with self.subTest(dest=dest, modify=modify):
                project = self.served_project(files=(), modify=modify)
                project.write_json("uploader.json", {"Tarvello": {
                    "Files": [], "Dest": dest, "Modify": modify}})
                self.assertRun(project.run(), [line, "写入配置文件出错"], 1)
                self.assertFalse(project.exists("missing"))
                self.assertFalse(project.exists("build/sub"))


if __name__ == "__main__":
    unittest.main()

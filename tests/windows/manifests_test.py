#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The winget and Scoop manifests that scripts/build-windows.sh writes into build-windows/manifests/,
# checked as the package managers' repositories check a submission: each against the published JSON
# schema that its own ManifestVersion (winget) or $schema (Scoop) names, with no key that the schema
# does not define; each download's SHA-256 sum is that of the file beside it, its type what the file is,
# and the three winget installers are the installer's two scopes with its own switches and the ZIP's
# portable program. Then the same check refuses broken copies: a wrong installer type, a bad hash, an
# unknown key, a schema version that has no schema.
# Usage: manifests_test.py RELEASE_DIR SCHEMAS_DIR VERSION   (exits 77 where no release was built)
# TAVRELLE_MANIFEST_SCHEMAS, when set, names the schemas' folder instead.
import copy
import hashlib
import json
import os
import shutil
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path, PureWindowsPath

import jsonschema
import yaml

RELEASE_DIR = Path(sys.argv[1])
SCHEMAS = Path(os.environ.get("TAVRELLE_MANIFEST_SCHEMAS") or sys.argv[2])
VERSION = sys.argv[3]
NAME = f"tavrelle-{VERSION}-win64"
ZIP, SETUP = f"{NAME}.zip", f"{NAME}-setup.exe"
WINGET_FILES = ("Tavrelle.Tavrelle.yaml", "Tavrelle.Tavrelle.installer.yaml", "Tavrelle.Tavrelle.locale.en-US.yaml")
SCOOP_FILE = "tavrelle.json"
SCOOP_SCHEMA_URL = "https://raw.githubusercontent.com/ScoopInstaller/Scoop/master/schema.json"


def strict(schema):
    """The schema with every object that lists its properties closed to others: winget refuses a field
    that its format does not define, which its published schemas leave open."""
    schema = copy.deepcopy(schema)

    def close(node):
        if isinstance(node, dict):
            if "properties" in node and "additionalProperties" not in node:
                node["additionalProperties"] = False
            for value in node.values():
                close(value)
        elif isinstance(node, list):
            for value in node:
                close(value)

    close(schema)
    return schema


def schema_errors(manifest, schema_file):
    if not schema_file.is_file():
        return [f"no schema {schema_file.relative_to(SCHEMAS)} for this manifest"]
    schema = strict(json.loads(schema_file.read_text(encoding="utf-8")))
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.draft7_format_checker)
    return [f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}" for e in validator.iter_errors(manifest)]


def kind(path):
    """What a downloaded file is, from its bytes: "zip", "nullsoft" (a Windows program carrying an
    NSIS installer's data), "exe" or "unknown"."""
    data = path.read_bytes()
    if data.startswith(b"PK\x03\x04"):
        return "zip"
    if data.startswith(b"MZ"):
        # NSIS's first header: flags, then its signature and "NullsoftInst".
        return "nullsoft" if b"\xef\xbe\xad\xdeNullsoftInst" in data else "exe"
    return "unknown"


def download_errors(where, url, sha256, release_dir):
    """A download names a file of the release by its name, with that file's sum."""
    name = url.rsplit("/", 1)[-1]
    path = release_dir / name
    if not url.startswith("https://") or not path.is_file():
        return [f"{where}: {url} is no https address of a file of the release"]
    actual = hashlib.sha256(path.read_bytes()).hexdigest()
    if str(sha256).lower() != actual:
        return [f"{where}: SHA-256 {sha256} is not {name}'s {actual}"]
    return []


def winget_errors(folder, release_dir):
    errors, manifests = [], {}
    for name in WINGET_FILES:
        manifest = yaml.safe_load((folder / name).read_text(encoding="utf-8"))
        version, kind_ = str(manifest.get("ManifestVersion")), manifest.get("ManifestType")
        schema = SCHEMAS / f"winget-{version}" / f"manifest.{kind_}.{version}.json"
        errors += [f"{name}: {e}" for e in schema_errors(manifest, schema)]
        manifests[kind_] = manifest
    if sorted(manifests) != ["defaultLocale", "installer", "version"]:
        return errors + [f"the set holds the manifest types {sorted(manifests)}"]
    for kind_, manifest in manifests.items():
        if (manifest["PackageIdentifier"], str(manifest["PackageVersion"])) != ("Tavrelle.Tavrelle", VERSION):
            errors.append(f"the {kind_} manifest is for {manifest['PackageIdentifier']} {manifest['PackageVersion']}")
    if manifests["version"]["DefaultLocale"] != manifests["defaultLocale"]["PackageLocale"]:
        errors.append("the version manifest's DefaultLocale is not the locale manifest's")
    installers = manifests["installer"].get("Installers", [])
    seen = set()
    for i, installer in enumerate(installers):
        where = f"installer {i}"
        url = installer.get("InstallerUrl", "")
        errors += download_errors(where, url, installer.get("InstallerSha256"), release_dir)
        path = release_dir / url.rsplit("/", 1)[-1]
        if not path.is_file():
            continue
        declared = installer.get("InstallerType")
        if kind(path) != declared:
            errors.append(f"{where}: declared {declared}, but {path.name} is {kind(path)}")
            continue
        switches = installer.get("InstallerSwitches", {})
        if declared == "nullsoft":
            # The installer's own switches for each scope; installing for everyone needs elevation.
            expected = {"user": ("/CurrentUser", None), "machine": ("/AllUsers", "elevationRequired")}
            scope = installer.get("Scope")
            if scope not in expected or (switches.get("Custom"), installer.get("ElevationRequirement")) != expected[scope]:
                errors.append(f"{where}: scope {scope} with switch {switches.get('Custom')} and elevation "
                              f"{installer.get('ElevationRequirement')}")
            if switches.get("Silent", "/S") != "/S" or installer.get("UpgradeBehavior") != "install":
                errors.append(f"{where}: not silent with /S, or not upgraded in place")
            seen.add(scope)
        elif declared == "zip":
            with zipfile.ZipFile(path) as archive:
                members = set(archive.namelist())
                for nested in installer.get("NestedInstallerFiles", []):
                    member = PureWindowsPath(nested["RelativeFilePath"]).as_posix()
                    if member not in members or not archive.read(member).startswith(b"MZ"):
                        errors.append(f"{where}: {path.name} holds no program {nested['RelativeFilePath']}")
                    elif PureWindowsPath(member).name == "tavrelle.exe":
                        seen.add("portable")
            if installer.get("NestedInstallerType") != "portable":
                errors.append(f"{where}: the ZIP's program is no portable one")
    if seen != {"user", "machine", "portable"}:
        errors.append(f"the installers cover {sorted(seen)}, not the two scopes and the portable program")
    return errors


def scoop_errors(path, release_dir):
    manifest = json.loads(path.read_text(encoding="utf-8"))
    if manifest.get("$schema") != SCOOP_SCHEMA_URL:
        return [f"{path.name}: names the schema {manifest.get('$schema')}, not Scoop's"]
    errors = [f"{path.name}: {e}" for e in schema_errors(manifest, SCHEMAS / "scoop" / "schema.json")]
    if errors:
        return errors
    if manifest["version"] != VERSION:
        errors.append(f"{path.name}: version {manifest['version']}")
    build = manifest.get("architecture", {}).get("64bit", {})
    url, extract_dir = build.get("url", ""), build.get("extract_dir", manifest.get("extract_dir"))
    errors += download_errors(path.name, url, build.get("hash"), release_dir)
    zip_path = release_dir / url.rsplit("/", 1)[-1]
    if errors or kind(zip_path) != "zip":
        return errors + ([f"{path.name}: {zip_path.name} is no ZIP"] if not errors else [])
    with zipfile.ZipFile(zip_path) as archive:
        members = set(archive.namelist())
    if ["tavrelle.exe", "Tavrelle"] not in manifest.get("shortcuts", []) or f"{extract_dir}/tavrelle.exe" not in members:
        errors.append(f"{path.name}: no shortcut Tavrelle to tavrelle.exe in the ZIP's folder {extract_dir}")
    persist = manifest.get("persist")
    if "firmware" not in ([persist] if isinstance(persist, str) else persist or []) or not any(
            m.startswith(f"{extract_dir}/firmware/") for m in members):
        errors.append(f"{path.name}: the firmware library is not persisted across updates")
    return errors


def manifest_errors(manifests, release_dir):
    return winget_errors(manifests / "winget", release_dir) + scoop_errors(manifests / "scoop" / SCOOP_FILE, release_dir)


class Manifests(unittest.TestCase):
    def test_the_release_manifests_pass(self):
        self.assertEqual(manifest_errors(RELEASE_DIR / "manifests", RELEASE_DIR), [])

    def test_the_scopes_install_as_the_readme_says(self):
        installers = yaml.safe_load((RELEASE_DIR / "manifests/winget" / WINGET_FILES[1]).read_text())["Installers"]
        for installer in installers:
            if installer["InstallerType"] == "nullsoft":
                with self.subTest(scope=installer["Scope"]):
                    # exit code 32: a file of the copy is in use, and the copy was left as it was; 112: the
                    # drive has no room, and nothing changed.
                    self.assertIn({"InstallerReturnCode": 32, "ReturnResponse": "packageInUse"},
                                  installer["ExpectedReturnCodes"])
                    self.assertIn({"InstallerReturnCode": 112, "ReturnResponse": "diskFull"},
                                  installer["ExpectedReturnCodes"])
                    self.assertEqual(installer["AppsAndFeaturesEntries"][0]["ProductCode"], "Tavrelle")

    def test_broken_manifests_are_refused(self):
        def winget_installer(change):
            def apply(manifests):
                path = manifests / "winget" / WINGET_FILES[1]
                manifest = yaml.safe_load(path.read_text())
                change(manifest)
                path.write_text(yaml.safe_dump(manifest, sort_keys=False))
            return apply

        def winget_version(change):
            def apply(manifests):
                path = manifests / "winget" / WINGET_FILES[0]
                manifest = yaml.safe_load(path.read_text())
                change(manifest)
                path.write_text(yaml.safe_dump(manifest, sort_keys=False))
            return apply

        def scoop(change):
            def apply(manifests):
                path = manifests / "scoop" / SCOOP_FILE
                manifest = json.loads(path.read_text())
                change(manifest)
                path.write_text(json.dumps(manifest))
            return apply

        def flip(digest):
            return ("0" if digest[0] != "0" else "1") + digest[1:]

        cases = {
            "an installer type that the format lacks": (
                winget_installer(lambda m: m["Installers"][0].update(InstallerType="nsis")), "is not one of"),
            "the NSIS installer declared an MSI": (
                winget_installer(lambda m: m["Installers"][1].update(InstallerType="msi")), "is nullsoft"),
            "the ZIP declared a program": (
                winget_installer(lambda m: m["Installers"][2].update(InstallerType="exe")), "is zip"),
            "a bad installer hash": (
                winget_installer(lambda m: m["Installers"][0].update(
                    InstallerSha256=flip(m["Installers"][0]["InstallerSha256"]))), "SHA-256"),
            "a bad ZIP hash": (
                winget_installer(lambda m: m["Installers"][2].update(
                    InstallerSha256=flip(m["Installers"][2]["InstallerSha256"]))), "SHA-256"),
            "an unknown installer key": (
                winget_installer(lambda m: m["Installers"][0].update(SilentSwitch="/S")), "SilentSwitch"),
            "an unknown top-level key": (winget_version(lambda m: m.update(Homepage="x")), "Homepage"),
            "the scopes' switches swapped": (
                winget_installer(lambda m: m["Installers"][0]["InstallerSwitches"].update(Custom="/AllUsers")),
                "scope user"),
            "a format version without a schema": (
                winget_version(lambda m: m.update(ManifestVersion="1.99.0")), "no schema"),
            "a bad Scoop hash": (
                scoop(lambda m: m["architecture"]["64bit"].update(hash=flip(m["architecture"]["64bit"]["hash"]))),
                "SHA-256"),
            "an unknown Scoop key": (scoop(lambda m: m.update(shortcut=[["tavrelle.exe", "Tavrelle"]])), "shortcut"),
            "a download that is no file of the release": (
                scoop(lambda m: m["architecture"]["64bit"].update(url=m["architecture"]["64bit"]["url"] + ".old")),
                "no https address"),
            "the library not persisted": (scoop(lambda m: m.pop("persist")), "persisted"),
        }
        for case, (breaks, reason) in cases.items():
            with self.subTest(case=case), tempfile.TemporaryDirectory() as scratch:
                manifests = Path(scratch) / "manifests"
                shutil.copytree(RELEASE_DIR / "manifests", manifests)
                breaks(manifests)
                errors = manifest_errors(manifests, RELEASE_DIR)
                self.assertTrue(any(reason in e for e in errors), f"not refused for {reason!r}: {errors}")


if __name__ == "__main__":
    if not (RELEASE_DIR / ZIP).is_file():
        print(f"No {ZIP} in {RELEASE_DIR}: run scripts/build-windows.sh first.", file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])

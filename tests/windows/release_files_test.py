#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows release that scripts/build-windows.sh leaves in build-windows/, read as Windows reads it:
# the three files and their sums beside the package managers' manifests (and a signed release's
# signatures), the commit's time and no other in every program and library, in the ZIP's and the
# source archive's entries and the installer's files, tavrelle.exe's icon, version and manifest
# resources (the icon rendered from the project's SVG), the installer's 64-bit stub, icon and
# execution level, a signature on each program exactly when the release is signed, Windows' line
# endings in every text file of the ZIP, and a read-me that names the corresponding source; and the
# install step that gives the text files those line endings, run on a tree of its own.
# Usage: release_files_test.py RELEASE_DIR SVG_ICON VERSION VENDOR COPYRIGHT_YEARS ICON_SIZES CMAKE CRLF_SCRIPT
#          SERIALPORT_TARBALL
#   (ICON_SIZES comma-separated; exits 77 where no release was built)
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import pefile

RELEASE_DIR, SVG, VERSION, VENDOR, COPYRIGHT_YEARS = Path(sys.argv[1]), Path(sys.argv[2]), *sys.argv[3:6]
ICON_SIZES = sorted(int(size) for size in sys.argv[6].split(","))
CMAKE, CRLF_SCRIPT, SERIALPORT_TARBALL = sys.argv[7:10]
NAME = f"tavrelle-{VERSION}-win64"
ZIP, SETUP, SOURCE = f"{NAME}.zip", f"{NAME}-setup.exe", f"{NAME}-source.tar.xz"
SUMS = "SHA256SUMS"
# The stub that makensis writes the installer and the uninstaller from, as Debian's nsis ships it.
NSIS_STUB = Path("/usr/share/nsis/Stubs/lzma_solid-amd64-unicode")
RUNTIME_DLLS = ["libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"]
AMD64 = 0x8664
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1, ASM_V3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


def resources(pe, type_id):
    """{resource id: bytes} of one resource type, each in its first language."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            data = entry.directory.entries[0].data.struct
            found[entry.id if entry.id is not None else str(entry.name)] = pe.get_data(
                data.OffsetToData, data.Size)
    return found


def icon_group(pe):
    """The first icon group as {size in px: image bytes}; a width of 0 stands for 256."""
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    group = groups[sorted(groups, key=str)[0]]
    _, _, count = struct.unpack_from("<HHH", group)
    images = {}
    for i in range(count):
        width, height, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images[width or 256] = icons[icon_id]
    return images


def inner_time_stamps(pe):
    """The time stamps of a PE file besides its header's: its export, resource and debug directories."""
    stamps = {}
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        stamps["export"] = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        stamps["resource"] = pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp
    for i, entry in enumerate(getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])):
        stamps[f"debug {i}"] = entry.struct.TimeDateStamp
    return stamps


def runtime_dll(name):
    """The compiler's runtime DLL NAME as Debian's package installs it."""
    path = subprocess.run(["x86_64-w64-mingw32-g++-posix", f"-print-file-name={name}"], check=True,
                          capture_output=True, text=True).stdout.strip()
    return pefile.PE(path)


class ReleaseFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(RELEASE_DIR / ZIP) as archive:
            cls.zip_files = {info.filename: archive.read(info) for info in archive.infolist()
                             if not info.is_dir()}
            cls.zip_times = {info.filename: info.date_time for info in archive.infolist()}
        cls.exe = pefile.PE(data=cls.zip_files[f"{NAME}/tavrelle.exe"])
        cls.setup = pefile.PE(str(RELEASE_DIR / SETUP))
        with tarfile.open(RELEASE_DIR / SOURCE) as archive:
            cls.source_members = archive.getmembers()
            epoch_file = next(m for m in cls.source_members if m.name.endswith("/SOURCE-DATE-EPOCH"))
            cls.epoch = int(archive.extractfile(epoch_file).read())

    def test_the_release_is_three_files_their_sums_and_their_manifests(self):
        self.assertEqual(sorted(p.name for p in RELEASE_DIR.iterdir() if p.is_file()),
                         sorted([ZIP, SETUP, SOURCE, SUMS]))
        # Beside them the package managers' manifests, and the detached signatures of a signed release.
        folders = {p.name for p in RELEASE_DIR.iterdir() if not p.is_file()}
        self.assertIn("manifests", folders)
        self.assertLessEqual(folders, {"manifests", "signatures"})

    def test_the_sums_are_those_of_the_three_files(self):
        listed = {}
        for line in (RELEASE_DIR / SUMS).read_text().splitlines():
            # sha256sum's own format, with the name alone, so that the file is checked where it lies.
            match = re.fullmatch(r"([0-9a-f]{64})  ([^/\\*]+)", line)
            self.assertTrue(match, f"no line of sha256sum's with a file's name: {line!r}")
            listed[match[2]] = match[1]
        self.assertEqual(sorted(listed), sorted([ZIP, SETUP, SOURCE]))
        for name, digest in listed.items():
            with self.subTest(file=name):
                self.assertEqual(digest, hashlib.sha256((RELEASE_DIR / name).read_bytes()).hexdigest())
        # As a user checks a download.
        checked = subprocess.run(["sha256sum", "--check", "--strict", SUMS], cwd=RELEASE_DIR,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_every_program_and_library_carries_the_commit_time_alone(self):
        # The header is stamped with the commit's time when the release strips it. What the build links
        # (Tavrelle, Qt, avrdude) has no other time; the compiler's runtime DLLs keep the ones they
        # have in Debian's package.
        binaries = {name: data for name, data in self.zip_files.items() if name.endswith((".exe", ".dll"))}
        self.assertGreaterEqual(len(binaries), 12)
        for name, data in binaries.items():
            with self.subTest(file=name):
                pe = pefile.PE(data=data)
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, self.epoch)
                base = name.rsplit("/", 1)[-1]
                expected = ({kind: stamp for kind, stamp in inner_time_stamps(runtime_dll(base)).items()}
                            if base in RUNTIME_DLLS else dict.fromkeys(inner_time_stamps(pe), 0))
                self.assertEqual(inner_time_stamps(pe), expected)

    def test_archive_entries_carry_the_commit_time(self):
        # A ZIP stores local time to two seconds; the release's is UTC.
        zip_time = time.gmtime(self.epoch - self.epoch % 2)[:6]
        self.assertEqual({name: when for name, when in self.zip_times.items() if when != zip_time}, {})
        for member in self.source_members:
            with self.subTest(entry=member.name):
                self.assertEqual((member.mtime, member.uid, member.gid, member.uname, member.gname),
                                 (self.epoch, 0, 0, "", ""))
                self.assertFalse({"atime", "ctime"} & set(member.pax_headers))
                self.assertEqual(member.mode & 0o022, 0)

    def test_installer_holds_no_time_of_the_build(self):
        # The PE header is the stub's, and each file that it installs gets the commit's time (which NSIS,
        # as a ZIP, keeps to two seconds).
        self.assertEqual(self.setup.FILE_HEADER.TimeDateStamp, pefile.PE(str(NSIS_STUB)).FILE_HEADER.TimeDateStamp)
        listing = subprocess.run(["7zz", "l", "-slt", str(RELEASE_DIR / SETUP)], check=True, capture_output=True,
                                 text=True, env={"TZ": "UTC", "PATH": "/usr/bin:/bin"}).stdout
        blocks = listing.split("\n----------\n", 1)[1].split("\n\n")
        fields = [dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line) for block in blocks]
        modified = {entry["Path"]: entry.get("Modified", "") for entry in fields if "Path" in entry}
        commit_time = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.epoch - self.epoch % 2))
        shipped = [name.removeprefix(f"{NAME}/") for name in self.zip_files]
        self.assertGreaterEqual(len(shipped), 20)
        for name in shipped:
            with self.subTest(file=name):
                self.assertEqual(modified.get(name, "")[:19], commit_time)

    def test_programs_carry_a_signature_exactly_when_the_release_is_signed(self):
        # A release built without a key publishes no signatures, and none of its programs carries one.
        signed = (RELEASE_DIR / "signatures").is_dir()
        programs = {name: pefile.PE(data=self.zip_files[f"{NAME}/{name}"], fast_load=True)
                    for name in ("tavrelle.exe", "tavrelle-console.exe", "avrdude/avrdude.exe")}
        programs[SETUP] = self.setup
        for name, pe in programs.items():
            with self.subTest(program=name):
                table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
                self.assertEqual(table.Size > 0, signed)

    def test_version_resource(self):
        strings = {}
        for info in self.exe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        expected = {"ProductName": "Tavrelle", "FileVersion": VERSION, "ProductVersion": VERSION,
                    "OriginalFilename": "tavrelle.exe", "CompanyName": VENDOR,
                    "LegalCopyright": f"Copyright (C) {COPYRIGHT_YEARS} {VENDOR}"}
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), value)
        self.assertTrue(strings.get("FileDescription"))
        fixed = self.exe.VS_FIXEDFILEINFO[0]
        numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
                   fixed.FileVersionLS & 0xFFFF]
        self.assertEqual(numbers, [int(n) for n in VERSION.split(".")] + [0])
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (fixed.FileVersionMS, fixed.FileVersionLS))

    def test_icon_is_the_project_svg_at_every_size(self):
        # One icon, under the name that Qt loads for its windows.
        groups = resources(self.exe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual(list(groups), ["IDI_ICON1"])
        images = icon_group(self.exe)
        self.assertEqual(sorted(images), ICON_SIZES)
        for size, image in images.items():
            with self.subTest(size=size):
                if image.startswith(b"\x89PNG"):
                    width, height = struct.unpack(">II", image[16:24])
                else:
                    width, height = struct.unpack_from("<ii", image, 4)
                    height //= 2  # a DIB icon's height counts its mask as well
                self.assertEqual((width, height), (size, size))
        # The 256 px image is stored as the PNG that the SVG renders to.
        with tempfile.NamedTemporaryFile(suffix=".png") as png:
            subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", "-o", png.name, str(SVG)], check=True)
            self.assertEqual(images[256], Path(png.name).read_bytes())

    def test_manifest(self):
        manifests = resources(self.exe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual(list(manifests), [1])
        root = ET.fromstring(manifests[1])
        identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
        self.assertEqual(identity.get("version"), VERSION + ".0")
        self.assertEqual(identity.get("processorArchitecture"), "amd64")
        supported = [e.get("Id") for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS")]
        self.assertEqual(supported, [WINDOWS_10_AND_11])
        self.assertEqual([e.text for e in root.iter(f"{{{SETTINGS_2016}}}dpiAwareness")], ["PerMonitorV2"])
        self.assertEqual([e.text for e in root.iter(f"{{{SETTINGS_2005}}}dpiAware")], ["true/pm"])
        self.assertEqual([e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")],
                         ["asInvoker"])
        controls = [e.get("version") for e in root.iter(f"{{{ASM_V1}}}assemblyIdentity")
                    if e.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(controls, ["6.0.0.0"])

    def test_the_program_and_avrdude_ask_for_the_same_code_page(self):
        # Windows honours the entry for both or for neither, so the program's own code page is avrdude's.
        for name in ("tavrelle.exe", "avrdude/avrdude.exe"):
            with self.subTest(program=name):
                pe = pefile.PE(data=self.zip_files[f"{NAME}/{name}"])
                manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
                self.assertEqual(list(manifests), [1])
                root = ET.fromstring(manifests[1])
                self.assertEqual([e.text for e in root.iter(f"{{{SETTINGS_2019}}}activeCodePage")], ["UTF-8"])

    def test_installer_runs_with_the_rights_its_user_has(self):
        # highestAvailable: an administrator is asked to elevate, anyone else installs for themselves
        # with no administrator's password asked; requireAdministrator would shut them out.
        manifests = resources(self.setup, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual(len(manifests), 1)
        root = ET.fromstring(next(iter(manifests.values())))
        self.assertEqual([e.get("level") for e in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")],
                         ["highestAvailable"])

    def test_both_programs_are_64_bit(self):
        for name, pe in (("tavrelle.exe", self.exe), (SETUP, self.setup)):
            with self.subTest(program=name):
                self.assertEqual(pe.FILE_HEADER.Machine, AMD64)
                self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_console_holder_is_a_64_bit_console_program_needing_no_dll(self):
        holder = pefile.PE(data=self.zip_files[f"{NAME}/tavrelle-console.exe"])
        self.assertEqual(holder.FILE_HEADER.Machine, AMD64)
        self.assertEqual(holder.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        imported = sorted(entry.dll.decode().lower() for entry in holder.DIRECTORY_ENTRY_IMPORT)
        self.assertEqual(imported, ["kernel32.dll", "msvcrt.dll"])

    def test_installer_carries_the_program_icon(self):
        program, installer = icon_group(self.exe), icon_group(self.setup)
        self.assertEqual(sorted(installer), ICON_SIZES)
        self.assertEqual(installer[256], program[256])

    def test_every_text_file_has_windows_line_endings(self):
        texts = {name: data for name, data in self.zip_files.items() if b"\0" not in data}
        # The read-me, the licences, avrdude's configuration and the sample images at least.
        self.assertGreaterEqual(len(texts), 10)
        for name, data in texts.items():
            with self.subTest(file=name):
                self.assertTrue(data)
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line ends in LF alone")
                self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), "a line ends in CR alone")
                self.assertTrue(data.endswith(b"\r\n"))

    def test_readme_names_the_release_files_windows_versions_and_how_to_check_them(self):
        readme = self.zip_files[f"{NAME}/README.txt"].decode().replace("\r\n", "\n")
        flowing = " ".join(readme.split())
        for text in (SOURCE, SETUP, "64-bit Windows 10 and Windows 11", SERIALPORT_TARBALL,
                     "published beside", '"Browse HEX Manually" flashes any HEX file', "needs administrator rights",
                     "The ZIP's folder is yours", "SHA256SUMS", "Get-FileHash", "certutil -hashfile",
                     "sha256sum -c SHA256SUMS"):
            with self.subTest(text=text):
                self.assertIn(text, flowing)


class LineEndings(unittest.TestCase):
    def test_every_text_file_is_converted_whatever_the_case_of_its_extension(self):
        # The library lists an image in any case of ".hex"; a file of another kind keeps its bytes.
        texts = ["firmware/Blink/blink.hex", "firmware/Blink/fast.HEX", "firmware/Mine/mixed.Hex",
                 "README.txt", "licenses/Qt.TXT", "avrdude/avrdude.conf", "avrdude/other.Conf"]
        others = ["tavrelle.exe", "firmware/Blink/blink.hex.bak", "firmware/Blink/hex", "notes.text"]
        with tempfile.TemporaryDirectory() as prefix:
            for name in texts + others:
                path = Path(prefix, name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(b":00000001FF\n:00000001FF\r\n")
            subprocess.run([CMAKE, f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P", CRLF_SCRIPT], check=True,
                           env={k: v for k, v in os.environ.items() if k != "DESTDIR"})
            for name in texts:
                with self.subTest(file=name):
                    self.assertEqual(Path(prefix, name).read_bytes(), b":00000001FF\r\n:00000001FF\r\n")
            for name in others:
                with self.subTest(file=name):
                    self.assertEqual(Path(prefix, name).read_bytes(), b":00000001FF\n:00000001FF\r\n")


if __name__ == "__main__":
    if not (RELEASE_DIR / ZIP).is_file():
        print(f"No {ZIP} in {RELEASE_DIR}: run scripts/build-windows.sh first.", file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])

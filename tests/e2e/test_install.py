# SPDX-License-Identifier: MIT
"""The install and the Debian package, as a packager makes them: a build of the programs alone
(no tests, Debian's hardening flags), `cmake --install` into a DESTDIR, `cpack -G DEB`, lintian,
and every installed program's --help and --version with no side effect."""
import gzip
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import door
import packages

SOURCE = door.SOURCE_DIR
TIMEOUT = 10


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(adshow\s+VERSION\s+([0-9.]+)", text).group(1)


def programs():
    """adshow, adsetup and one program per source file of tools/, whichever are there."""
    return sorted(["adshow", "adsetup"] + [p.stem for p in (SOURCE / "tools").glob("*.cpp")])


def pages():
    return sorted(p.name for p in (SOURCE / "man").glob("*.1"))


def expected_files(prefix="usr"):
    gz = ".gz" if shutil.which("gzip") else ""
    files = {f"{prefix}/bin/{p}" for p in programs()}
    files |= {f"{prefix}/share/man/man1/{p}{gz}" for p in pages()}
    doc = f"{prefix}/share/doc/adshow"
    files |= {f"{doc}/README.md", f"{doc}/LICENSE", f"{doc}/copyright", f"{doc}/changelog{gz}"}
    examples = SOURCE / "examples"
    for p in examples.rglob("*"):
        rel = p.relative_to(examples)
        if p.is_file() and rel.name != "make_art.py" and "__pycache__" not in rel.parts:
            files.add(f"{prefix}/share/adshow/examples/{rel.as_posix()}")
    return files


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if not p.is_dir()}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


@pytest.fixture(scope="module")
def build(tmp_path_factory):
    """The programs built as README.md says for the package: Release, no tests, no flags given
    (Debian's hardening flags are the default where dpkg-buildflags is)."""
    if not shutil.which("cmake"):
        pytest.skip("cmake not found")
    out = tmp_path_factory.mktemp("build")
    env = {k: v for k, v in os.environ.items()
           if k not in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS") and not k.startswith("DEB_")}
    for cmd in (["cmake", "-S", str(SOURCE), "-B", str(out), "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=Release"],
                ["cmake", "--build", str(out), "-j4"]):
        r = run(cmd, timeout=500, env=env)
        assert r.returncode == 0, f"{' '.join(cmd)}\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}"
    return out


def installed_at(build, root, prefix):
    r = run(["cmake", "--install", str(build), "--prefix", prefix], env=dict(os.environ, DESTDIR=str(root)),
            timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return root


@pytest.fixture(scope="module")
def installed(build, tmp_path_factory):
    return installed_at(build, tmp_path_factory.mktemp("destdir"), "/usr")


def test_install_holds_exactly_the_programs_pages_documents_and_examples(installed):
    assert files_under(installed) == expected_files()
    # Every program has its page, adstat and any later one included.
    for p in programs():
        assert p + ".1" in pages(), f"no man/{p}.1 for tools program {p}"
    for rel in files_under(installed / "usr/share/adshow/examples"):
        assert (installed / "usr/share/adshow/examples" / rel).read_bytes() == (SOURCE / "examples" / rel).read_bytes()
    for p in programs():
        assert os.access(installed / "usr/bin" / p, os.X_OK)


# The paths a /usr install names in the man pages and the unit files, which follow the prefix.
USR_PATHS = re.compile(r"/usr/(bin/ad|share/adshow|share/doc/adshow)")


def test_a_usr_local_install_names_its_own_paths(build, tmp_path):
    root = installed_at(build, tmp_path / "root", "/usr/local")
    assert files_under(root) == expected_files("usr/local")
    units = root / "usr/local/share/adshow/examples/systemd"
    for unit in (SOURCE / "examples/systemd").iterdir():
        assert (units / unit.name).read_text() == USR_PATHS.sub(lambda m: "/usr/local/" + m.group(1), unit.read_text())
    assert "ExecStart=/usr/local/bin/adshow " in (units / "adshow@.service").read_text()
    man = root / "usr/local/share/man/man1"
    for page in pages():
        path = man / (page + (".gz" if shutil.which("gzip") else ""))
        text = (gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()).decode()
        source = (SOURCE / "man" / page).read_text()
        assert text == USR_PATHS.sub(lambda m: "/usr/local/" + m.group(1), source), page
    assert "/usr/local/share/adshow/examples" in gzip.decompress((man / "adshow.1.gz").read_bytes()).decode()


def test_programs_are_built_with_debian_hardening(build):
    """As README.md builds the package: bind-now and relro, and the fortified functions of glibc."""
    packages.need_command("dpkg-buildflags", "readelf")
    for p in programs():
        dynamic = run(["readelf", "-d", "-W", str(build / p)], check=True).stdout
        assert re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b", dynamic), (p, dynamic)
        assert "GNU_RELRO" in run(["readelf", "-l", "-W", str(build / p)], check=True).stdout, p
        symbols = run(["readelf", "--dyn-syms", "-W", str(build / p)], check=True).stdout
        assert re.search(r"\b__\w+_chk@", symbols), f"{p}: no fortified function"


def test_changelog_has_an_entry_for_this_version():
    packages.need_command("dpkg-parsechangelog")
    r = run(["dpkg-parsechangelog", "-l", str(SOURCE / "packaging/changelog"), "--all", "--format", "rfc822"],
            timeout=TIMEOUT)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    versions = re.findall(r"^Version: (\S+)$", r.stdout, re.M)
    assert versions[0] == project_version(), versions
    for newer, older in zip(versions, versions[1:]):
        assert subprocess.run(["dpkg", "--compare-versions", newer, "gt", older]).returncode == 0, (newer, older)


def check_help_and_version(bin_dir, tmp_path):
    """Each program's --help and --version: exit 0, text on stdout, nothing touched."""
    version = project_version()
    work = tmp_path / "door"
    work.mkdir()
    cfg = b"My Board\r\nAnn Lee\r\nDOOR.SYS\r\n0\r\n"
    (work / "AD.CFG").write_bytes(cfg)
    monitor = tmp_path / "monitor"
    monitor.mkdir(mode=0o700)
    env = dict(os.environ, ADSHOW_MONITOR=str(monitor), ADSHOW_LINK="stdio")
    calls = [(p, a) for p in programs() for a in ("--help", "--version")] + [("adshow", "/?")]
    for program, arg in calls:
        # Input left open: a program that asked a question or started a session would hang here.
        proc = subprocess.Popen([str(bin_dir / program), arg], cwd=work, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            pytest.fail(f"{program} {arg} did not exit")
        assert proc.returncode == 0, (program, arg, err)
        assert err == b"", (program, arg, err)
        text = out.decode()
        if arg == "--version":
            assert text.splitlines()[0] == f"{program} {version}"
            assert "MIT License" in text
        else:
            assert "usage:" in text and "--version" in text, (program, arg, text)
        assert sorted(os.listdir(work)) == ["AD.CFG"], (program, arg)
        assert (work / "AD.CFG").read_bytes() == cfg, (program, arg)
        assert os.listdir(monitor) == [], (program, arg)


def test_installed_programs_answer_help_and_version_without_side_effects(installed, tmp_path):
    check_help_and_version(installed / "usr/bin", tmp_path)


def test_adshow_help_lists_the_switches_and_the_long_options(installed):
    text = run([str(installed / "usr/bin/adshow"), "--help"], timeout=TIMEOUT).stdout
    for item in ("/D", "/N", "/L", "/B", "NODE", "--link=", "--dir=", "--charset=cp437|utf8|auto",
                 "--idle=", "--max-time=", "--log=", "--node=auto", ":telnetd", "ADSHOW_LINK", "ADSHOW_CHARSET",
                 "ADSHOW_NODE"):
        assert item in text, item


@pytest.mark.parametrize("page", pages())
def test_man_page_is_lint_clean(page):
    if not shutil.which("mandoc"):
        pytest.skip("mandoc not found (Debian: mandoc)")
    # Run beside the other pages, so that cross references to them are found. The one note let
    # through is a reference to a page neither here nor installed (a program still to come).
    r = run(["mandoc", "-T", "lint", page], cwd=SOURCE / "man", timeout=TIMEOUT)
    messages = [m for m in (r.stdout + r.stderr).splitlines()
                if m.strip() and "STYLE: referenced manual not found" not in m]
    assert messages == [], "\n".join(messages)
    assert re.search(r": (WARNING|ERROR|UNSUPP|BADARG|SYSERR)", r.stdout + r.stderr) is None


@pytest.fixture(scope="module")
def package(build):
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} not found (Debian: cmake, dpkg-dev)")
    r = run(["cpack", "-G", "DEB"], cwd=build, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    arch = run(["dpkg", "--print-architecture"], check=True).stdout.strip()
    deb = build / f"adshow_{project_version()}_{arch}.deb"
    assert deb.is_file(), sorted(p.name for p in build.glob("*.deb"))
    return deb


def test_package_fields(package):
    fields = {name: run(["dpkg-deb", "-f", str(package), name], check=True).stdout.strip()
              for name in ("Package", "Version", "Maintainer", "Depends", "Section", "Description")}
    assert fields["Package"] == "adshow"
    assert fields["Version"] == project_version()
    assert "<" in fields["Maintainer"] and fields["Section"]
    # Computed from the programs' shared libraries.
    assert "libc6" in fields["Depends"] and "libstdc++6" in fields["Depends"]
    assert fields["Description"].splitlines()[0].strip()
    for p in programs():
        assert re.search(rf"\b{p}\b", fields["Description"]), f"the description does not name {p}"


def test_lintian_finds_no_errors_and_no_missing_hardening(package):
    if not shutil.which("lintian"):
        pytest.skip("lintian not found (Debian: lintian)")
    r = run(["lintian", "--fail-on", "error", "--display-info", str(package)], timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not re.search(r"^E:", r.stdout, re.M), r.stdout
    assert not re.search(r"hardening-", r.stdout), r.stdout


def test_extracted_package_holds_the_install_and_its_programs_run(package, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)
    assert files_under(root) == expected_files()
    check_help_and_version(root / "usr/bin", tmp_path)

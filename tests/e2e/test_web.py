# SPDX-License-Identifier: MIT
"""adpreview's PNG pictures and HTML pages, its gallery and adstat's web report: each picture
decoded and each page read back in a real browser, cell by cell against the emulator's own cells;
bad input and outputs that cannot be written."""

import html.parser
import json
import os
import random
import stat
import struct
import subprocess
import threading
import time

import pytest

import browser
import corpus
import door
import logdoor
import webcheck

BIN = door.binary("adpreview")
TIMEOUT = 120


def run(*args, **kw):
    return subprocess.run([str(BIN), *map(str, args)], capture_output=True, timeout=TIMEOUT, **kw)


def need_font():
    path = webcheck.font_path()
    if not path:
        pytest.skip("no 8x16 console font (Debian package console-data or kbd)")
    return webcheck.glyphs(path)


@pytest.fixture(scope="module")
def font():
    return need_font()


def sauce(title=b"", author=b"", group=b"", date=b"20261225", flags=0, comments=(), count=None, size=0,
          data_type=1, file_type=1, width=80):
    """A SAUCE record (with its comment block), as art editors write it after a Ctrl-Z."""
    block = b""
    if comments:
        block = b"COMNT" + b"".join(c.ljust(64)[:64] for c in comments)
    n = len(comments) if count is None else count
    rec = (b"SAUCE00" + title.ljust(35)[:35] + author.ljust(20)[:20] + group.ljust(20)[:20] + date.ljust(8)[:8] +
           struct.pack("<IBBHHHHBB", size, data_type, file_type, width, 25, 0, 0, n, flags) + b"\0" * 22)
    assert len(rec) == 128
    return b"\x1a" + block + rec


def cells_of(path, view):
    r = run("--cells", f"--{view}", path)
    assert r.returncode == 0, r.stderr
    return webcheck.cells(r.stdout.decode("ascii"))


def ice_of(path):
    return b"iCE colours yes" in run("--info", path).stdout


def check_png(path, grid, font, ice, width=9):
    w, h, rows = webcheck.png(path)
    assert (w, h) == (80 * width, 16 * len(grid))
    for y, (got, want) in enumerate(zip(rows, webcheck.expected_pixel_rows(grid, font, ice, width))):
        if got != want:
            x = next(i for i in range(len(got)) if got[i] != want[i])
            ch, attr = grid[y // 16][x // width]
            pytest.fail(f"{path}: cell row {y // 16 + 1} column {x // width + 1} ({ch:02X} {attr:02X}), "
                        f"pixel row {y % 16}: {got[x]} where the font says {want[x]}")


# --- Pictures --------------------------------------------------------------------------------------

# Every byte in every foreground, on every background. (The door's emulator takes no blink, so
# the blink bit's two drawings are tested in the unit tests, on cells made by hand.)
ALL_GLYPHS = b"".join(b"\x1b[%d;%d;%dm" % (1 if i & 8 else 0, 30 + i % 8, 40 + (i // 2) % 8) +
                      bytes(b for b in range(i * 16, i * 16 + 16) if b not in b"\x07\x08\x09\x0a\x0c\x0d\x1a\x1b")
                      for i in range(16))


@pytest.mark.parametrize("width", [9, 8])
def test_every_glyph_in_every_colour(tmp_path, font, width):
    art = tmp_path / "glyphs.ans"
    art.write_bytes(ALL_GLYPHS)
    out = tmp_path / "glyphs.png"
    r = run(f"--png={out}", f"--cell-width={width}", art)
    assert r.returncode == 0 and r.stderr == b"", r.stderr
    grid = cells_of(art, "screen")
    assert len({ch for row in grid for ch, _ in row}) > 240
    check_png(out, grid, font, False, width)


@pytest.mark.parametrize("view", ["screen", "full"])
def test_corpus_pictures_equal_the_emulator_cells(tmp_path, font, view):
    files = corpus.require()
    for f in files:
        out = tmp_path / (f.name + ".png")
        r = run(f"--png={out}", f"--{view}", f)
        assert r.returncode == 0, (f, r.stderr)
        check_png(out, cells_of(f, view), font, ice_of(f))


def test_full_keeps_every_row_that_scrolls_away(tmp_path):
    art = tmp_path / "long.ans"
    art.write_bytes(b"".join(b"\x1b[%dmline %d\r\n" % (31 + n % 7, n) for n in range(1, 101)))
    grid = cells_of(art, "full")
    assert len(grid) == 100
    pc = [0, 4, 2, 6, 1, 5, 3, 7]
    for n, row in enumerate(grid, 1):
        assert bytes(c for c, _ in row).decode().rstrip() == f"line {n}"
        assert row[0][1] == pc[1 + n % 7], n
    # The screen view is the last 24 rows of the window and the status line.
    screen = cells_of(art, "screen")
    assert bytes(c for c, _ in screen[22]).decode().rstrip() == "line 100"


def test_full_height_is_capped_and_says_so(tmp_path, font):
    art = tmp_path / "tall.ans"
    art.write_bytes(b"".join(b"row %d\r\n" % n for n in range(7000)))
    out = tmp_path / "tall.png"
    r = run(f"--png={out}", "--full", art)
    assert r.returncode == 0
    assert b"taller than 5000 rows" in r.stderr
    w, h, rows = webcheck.png(out)
    assert h == 5000 * 16


# --- Pages in a browser -------------------------------------------------------------------------

READ_ART = """(() => {
  const pre = document.querySelector('pre.ans');
  const rows = [[]];
  let stray = 0;
  for (const n of pre.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) {
      for (const c of n.textContent) { if (c === '\\n') rows.push([]); else stray++; }
    } else {
      const s = getComputedStyle(n);
      rows[rows.length - 1].push([n.textContent, s.color, s.backgroundColor]);
    }
  }
  return {rows, stray, title: document.title};
})()"""


def rgb(n):
    return "rgb(%d, %d, %d)" % webcheck.VGA[n]


def check_page(b, path, grid, ice):
    b.open(path)
    got = b.evaluate(READ_ART)
    assert got["stray"] == 0, "text outside the colour runs"
    assert len(got["rows"]) == len(grid)
    points = webcheck.cp437()
    for r, (runs, want) in enumerate(zip(got["rows"], grid)):
        flat = []
        for i, (text, fore, back) in enumerate(runs):
            assert i == 0 or (fore, back) != tuple(runs[i - 1][1:]), f"row {r + 1}: two runs of one colour"
            flat += [(c, fore, back) for c in text]
        expect = [(chr(points[ch]),) + tuple(rgb(n) for n in webcheck.colours(attr, ice)) for ch, attr in want]
        assert flat == expect, f"{path}: row {r + 1}"
    return got


@pytest.mark.parametrize("view", ["screen", "full"])
def test_corpus_pages_in_a_browser_equal_the_emulator_cells(tmp_path, view):
    browser.require()
    files = corpus.require()
    with browser.Browser() as b:
        for f in files:
            out = tmp_path / (f.name + ".html")
            r = run(f"--html={out}", f"--{view}", f)
            assert r.returncode == 0, (f, r.stderr)
            check_page(b, out, cells_of(f, view), ice_of(f))
        assert b.errors == []


def test_page_title_and_text_from_sauce_are_escaped(tmp_path):
    browser.require()
    art = tmp_path / "x.ans"
    art.write_bytes(b"<b>&amp;</b>\x1b[5;44mblink" + sauce(title=b"<script>alert(1)</script>", author=b'"Ann" & co',
                                                            group=b"\x1b[2J", flags=1))
    out = tmp_path / "x.html"
    assert run(f"--html={out}", art).returncode == 0
    page = out.read_text("utf-8")
    assert "<script" not in page and "\x1b" not in page
    with browser.Browser() as b:
        got = check_page(b, out, cells_of(art, "screen"), ice=True)
        assert got["title"] == '<script>alert(1)</script> by "Ann" & co (\u2190[2J)'
        assert b.errors == []


# --- Bad input, and outputs that cannot be written ------------------------------------------------

def binary_file(p):
    p.write_bytes(random.Random(25).randbytes(200_000))


def huge_file(p):
    line = b"\x1b[1;3%dm" % 4 + b"\xdb" * 70 + b"\r\n"
    with open(p, "wb") as f:
        f.write(line * (50_000_000 // len(line)))


def lying_sauce(p):
    # Says it has 200 comment lines and a file of 4 GB; neither is so.
    p.write_bytes(b"hello" + sauce(title=b"liar", count=200, size=0xFFFFFFFF))


def short_sauce(p):
    p.write_bytes(b"SAUCE00 cut short")


def emulator_limits(p):
    # Numbers past every int, a parameter run longer than the emulator keeps, moves off the
    # screen, a scroll region of one row, tabs and lines far past the right edge.
    p.write_bytes(b"\x1b[99999999999999999999;99999999999999999999H\x1b[" + b"1;" * 5000 + b"31m" +
                  b"\x1b[99999B\x1b[99999Cx\x1b[5;5r" + b"\t" * 500 + b"y" * 10000 + b"\x1b[r\n" * 300)


@pytest.mark.parametrize("make", [binary_file, huge_file, lying_sauce, short_sauce, emulator_limits],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("view", ["screen", "full"])
def test_bad_input_still_renders(tmp_path, font, make, view):
    art = tmp_path / "bad.ans"
    make(art)
    png, page = tmp_path / "bad.png", tmp_path / "bad.html"
    r = run(f"--png={png}", f"--html={page}", f"--{view}", art)
    assert r.returncode == 0, r.stderr
    check_png(png, cells_of(art, view), font, False)
    assert "</html>" in page.read_text("utf-8")
    info = run("--info", art)
    assert info.returncode == 0
    if make is lying_sauce:
        assert info.stdout.decode().splitlines() == [f'{art}: title "liar", author "", group "", date 2026-12-25, '
                                                     "width 80, iCE colours no"]


def test_a_fifo_that_never_ends_is_bounded(tmp_path):
    fifo = tmp_path / "endless.ans"
    os.mkfifo(fifo)
    stop = threading.Event()

    def writer():
        try:
            with open(fifo, "wb") as f:
                while not stop.is_set():
                    f.write(b"\x1b[32mmore\r\n" * 1000)
        except BrokenPipeError:
            pass  # the reader had enough

    t = threading.Thread(target=writer)
    t.start()
    try:
        out = tmp_path / "e.png"
        r = run(f"--png={out}", "--full", fifo)
    finally:
        stop.set()
        t.join(timeout=30)
    assert r.returncode == 0 and b"taller than 5000 rows" in r.stderr
    assert webcheck.png(out)[1] == 5000 * 16


def test_a_fifo_that_goes_quiet_is_bounded(tmp_path):
    fifo = tmp_path / "quiet.ans"
    os.mkfifo(fifo)
    keep = os.open(fifo, os.O_RDWR)  # a writer that never writes
    try:
        out = tmp_path / "q.png"
        start = time.monotonic()
        r = run(f"--png={out}", fifo)
        assert time.monotonic() - start < 30
    finally:
        os.close(keep)
    assert r.returncode == 0 and b"sent nothing" in r.stderr
    assert webcheck.png(out)[1] == 25 * 16


def unwritable(tmp_path):
    """Output paths that cannot be written: in a missing folder, under a file, a folder itself."""
    (tmp_path / "plain").write_text("x")
    (tmp_path / "adir").mkdir()
    return [(tmp_path / "missing" / "out", "No such file"), (tmp_path / "plain" / "out", "Not a directory"),
            (tmp_path / "adir", "Is a directory")]


@pytest.mark.parametrize("kind", ["png", "html", "gallery"])
def test_an_output_that_cannot_be_written_is_one_clear_line(tmp_path, kind):
    if kind != "html":
        need_font()
    art = door.EXAMPLES / "MAIN.ANS"
    for target, reason in unwritable(tmp_path):
        before = sorted(p.name for p in tmp_path.rglob("*"))
        args = [f"--gallery={target / 'g' if target.name == 'out' else target / 'plain'}", door.EXAMPLES] \
            if kind == "gallery" else [f"--{kind}={target}", art]
        if kind == "gallery" and target.name == "adir":
            continue  # a folder is where a gallery goes
        r = run(*args)
        lines = r.stderr.decode().splitlines()
        assert r.returncode == 1 and len(lines) == 1 and reason in lines[0], (target, lines)
        assert sorted(p.name for p in tmp_path.rglob("*")) == before, "a partial file was left"


def test_an_old_output_is_replaced_whole(tmp_path, font):
    out = tmp_path / "menu.png"
    out.write_bytes(b"old")
    assert run(f"--png={out}", door.EXAMPLES / "MAIN.ANS").returncode == 0
    assert webcheck.png(out)[:2] == (720, 400)
    assert [p.name for p in tmp_path.iterdir()] == ["menu.png"]


# --- SAUCE ---------------------------------------------------------------------------------------

def test_info_shows_the_sauce_record(tmp_path):
    with_comments = tmp_path / "a.ans"
    with_comments.write_bytes(b"art" + sauce(title=b"Neon \x01", author=b"Ann", group=b"Blorn", flags=1,
                                             comments=[b"first line", b"second"]))
    plain = tmp_path / "b.ans"
    plain.write_bytes(b"no record here")
    r = run("--info", with_comments, plain)
    assert r.returncode == 0
    assert r.stdout.decode().splitlines() == [
        f'{with_comments}: title "Neon \u263a", author "Ann", group "Blorn", date 2026-12-25, width 80, iCE colours yes',
        "  first line", "  second", f"{plain}: no SAUCE record"]

    fifo = tmp_path / "fifo.ans"
    os.mkfifo(fifo)  # no writer: must not be waited for
    assert run("--info", fifo).stdout.decode() == f"{fifo}: no SAUCE record\n"
    missing = run("--info", tmp_path / "nope.ans")
    assert missing.returncode == 1 and b"No such file" in missing.stderr


# --- Gallery -------------------------------------------------------------------------------------

class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs, self.tags = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.refs += [v for k, v in attrs if k in ("href", "src")]


def test_gallery_of_the_door_folder(tmp_path, font):
    d = door.make_door_dir(tmp_path)
    (d / "7.ans").write_bytes(b"\x1b[1;35mseven" + sauce(title=b"Seven <&>", author=b"Ann", group=b"Blorn"))
    out = tmp_path / "web"
    r = run(f"--gallery={out}", d)
    assert r.returncode == 0, r.stderr
    page = (out / "index.html").read_text("utf-8")
    assert "Seven &lt;&amp;&gt;" in page and "The ads of Orbax Hall BBS" in page
    links = Links()
    links.feed(page)
    assert "script" not in links.tags
    assert {"main.png", "main-thumb.png", "main.html", "7.png", "7-thumb.png", "7.html", "1.png"} <= set(links.refs)
    for ref in links.refs:
        assert (out / ref).is_file(), ref
    w, h, _ = webcheck.png(out / "main-thumb.png")
    assert (w, h) == (180, 100)
    check_png(out / "7.png", cells_of(d / "7.ans", "full"), font, False)
    if browser.executable():
        with browser.Browser() as b:
            b.open(out / "index.html")
            assert b.evaluate("[...document.images].every(i => i.complete && i.naturalWidth > 0)")
            assert b.evaluate("document.images.length") == len([p for p in links.refs if p.endswith("-thumb.png")])
            assert b.errors == []


# --- adstat's page ---------------------------------------------------------------------------------

class Report(html.parser.HTMLParser):
    """The numbers of adstat's page: the ad table's cells, each chart's bars, the sessions' list."""

    def __init__(self):
        super().__init__()
        self.ads, self.bars, self.sessions, self.images = {}, {}, {}, 0
        self.row = self.key = self.figure = None
        self.text = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "data-ad" in a:
            self.row = self.ads.setdefault(int(a["data-ad"]), {})
        if tag == "figure":
            self.figure = self.bars.setdefault(a["id"], {})
        if tag == "g" and "data-label" in a:
            self.figure[a["data-label"]] = float(a["data-value"])
        if tag == "img" and a.get("src", "").startswith("data:image/png;base64,"):
            self.images += 1
        if "data-k" in a:
            self.key, self.text = a["data-k"], ""
        if tag == "script":
            raise AssertionError("a script in the page")

    def handle_data(self, data):
        self.text += data

    def handle_endtag(self, tag):
        if tag in ("td", "dd") and self.key:
            (self.row if tag == "td" else self.sessions)[self.key] = self.text
            self.key = None


def test_adstat_page_has_the_numbers_of_its_json(tmp_path):
    d = logdoor.board(tmp_path)
    log = d / "ADSHOW.LOG"
    callers = [(1, "Ann Lee", [2, 1, 2]), (2, "Bob Ray", [3]), (1, "Cy Dee", [1, 1, 3, 2])]
    for node, name, ads in callers:
        nd = logdoor.node_dir(tmp_path, node, name)
        with logdoor.Node(d, node, nd, [f"--log={log}"]) as n:
            logdoor.view_ads(n.caller, ads)
            logdoor.quit_door(n.caller)
            assert n.wait_exit() == 0
    out = tmp_path / "report.html"
    r = logdoor.adstat(f"--html={out}", log)
    assert r.returncode == 0, r.stderr
    page = Report()
    page.feed(out.read_text("utf-8"))

    j = json.loads(logdoor.adstat("--json", log).stdout)
    assert sorted(page.ads) == [a["ad"] for a in j["ads"]] == [1, 2, 3]
    for a in j["ads"]:
        row = page.ads[a["ad"]]
        for k in ("shown", "callers", "total_seconds", "median_seconds"):
            assert float(row[k]) == a[k], (a["ad"], k)
        assert row["file"] == a["file"] and row["last_shown"] == a["last_shown"]
        label = f"{a['ad']}  {a['file']}"
        assert page.bars["views-per-ad"][label] == a["shown"]
        assert page.bars["median-seconds"][label] == a["median_seconds"]
    assert page.images == 3, "each ad's thumbnail, from the log's folder"
    s = j["sessions"]
    assert float(page.sessions["count"]) == s["count"] == 3
    assert float(page.sessions["median_seconds"]) == s["median_seconds"]
    assert float(page.sessions["without_ad"]) == s["without_ad"]
    assert page.bars["sessions-ended"] == {k: v for k, v in s["ended"].items() if v}

    for by, chart, label in (("day", "views-per-day", lambda a: a["day"]),
                             ("node", "views-per-node", lambda a: f"node {a['node']}")):
        want = {}
        for a in json.loads(logdoor.adstat("--json", f"--by={by}", log).stdout)["ads"]:
            want[label(a)] = want.get(label(a), 0) + a["shown"]
        assert page.bars[chart] == want
    assert page.bars["views-per-node"] == {"node 1": 7, "node 2": 1}

    if browser.executable():
        with browser.Browser() as b:
            b.open(out)
            assert b.evaluate("document.querySelectorAll('svg').length") == 5
            assert b.errors == []

    bad = logdoor.adstat(f"--html={tmp_path / 'missing' / 'r.html'}", log)
    assert bad.returncode == 1 and len(bad.stderr.decode().splitlines()) == 1 and b"No such file" in bad.stderr


# Outputs that do not fit together show the usage; a bad value is one line, as for every option.
@pytest.mark.parametrize("args, message, usage", [
    (["--png=x.png", "a", "b"], "take one FILE", True),
    (["--full", "--each", "a"], "take one FILE", True),
    (["--gallery=web", "a", "b"], "one door folder", True),
    (["--gallery=web", "--png=x.png"], "one door folder", True),
    (["--png=", "a"], "--png needs a file name", False),
    (["--cell-width=10", "a"], "--cell-width takes 8 or 9", False),
])
def test_usage_errors_of_the_web_outputs(tmp_path, args, message, usage):
    r = run(*args, cwd=tmp_path)
    err = r.stderr.decode()
    assert r.returncode == 2 and message in err
    assert ("usage: adpreview" in err) == usage and (len(err.splitlines()) == 1) != usage
    assert list(tmp_path.iterdir()) == []

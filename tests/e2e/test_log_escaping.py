# SPDX-License-Identifier: MIT
"""The log's escaping on the real door: a caller's name from DOOR.SYS that holds, as UTF-8, each
character that turns text around or shows nothing (U+061C, U+00AD, U+180E, U+2060-2064, U+FEFF,
and the marks escaped before them) reaches the log only as \\xHH escapes, never as those bytes;
a printable letter beside them stays as it is."""

import door
import logdoor

FORMAT = ["\u061c", "\u00ad", "\u180e", "\u2060", "\u2061", "\u2062", "\u2063", "\u2064", "\ufeff",
          "\u202e", "\u2066", "\u200f"]


def escaped(ch):
    return "".join(f"\\x{b:02X}" for b in ch.encode("utf-8"))


def test_format_characters_in_a_name_are_escaped_in_the_log(tmp_path):
    name = "Ann " + "".join(f"{c}{n}" for n, c in enumerate(FORMAT)) + " \u00e9"
    d = logdoor.board(tmp_path)
    node = tmp_path / "node1"
    node.mkdir()
    values = [b"COM1:", b"38400", b"8", b"1", b"38400", b"Y", b"Y", b"Y", b"Y", name.encode("utf-8"),
              b"Veltronia, ZZ", b"555", b"555", b"", b"100", b"12", b"01/15/94", b"3600", b"60", b"GR"]
    (node / "DOOR.SYS").write_bytes(door.crlf(values))
    log = tmp_path / "door.log"
    with logdoor.Node(d, 1, node, [f"--log={log}"]) as n:
        n.caller.wait_for("Press A Key!")
        n.hang_up()
        assert n.wait_exit() == 0
    raw = log.read_bytes()
    for c in FORMAT:
        assert c.encode("utf-8") not in raw, f"U+{ord(c):04X} written raw"
    start = next(l for l in raw.decode("utf-8").splitlines() if " start " in l)
    want = "Ann " + "".join(f"{escaped(c)}{n}" for n, c in enumerate(FORMAT)) + " \u00e9"
    assert f'name="{want}"' in start, start
    # Read back, the name is the one the drop file gave.
    starts = [f for _, _, e, f in logdoor.records(log) if e == "start"]
    assert starts[0]["name"].encode("latin-1") == name.encode("utf-8")

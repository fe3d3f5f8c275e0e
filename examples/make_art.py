#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the example door directory: AD.CFG, MAIN.ANS, the ads 1.ANS to 3.ANS and sample drop files.

Run from anywhere: python3 examples/make_art.py. The output is committed beside this script, so the
door runs from a fresh clone without running it. Screens are drawn on an 80x24 cell canvas in code
page 437 and written with cursor positioning, so each row is placed on its own and no row reaches
column 80 (a character there would wrap the cursor on a DOS screen).
"""

import pathlib
import random

HERE = pathlib.Path(__file__).resolve().parent
ROWS, COLS, LAST_COL = 24, 80, 79
ESC = "\x1b"

# PC colour number to the digit of its ANSI colour.
ANSI_DIGIT = [0, 4, 2, 6, 1, 5, 3, 7]

FONT = {
    "A": [".###.", "#...#", "#####", "#...#", "#...#"],
    "B": ["####.", "#...#", "####.", "#...#", "####."],
    "D": ["####.", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "####.", "#....", "#####"],
    "F": ["#####", "#....", "####.", "#....", "#...."],
    "G": [".####", "#....", "#..##", "#...#", ".####"],
    "I": ["#####", "..#..", "..#..", "..#..", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "####.", "#....", "#...."],
    "R": ["####.", "#...#", "####.", "#..#.", "#...#"],
    "S": [".####", "#....", ".###.", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", ".###."],
    "X": ["#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
    "Y": ["#...#", ".#.#.", "..#..", "..#..", "..#.."],
    " ": ["...", "...", "...", "...", "..."],
}


class Canvas:
    def __init__(self):
        self.cells = [[(" ", 7, 0) for _ in range(COLS + 1)] for _ in range(ROWS + 1)]

    def put(self, row, col, text, fg=7, bg=0):
        for i, ch in enumerate(text):
            c = col + i
            if 1 <= row <= ROWS and 1 <= c <= LAST_COL:
                self.cells[row][c] = (ch, fg, bg)

    def fill(self, row, col, width, ch, fg=7, bg=0):
        self.put(row, col, ch * width, fg, bg)

    def char(self, row, col):
        return self.cells[row][col][0]

    def box(self, top, left, bottom, right, fg, bg=0, double=True, fill_bg=None):
        h, v, corners = ("═", "║", "╔╗╚╝") if double else ("─", "│", "┌┐└┘")
        self.put(top, left, corners[0] + h * (right - left - 1) + corners[1], fg, bg)
        self.put(bottom, left, corners[2] + h * (right - left - 1) + corners[3], fg, bg)
        for r in range(top + 1, bottom):
            self.put(r, left, v, fg, bg)
            self.put(r, right, v, fg, bg)
            if fill_bg is not None:
                self.fill(r, left + 1, right - left - 1, " ", 7, fill_bg)

    def centre(self, row, text, fg, bg=0, left=1, right=LAST_COL):
        self.put(row, left + (right - left + 1 - len(text)) // 2, text, fg, bg)

    def big(self, row, col, word, colours, shadow=8):
        """Block letters, one colour per glyph row, with a shaded drop shadow."""
        x = col
        solid = set()
        for ch in word:
            glyph = FONT[ch]
            for r, line in enumerate(glyph):
                for c, px in enumerate(line):
                    if px == "#":
                        solid.add((row + r, x + c))
                        self.put(row + r, x + c, "█", colours[r])
            x += len(glyph[0]) + 1
        for r, c in sorted(solid):
            if (r + 1, c + 1) not in solid and self.char(r + 1, c + 1) == " ":
                self.put(r + 1, c + 1, "░", shadow)
        return x - col - 1

    @staticmethod
    def big_width(word):
        return sum(len(FONT[ch][0]) + 1 for ch in word) - 1

    def encode(self, cursor, final_colour=(7, 0)):
        out = [ESC + "[0m"]
        current = None
        for r in range(1, ROWS + 1):
            row = self.cells[r]
            last = max((c for c in range(1, LAST_COL + 1) if row[c][0] != " " or row[c][2] != 0), default=0)
            if last == 0:
                continue
            out.append(f"{ESC}[{r};1H")
            for c in range(1, last + 1):
                ch, fg, bg = row[c]
                if (fg, bg) != current:
                    out.append(sgr(fg, bg))
                    current = (fg, bg)
                out.append(ch)
        out.append(sgr(*final_colour))
        out.append(f"{ESC}[{cursor[0]};{cursor[1]}H")
        return ("".join(out)).encode("cp437")


def sgr(fg, bg):
    bright = "1" if fg >= 8 else "0"
    return f"{ESC}[{bright};3{ANSI_DIGIT[fg % 8]};4{ANSI_DIGIT[bg]}m"


def shade_bar(c, row, left, right, colours):
    """A bar that fades in and out: blocks of rising and falling density."""
    ramp = "░▒▓█▓▒░"
    width = right - left + 1
    for i in range(width):
        k = i * len(ramp) // width
        c.put(row, left + i, ramp[k], colours[k % len(colours)])


def main_menu():
    c = Canvas()
    c.box(2, 2, 21, 78, 9, double=True)
    w = Canvas.big_width("ADS")
    c.big(3, 6, "ADS", [15, 15, 11, 3, 3], shadow=1)
    c.put(3, 6 + w + 6, "ORBAX HALL BBS", 14)
    c.put(4, 6 + w + 6, "the board that never sleeps", 7)
    c.put(6, 6 + w + 6, "Pick an ad, see the scene.", 11)
    c.put(7, 6 + w + 6, "Type its number and press Enter.", 3)
    c.put(9, 2, "╟" + "─" * 75 + "╢", 9)
    ads = [
        ("1", "The Rusty Modem BBS", "4 nodes, doors, 24 hours", 6),
        ("2", "Nebula Net", "echomail hub of the rim", 5),
        ("3", "Pixel Forge", "ANSI art group, recruiting", 12),
    ]
    for i, (num, name, blurb, accent) in enumerate(ads):
        r = 11 + 2 * i
        c.put(r, 6, "▐", accent)
        c.put(r, 7, f" {num} ", 15, accent % 8)
        c.put(r, 10, "▌", accent)
        c.put(r, 12, name, 15)
        c.put(r, 12 + len(name) + 1, "·" * (34 - len(name)), 8)
        c.put(r, 48, blurb, 11 if i % 2 == 0 else 3)
    c.put(18, 6, "▐", 8)
    c.put(18, 7, " Q ", 15, 4)
    c.put(18, 10, "▌", 8)
    c.put(18, 12, "Quit back to the board", 7)
    shade_bar(c, 20, 4, 76, [1, 9, 11, 15, 11, 9, 1])
    c.put(23, 3, "Your choice", 14)
    c.put(23, 15, "(1-3, Q)", 8)
    c.put(23, 24, "»", 15)
    return c.encode(cursor=(23, 26), final_colour=(15, 0))


def ad_rusty_modem():
    c = Canvas()
    for col in range(1, LAST_COL + 1):
        c.put(1, col, "▄" if col % 2 else "▀", 6)
    w = Canvas.big_width("RUSTY")
    c.big(3, (LAST_COL - w) // 2 + 1, "RUSTY", [14, 14, 6, 6, 4], shadow=8)
    w = Canvas.big_width("MODEM")
    c.big(9, (LAST_COL - w) // 2 + 1, "MODEM", [12, 12, 4, 4, 6], shadow=8)
    c.box(15, 10, 21, 70, 6, double=False)
    c.centre(16, "4 nodes  ·  28.8k to 33.6k  ·  online 24 hours", 14, left=11, right=69)
    c.centre(17, "LORD, Trade Wars and Usurper  ·  2 GB of files", 7, left=11, right=69)
    c.centre(18, "new users get 90 minutes a day", 6, left=11, right=69)
    c.centre(19, "Call Veltronia:(555)555-0117", 15, left=11, right=69)
    c.centre(20, "sysop: Rex Corroder", 8, left=11, right=69)
    shade_bar(c, 22, 2, 78, [4, 6, 14, 15, 14, 6, 4])
    return c.encode(cursor=(23, 34))


def ad_nebula_net():
    c = Canvas()
    # A planet: a disc of shaded blocks, lit from the left.
    cr, cc, rad = 7, 62, 6.0
    for r in range(1, 15):
        for col in range(46, LAST_COL + 1):
            dy, dx = (r - cr) * 2.0, col - cc
            d = (dx * dx + dy * dy) ** 0.5
            if d <= rad * 2:
                light = (dx + dy) / (rad * 2)
                ch, fg = ("█", 11) if light < -0.5 else ("▓", 3) if light < 0 else ("▒", 9) if light < 0.5 else ("░", 1)
                c.put(r, col, ch, fg)
    c.put(13, 44, "═" * 35, 5)
    c.big(3, 4, "NEBULA", [13, 13, 5, 5, 1], shadow=8)
    c.big(9, 4, "NET", [11, 11, 3, 3, 1], shadow=8)
    c.box(15, 4, 21, 52, 5, double=True, fill_bg=0)
    c.put(16, 7, "The echomail hub of the outer rim", 13)
    c.put(17, 7, "NebulaNet · FidoNet-style · 40 boards", 7)
    c.put(18, 7, "Nightly mail at 03:00, file echoes too", 7)
    c.put(19, 7, "Feed your board: node 555/142", 11)
    c.put(20, 7, "Ask the sysop of Orbax Hall for a link", 3)
    # Stars last, only on empty sky.
    rnd = random.Random(4711)
    for _ in range(90):
        r, col = rnd.randint(1, 21), rnd.randint(1, LAST_COL)
        if c.char(r, col) == " " and not (15 <= r <= 21 and 4 <= col <= 52) and not (r <= 14 and col <= 40):
            c.put(r, col, rnd.choice("·∙*·∙+"), rnd.choice([8, 7, 15, 11, 3]))
    shade_bar(c, 22, 2, 78, [1, 5, 13, 15, 13, 5, 1])
    return c.encode(cursor=(23, 34))


def ad_pixel_forge():
    c = Canvas()
    w = Canvas.big_width("PIXEL")
    c.big(2, 5, "PIXEL", [15, 14, 14, 12, 4], shadow=8)
    c.big(8, 5 + 6, "FORGE", [14, 12, 12, 4, 4], shadow=8)
    # The anvil, with sparks.
    anvil = [
        "  ▄▄▄▄▄▄▄▄▄▄▄▄▄",
        "▀▀████████████▀",
        "     ▐█████▌",
        "    ▄███████▄",
        "   ▀▀▀▀▀▀▀▀▀▀▀",
    ]
    for i, line in enumerate(anvil):
        c.put(4 + i, 50, line, 8 if i == 4 else 7)
    for r, col, ch, fg in [(2, 56, "*", 14), (1, 60, "·", 12), (3, 62, "+", 14), (2, 52, "·", 12), (1, 54, "*", 15)]:
        c.put(r, col, ch, fg)
    c.box(14, 5, 20, 74, 4, double=False)
    c.centre(15, "Artists, coders and musicians wanted", 15, left=6, right=73)
    c.centre(16, "monthly art packs  ·  80x25 ANSI  ·  RIP on the way", 14, left=6, right=73)
    c.centre(17, "leave a message for Forgemaster at Orbax Hall BBS", 7, left=6, right=73)
    # The sixteen colours the group works with.
    c.put(19, 10, "palette:", 8)
    for i in range(16):
        c.put(19, 19 + i * 3, "██", i if i else 8)
    shade_bar(c, 22, 2, 78, [4, 12, 14, 15, 14, 12, 4])
    return c.encode(cursor=(23, 34))


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def door_sys(com, rate, name, minutes, graphics):
    return crlf([
        com, rate, "8", "1", rate, "Y", "Y", "Y", "Y", name, "Veltronia, ZZ",
        "555 555-0123", "555 555-0124", "", "100", "12", "01/15/94", str(int(minutes) * 60), minutes,
        graphics, "23", "Y", "1,2,3,4,5,6,7", "1", "12/31/99", "1", "Z", "0", "0", "0", "9999",
    ])


def dorinfo(com, rate_line, minutes):
    return crlf([
        "ORBAX HALL BBS", "NED", "VORTAN", com, rate_line, "0", "JANE", "CALLER", "VELTRONIA, ZZ", "1",
        "100", minutes, "-1",
    ])


def write(path, data):
    p = HERE / path
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(data)


def main():
    # Ctrl-Z ends each screen, as DOS art files do; the door stops showing there.
    write("MAIN.ANS", main_menu() + b"\x1a")
    write("1.ANS", ad_rusty_modem() + b"\x1a")
    write("2.ANS", ad_nebula_net() + b"\x1a")
    write("3.ANS", ad_pixel_forge() + b"\x1a")
    write("AD.CFG", crlf(["Orbax Hall BBS", "Ned Vortan", "LOCAL", "0"]))
    write("dropfiles/local/DOOR.SYS", door_sys("COM0:", "0", "Ned Vortan", "120", "GR"))
    write("dropfiles/remote/DOOR.SYS", door_sys("COM1:", "38400", "Jane Caller", "60", "GR"))
    write("dropfiles/local/DORINFO1.DEF", dorinfo("COM0", "0 BAUD,N,8,1", "120"))
    write("dropfiles/remote/DORINFO1.DEF", dorinfo("COM1", "38400 BAUD,N,8,1", "60"))


if __name__ == "__main__":
    main()

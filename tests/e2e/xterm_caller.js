// SPDX-License-Identifier: MIT
// A caller on a web terminal: @xterm/headless (the emulator web BBS clients are built on) behind a
// TCP port the door connects back to. It answers the door's queries itself. Commands, one JSON
// object a line on standard input; answers, one JSON line each on standard output:
//   {"keys": "<hex>"}  the caller types these bytes             -> {"ok": true}
//   {"screen": true}   the screen: rows of [char, fg, bg] cells,
//                      fg 0-15 (bold 0-7 counted bright), bg 0-7, and the cursor [col, row] from 1
//   {"bytes": true}    how many bytes have come from the door
// First line out: {"port": N}. When the door closes the link: {"closed": true}.
"use strict";
const net = require("net");
const readline = require("readline");
const { Terminal } = require("@xterm/headless");

const term = new Terminal({ cols: 80, rows: 25, allowProposedApi: true, scrollback: 0 });
let sock = null;
let received = 0;
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");

term.onData((d) => { if (sock) sock.write(Buffer.from(d, "binary")); });
term.onBinary((d) => { if (sock) sock.write(Buffer.from(d, "binary")); });

const server = net.createServer((s) => {
  sock = s;
  server.close();
  s.on("data", (b) => { received += b.length; term.write(new Uint8Array(b)); });
  s.on("close", () => term.write("", () => out({ closed: true })));
  s.on("error", () => {});
});
server.listen(0, "127.0.0.1", () => out({ port: server.address().port }));

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return fg ? 7 : 0;
  if (!(fg ? cell.isFgPalette() : cell.isBgPalette())) return -1;
  let c = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg && cell.isBold() && c < 8) c += 8;
  return c;
}

function screen() {
  const buf = term.buffer.active;
  const rows = [];
  const cell = buf.getNullCell();
  for (let y = 0; y < term.rows; y++) {
    const line = buf.getLine(buf.viewportY + y);
    const row = [];
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      row.push([cell.getChars() || " ", colour(cell, true), colour(cell, false)]);
    }
    rows.push(row);
  }
  return { rows, cursor: [buf.cursorX + 1, buf.cursorY + 1] };
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = JSON.parse(line);
  if (cmd.keys !== undefined) {
    if (sock) sock.write(Buffer.from(cmd.keys, "hex"));
    out({ ok: true });
  } else if (cmd.screen) {
    term.write("", () => out(screen()));  // after everything received has been parsed
  } else if (cmd.bytes) {
    out({ bytes: received });
  }
});

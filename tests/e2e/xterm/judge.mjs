// Replays a recording of what the viewer wrote on a pty through xterm.js (headless, the engine of
// VS Code's terminal) and prints what that terminal shows, for the end-to-end tests to compare
// with the screen they expect.
//
// The recording (the file named by the one argument) is a sequence of records:
//   size COLS ROWS\n        first: the terminal's size when the program started
//   data N\n + N bytes      bytes the program wrote, exactly as read from the pty's master
//   resize COLS ROWS\n      the window changed size here
//   dump LABEL\n            print the terminal's state as it is now
// Each dump prints, line by line:
//   dump LABEL
//   size COLS ROWS
//   cursor X Y VISIBLE      the cursor on the screen (0-based) and whether it shows
//   modes WRAP KEYPAD SYNC  autowrap, the application keypad, synchronized output (1 on)
//   bells N                 bell events so far
//   scrollback N            lines pushed up into the scrollback so far
//   row R CELL...           for every row, each cell as WIDTH:FG:BG:CHARS, where FG and BG are a
//                           palette index, -1 for the terminal's own colour or #RRGGBB, and
//                           CHARS is the cell's UTF-8 in hex, empty for a cell never written or
//                           erased since
import { readFileSync } from 'node:fs';
import headless from '@xterm/headless';

const { Terminal } = headless;

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return '-1';
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg ? cell.isFgRGB() : cell.isBgRGB()) return '#' + value.toString(16).padStart(6, '0');
  return String(value);
}

function dump(term, label, bells, out) {
  const buffer = term.buffer.active;
  const core = term._core;
  if (core === undefined || core.coreService === undefined) {
    throw new Error('this xterm.js does not show whether the cursor is hidden');
  }
  const visible = core.coreService.isCursorHidden ? 0 : 1;
  const m = term.modes;
  out.push(`dump ${label}`);
  out.push(`size ${term.cols} ${term.rows}`);
  out.push(`cursor ${buffer.cursorX} ${buffer.cursorY} ${visible}`);
  out.push(
    `modes ${m.wraparoundMode ? 1 : 0} ${m.applicationKeypadMode ? 1 : 0} ` +
      `${m.synchronizedOutputMode ? 1 : 0}`,
  );
  out.push(`bells ${bells}`);
  out.push(`scrollback ${buffer.baseY}`);
  const cell = buffer.getNullCell();
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(buffer.baseY + y);
    const cells = [];
    for (let x = 0; x < term.cols; ++x) {
      line.getCell(x, cell);
      const chars = Buffer.from(cell.getChars(), 'utf8').toString('hex');
      cells.push(`${cell.getWidth()}:${colour(cell, true)}:${colour(cell, false)}:${chars}`);
    }
    out.push(`row ${y} ${cells.join(' ')}`);
  }
}

function write(term, bytes) {
  return new Promise((resolve) => term.write(bytes, resolve));
}

const input = readFileSync(process.argv[2]);
let at = 0;
function nextLine() {
  const end = input.indexOf(0x0a, at);
  if (end < 0) throw new Error(`a record is cut short at byte ${at}`);
  const line = input.subarray(at, end).toString('latin1');
  at = end + 1;
  return line.split(' ');
}

const first = nextLine();
if (first[0] !== 'size') throw new Error('the recording does not start with its size');
const term = new Terminal({
  cols: Number(first[1]),
  rows: Number(first[2]),
  scrollback: 100000,
  allowProposedApi: true,
});
let bells = 0;
term.onBell(() => ++bells);
const out = [];
while (at < input.length) {
  const [what, a, b] = nextLine();
  if (what === 'data') {
    const n = Number(a);
    if (at + n > input.length) throw new Error('a data record is cut short');
    await write(term, input.subarray(at, at + n));
    at += n;
  } else if (what === 'resize') {
    term.resize(Number(a), Number(b));
  } else if (what === 'dump') {
    await write(term, new Uint8Array(0));
    dump(term, a, bells, out);
  } else {
    throw new Error(`unknown record ${what}`);
  }
}
process.stdout.write(out.join('\n') + '\n');

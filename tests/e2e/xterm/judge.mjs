// Replays a recording of what the viewer wrote on a pty through a terminal engine and prints what
// that terminal shows, for the end-to-end tests to compare with the screen they expect. Two
// engines, both headless in node: xterm.js (@xterm/headless, the engine of VS Code's terminal)
// and Ghostty's (ghostty-web, libghostty-vt built to WebAssembly; its terminal core needs no DOM).
//
//   node judge.mjs [--engine xterm|ghostty] RECORDING
//
// The recording (the file named by the last argument) is a sequence of records:
//   size COLS ROWS\n        first: the terminal's size when the program started
//   data N\n + N bytes      bytes the program wrote, exactly as read from the pty's master
//   resize COLS ROWS\n      the window changed size here
//   dump LABEL\n            print the terminal's state as it is now
// Each dump prints, line by line:
//   dump LABEL
//   size COLS ROWS
//   cursor X Y VISIBLE      the cursor on the screen (0-based) and whether it shows
//   modes WRAP KEYPAD SYNC  autowrap, the application keypad, synchronized output (1 on)
//   bells N                 bell events so far; -1 where the engine does not tell
//   scrollback N            lines pushed up into the scrollback so far
//   row R CELL...           for every row, each cell as WIDTH:FG:BG:CHARS, where FG and BG are a
//                           palette index, -1 for the terminal's own colour or #RRGGBB, and
//                           CHARS is the cell's UTF-8 in hex, empty for a cell never written or
//                           erased since
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return '-1';
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg ? cell.isFgRGB() : cell.isBgRGB()) return '#' + value.toString(16).padStart(6, '0');
  return String(value);
}

function dumpXterm(term, label, bells, out) {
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

// xterm.js, which parses asynchronously: a write is done when its callback comes.
async function xtermEngine(cols, rows) {
  const { Terminal } = (await import('@xterm/headless')).default;
  const term = new Terminal({ cols, rows, scrollback: 100000, allowProposedApi: true });
  let bells = 0;
  term.onBell(() => ++bells);
  return {
    write: (bytes) => new Promise((resolve) => term.write(bytes, resolve)),
    resize: (c, r) => term.resize(c, r),
    dump: (label, out) => dumpXterm(term, label, bells, out),
  };
}

// Ghostty's terminal core, given a palette of its own so that each colour names its index: the
// engine reports colours as RGB only.
const PALETTE_BASE = 0x100000;
const OWN_FG = 0x200000;
const OWN_BG = 0x300000;

function ghosttyColour(r, g, b, own) {
  const value = (r << 16) | (g << 8) | b;
  if (value === own) return '-1';
  if (value >= PALETTE_BASE && value < PALETTE_BASE + 256) return String(value - PALETTE_BASE);
  return '#' + value.toString(16).padStart(6, '0');
}

async function ghosttyEngine(cols, rows) {
  const { Ghostty } = await import('ghostty-web');
  const wasmPath = require.resolve('ghostty-web/ghostty-vt.wasm');
  // The package's own loader looks for a browser's fetch; node instantiates the file itself.
  const module = await WebAssembly.compile(readFileSync(wasmPath));
  const instance = await WebAssembly.instantiate(module, { env: { log: () => {} } });
  const palette = Array.from({ length: 256 }, (_, i) => PALETTE_BASE + i);
  const term = new Ghostty(instance).createTerminal(cols, rows, {
    scrollbackLimit: 100000,
    fgColor: OWN_FG,
    bgColor: OWN_BG,
    palette,
  });
  return {
    write: async (bytes) => {
      if (bytes.length > 0) term.write(bytes);  // it parses at once; nothing to wait for
    },
    resize: (c, r) => term.resize(c, r),
    dump: (label, out) => {
      while (term.readResponse() !== null);  // the answers to the program's questions
      const cursor = term.getCursor();
      out.push(`dump ${label}`);
      out.push(`size ${term.cols} ${term.rows}`);
      out.push(`cursor ${cursor.x} ${cursor.y} ${cursor.visible ? 1 : 0}`);
      out.push(
        `modes ${term.getMode(7) ? 1 : 0} ${term.getMode(66) ? 1 : 0} ` +
          `${term.getMode(2026) ? 1 : 0}`,
      );
      out.push('bells -1');
      out.push(`scrollback ${term.getScrollbackLength()}`);
      for (let y = 0; y < term.rows; ++y) {
        const line = term.getLine(y);
        const cells = [];
        for (let x = 0; x < term.cols; ++x) {
          const c = line[x];
          const chars = c.codepoint === 0 ? '' : Buffer.from(term.getGraphemeString(y, x), 'utf8').toString('hex');
          const fg = ghosttyColour(c.fg_r, c.fg_g, c.fg_b, OWN_FG);
          const bg = ghosttyColour(c.bg_r, c.bg_g, c.bg_b, OWN_BG);
          cells.push(`${c.width}:${fg}:${bg}:${chars}`);
        }
        out.push(`row ${y} ${cells.join(' ')}`);
      }
    },
  };
}

const args = process.argv.slice(2);
const engineName = args[0] === '--engine' ? args[1] : 'xterm';
const input = readFileSync(args[args.length - 1]);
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
const engines = { xterm: xtermEngine, ghostty: ghosttyEngine };
if (!(engineName in engines)) throw new Error(`unknown engine ${engineName}`);
const term = await engines[engineName](Number(first[1]), Number(first[2]));
const out = [];
while (at < input.length) {
  const [what, a, b] = nextLine();
  if (what === 'data') {
    const n = Number(a);
    if (at + n > input.length) throw new Error('a data record is cut short');
    await term.write(input.subarray(at, at + n));
    at += n;
  } else if (what === 'resize') {
    term.resize(Number(a), Number(b));
  } else if (what === 'dump') {
    await term.write(new Uint8Array(0));
    term.dump(a, out);
  } else {
    throw new Error(`unknown record ${what}`);
  }
}
process.stdout.write(out.join('\n') + '\n');

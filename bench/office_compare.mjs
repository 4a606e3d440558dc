// The comparison run of bench/office: documents that LibreOffice and
// Gnumeric write from sources made here, read by `korvel media text`, and
// their cells and paragraphs compared with what the programs themselves
// export of the same files (their CSV of each sheet, LibreOffice's plain
// text of a document). Presentations have no text export in either
// program: their lines are compared with the source the program converted.
//
// Each difference is listed with the reading rule that explains it, when
// one does (the rules of the document-text Parts); the run fails only on a
// difference no rule explains.
//
// usage: node bench/office_compare.mjs KORVEL_BIN
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { bold, document, escape, spreadsheet } from '../tests/fixtures/office/flat_odf.mjs';

const korvel = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'office-compare-'));
const profile = `file://${join(work, 'profile')}`;
const secret = '5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68';

// ---- Sources ---------------------------------------------------------------

function workbookSource() {
  const cities = ['Lyon', 'Zürich', 'São Paulo', 'Kraków', 'Reykjavík'];
  const staff = [['Name', 'City', 'Count', 'Note', 'Due date']];
  for (let i = 0; i < 25; i++) {
    const name = `Person ${i + 1}`;
    staff.push([
      i % 4 === 0 ? bold(name) : escape(name),
      cities[i % cities.length],
      i * 7 + 3,
      i % 5 === 0 ? ['first line', 'second line'] : `note ${i}`,
      { date: `2024-${String(i % 12 + 1).padStart(2, '0')}-${String(i % 27 + 1).padStart(2, '0')}` },
    ]);
  }
  const families = ['山田', '佐藤', '鈴木', '高橋', '田中'];
  const givens = ['太郎', '花子', '一郎', '美咲', '健太', '陽菜'];
  const people = [['氏名', '都市', '備考']];
  for (let i = 0; i < 25; i++) {
    const family = families[i % families.length];
    const given = givens[i % givens.length];
    people.push([i % 3 === 0 ? bold(family) + given : family + given, ['東京', '大阪', '名古屋'][i % 3],
      i % 4 === 0 ? ['一行目', '二行目'] : `備考${i}`]);
  }
  const escapes = [
    ['Key', 'Value'],
    ['carriage', 'cr&#x0d;here'],
    ['escape', 'x_x0041_y'],
    ['markup', '&lt;b&gt; &amp; &quot;quoted&quot;'],
    ['bar', 'a|b'],
    ['decimal', 2.5],
  ];
  return spreadsheet([{ name: 'Staff', rows: staff }, { name: '名簿', rows: people }, { name: 'Escapes', rows: escapes }]);
}

function textSource() {
  const rows = [['Region', 'Sales', 'Note'], ['North', '120', 'steady'], ['南', '95', '前年比で増加']];
  return document('text', '<office:text>' +
    '<text:h text:outline-level="1">Quarterly report</text:h>' +
    `<text:p>First paragraph with ${bold('bold')} words &amp; “quotes”.</text:p>` +
    '<text:h text:outline-level="2">日本語の見出し</text:h>' +
    '<text:p>東京と大阪の売上は前年比で増加した。</text:p>' +
    '<text:p>Line one<text:line-break/>line two</text:p>' +
    '<text:list><text:list-item><text:p>First item</text:p></text:list-item>' +
    '<text:list-item><text:p>Second item</text:p></text:list-item></text:list>' +
    '<table:table table:name="T"><table:table-column table:number-columns-repeated="3"/>' +
    rows.map((row) => `<table:table-row>${row.map((c) => `<table:table-cell><text:p>${c}</text:p></table:table-cell>`).join('')}</table:table-row>`).join('') +
    '</table:table>' +
    '<text:h text:outline-level="3">Outlook</text:h>' +
    '<text:p>Last paragraph, with a comma.</text:p></office:text>');
}

// Each slide: a title, its bullet lines and its notes.
const slides = [
  { title: 'Quarterly review', lines: ['Sales grew', 'Costs held'], notes: 'Open with the numbers' },
  { title: '日本市場', lines: ['東京で拡大', '大阪は横ばい'], notes: '詳細は次回' },
  { title: 'Next steps', lines: ['Hire two engineers', 'Ship & measure'], notes: 'Ask for questions' },
];

function presentationSource() {
  const pages = slides.map((slide, i) =>
    `<draw:page draw:name="page${i + 1}">` +
    `<draw:frame presentation:class="title" svg:x="1cm" svg:y="1cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>${escape(slide.title)}</text:p></draw:text-box></draw:frame>` +
    `<draw:frame presentation:class="outline" svg:x="1cm" svg:y="5cm" svg:width="20cm" svg:height="10cm"><draw:text-box><text:list>${slide.lines.map((line) => `<text:list-item><text:p>${escape(line)}</text:p></text:list-item>`).join('')}</text:list></draw:text-box></draw:frame>` +
    `<presentation:notes><draw:frame presentation:class="notes" svg:x="1cm" svg:y="15cm" svg:width="20cm" svg:height="10cm"><draw:text-box><text:p>${escape(slide.notes)}</text:p></draw:text-box></draw:frame></presentation:notes>` +
    '</draw:page>');
  return document('presentation', `<office:presentation>${pages.join('')}</office:presentation>`);
}

// ---- The programs ------------------------------------------------------------

function soffice(from, to, outdir = work) {
  execFileSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', to,
    '--outdir', outdir, from], { stdio: 'ignore', timeout: 300000 });
}
function ssconvert(args) {
  execFileSync('ssconvert', args, { stdio: 'ignore', timeout: 300000 });
}
const stem = (path) => basename(path).replace(/\.[^.]+$/, '');

// LibreOffice's CSV of each sheet, or Gnumeric's: sheet name to rows.
function sheetExports(file, program) {
  const dir = join(work, `csv-${program}-${basename(file)}`);
  mkdirSync(dir);
  const sheets = new Map();
  if (program === 'LibreOffice') {
    // Comma, double quote, UTF-8, from line 1; -1: every sheet to a file of its own.
    soffice(file, 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1', dir);
    const prefix = `${stem(file)}-`;
    for (const name of readdirSync(dir))
      sheets.set(name.slice(prefix.length, -4), parseCsv(readFileSync(join(dir, name), 'utf8')));
  } else {
    ssconvert(['-S', '--export-type=Gnumeric_stf:stf_csv', file, join(dir, '%s.csv')]);
    for (const name of readdirSync(dir))
      sheets.set(name.slice(0, -4), parseCsv(readFileSync(join(dir, name), 'utf8')));
  }
  return sheets;
}

function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n' || (c === '\r' && text[i + 1] === '\n')) {
      if (c === '\r') i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else {
      field += c;
    }
  }
  if (field !== '' || row.length) rows.push([...row, field]);
  return rows;
}

// ---- korvel ------------------------------------------------------------------

// Every file's text through `media text`, served by the bench relay.
async function korvelTexts(files) {
  const relay = spawn('node', ['bench/media_relay.mjs', secret, ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  await new Promise((resolve, reject) => {
    relay.stdout.on('data', (chunk) => {
      out += chunk;
      if (/^ready/m.test(out)) resolve();
    });
    relay.on('exit', () => reject(new Error('the bench relay ended')));
  });
  const url = out.match(/^listening (\S+)/m)[1];
  const shas = new Map([...out.matchAll(/^blob (\S+) (.+)$/gm)].map((m) => [m[2], m[1]]));
  const texts = new Map();
  try {
    for (const file of files) {
      const ext = file.split('.').pop();
      const printed = execFileSync(korvel, ['--format', 'compact', 'media', 'text', `${shas.get(file)}.${ext}`], {
        env: { ...process.env, KORVEL_RELAY_URL: url, KORVEL_PRIVATE_KEY: secret },
        maxBuffer: 64 << 20,
      }).toString('utf8');
      const newline = printed.indexOf('\n');
      texts.set(file, { record: JSON.parse(printed.slice(0, newline)), text: printed.slice(newline + 1, -1) });
    }
  } finally {
    relay.kill();
  }
  return texts;
}

// korvel's sheets: name to rows of cells, each row as the table shows it.
function korvelSheets(text) {
  const sheets = new Map();
  let rows = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('## ')) {
      rows = [];
      sheets.set(line.slice(3), rows);
    } else if (rows && line.startsWith('|') && !/^\|( --- \|)+$/.test(line)) {
      // " a | b " between the outer bars; "\|" is a bar inside a cell.
      const cells = line.slice(2, -2).split(/(?<!\\) \| /).map((c) => c.replaceAll('\\|', '|'));
      rows.push(cells);
    }
  }
  return sheets;
}

// ---- Comparing ----------------------------------------------------------------

// The reading rules that explain a difference.
function explainCell(ours, theirs, program) {
  if (/^\d+(\.\d+)?$/.test(ours) && /\d+[/.-]\d+[/.-]\d+/.test(theirs))
    return 'a date-time is written as its day number (the programs show it formatted)';
  if (/^\d{4}-\d\d-\d\d$/.test(ours) && /\d+[/.-]\d+[/.-]\d+/.test(theirs))
    return 'a day number at a date place is written YYYY-MM-DD (the programs show their own format)';
  if (ours === theirs.replaceAll('\n', ' '))
    return 'the table writer turns a line feed into a space';
  if (ours === theirs.replaceAll('\n', '\r'))
    return 'the table writer keeps a carriage return, as the file holds it (the program exports a line feed)';
  const unescaped = theirs.replace(/_x([0-9A-Fa-f]{4})_/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  if (program === 'Gnumeric' && unescaped === ours)
    return 'Office Open XML strings spell a character as _xHHHH_, which korvel decodes; Gnumeric writes such text unescaped and reads it back raw';
  return null;
}

function compareWorkbook(file, program, text) {
  const ours = korvelSheets(text);
  const theirs = sheetExports(file, program);
  const result = { units: 0, differences: [] };
  for (const [name, rows] of theirs) {
    // What the table writer leaves out: rows and columns with no text.
    const kept = rows.filter((row) => row.some((c) => c.trim() !== ''));
    const width = Math.max(0, ...kept.map((row) => row.length));
    const columns = [...Array(width).keys()].filter((c) => kept.some((row) => (row[c] ?? '').trim() !== ''));
    const grid = kept.map((row) => columns.map((c) => row[c] ?? ''));
    const mine = ours.get(name);
    if (!mine) {
      result.differences.push({ where: `sheet ${name}`, ours: '(no sheet)', theirs: `${grid.length} rows`, why: null });
      continue;
    }
    for (let r = 0; r < Math.max(grid.length, mine.length); r++) {
      for (let c = 0; c < Math.max(grid[r]?.length ?? 0, mine[r]?.length ?? 0); c++) {
        const a = mine[r]?.[c];
        const b = grid[r]?.[c];
        result.units++;
        if (a === b) continue;
        result.differences.push({
          where: `${name}!R${r + 1}C${c + 1}`, ours: a ?? '(none)', theirs: b ?? '(none)',
          why: a !== undefined && b !== undefined ? explainCell(a, b, program) : null,
        });
      }
    }
  }
  return result;
}

const squeeze = (text) => text.replace(/\s+/g, '');

// korvel's paragraphs: headings without their marks, table cells one by one.
function korvelParagraphs(text) {
  const units = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '' || /^\|( --- \|)+$/.test(line)) continue;
    if (line.startsWith('|')) units.push(...line.slice(2, -2).split(/(?<!\\) \| /));
    else units.push(line.replace(/^#+ /, ''));
  }
  return units;
}

// LibreOffice's plain text: a line per paragraph, heading and table cell
// (line breaks inside a paragraph start lines too), headings indented,
// list items after a bullet.
function exportedParagraphs(text) {
  return text.replace(/^\uFEFF/, '').split(/\r?\n/).map((line) => line.trim().replace(/^• /, ''))
    .filter((line) => line !== '');
}

// Paragraphs in order, matched whatever their white space: one of ours may
// be several exported lines (a paragraph's line breaks).
function compareParagraphs(ours, theirs, why) {
  const result = { units: 0, differences: [] };
  let t = 0;
  for (const unit of ours) {
    result.units++;
    let joined = '';
    const start = t;
    while (t < theirs.length && squeeze(joined + theirs[t]).length <= squeeze(unit).length &&
           squeeze(unit).startsWith(squeeze(joined + theirs[t]))) {
      joined += (joined ? '\n' : '') + theirs[t];
      t++;
      if (squeeze(joined) === squeeze(unit)) break;
    }
    if (joined === unit) continue;
    if (squeeze(joined) === squeeze(unit) && squeeze(joined) !== '') {
      result.differences.push({ where: `paragraph ${result.units}`, ours: unit, theirs: joined, why });
      continue;
    }
    t = start + 1;
    result.differences.push({ where: `paragraph ${result.units}`, ours: unit, theirs: theirs[start] ?? '(none)', why: null });
  }
  for (; t < theirs.length; t++)
    result.differences.push({ where: 'after the last paragraph', ours: '(none)', theirs: theirs[t], why: null });
  return result;
}

function compareDocument(file, text) {
  const dir = join(work, `txt-${basename(file)}`);
  mkdirSync(dir);
  soffice(file, 'txt:Text (encoded):UTF8', dir);
  const exported = readFileSync(join(dir, `${stem(file)}.txt`), 'utf8');
  return compareParagraphs(korvelParagraphs(text), exportedParagraphs(exported),
    file.endsWith('.docx')
      ? 'a Word line break or tab adds nothing (LibreOffice starts a line)'
      : 'an OpenDocument line break gives one space (LibreOffice starts a line)');
}

function compareSlides(text) {
  const want = slides.flatMap((slide, i) =>
    [`Slide ${i + 1}`, slide.title, ...slide.lines, ...(text.includes('Notes:') ? ['Notes:'] : []), slide.notes]);
  const got = text.split('\n').filter((line) => line.trim() !== '').map((line) => line.replace(/^## /, '').replace(/^- /, ''));
  return compareParagraphs(got, want, null);
}

// ---- The run -----------------------------------------------------------------

try {
  const book = join(work, 'book.fods');
  writeFileSync(book, workbookSource());
  const report = join(work, 'report.fodt');
  writeFileSync(report, textSource());
  const deck = join(work, 'deck.fodp');
  writeFileSync(deck, presentationSource());

  const files = [];
  const add = (path, program, kind) => files.push({ path, program, kind });
  for (const type of ['xlsx', 'ods', 'xls']) {
    soffice(book, type);
    add(join(work, `book.${type}`), 'LibreOffice', 'workbook');
  }
  const gnumeric = join(work, 'gnumeric');
  mkdirSync(gnumeric);
  for (const [type, exporter] of [['xlsx', 'Gnumeric_Excel:xlsx2'], ['ods', 'Gnumeric_OpenCalc:odf'], ['xls', 'Gnumeric_Excel:excel_biff8']]) {
    const path = join(gnumeric, `book.${type}`);
    ssconvert(['-T', exporter, join(work, 'book.ods'), path]);
    add(path, 'Gnumeric', 'workbook');
  }
  for (const type of ['docx', 'odt']) {
    soffice(report, type);
    add(join(work, `report.${type}`), 'LibreOffice', 'document');
  }
  for (const type of ['pptx', 'odp']) {
    soffice(deck, type);
    add(join(work, `deck.${type}`), 'LibreOffice', 'slides');
  }

  const texts = await korvelTexts(files.map((f) => f.path));
  let units = 0;
  let differences = 0;
  const explained = new Map();  // rule: [count, an example]
  const unexplained = [];
  console.log(`${'file'.padEnd(24)} ${'written by'.padEnd(12)} ${'compared'.padStart(9)} ${'differ'.padStart(7)}   against`);
  for (const file of files) {
    const { text } = texts.get(file.path);
    const result = file.kind === 'workbook' ? compareWorkbook(file.path, file.program, text)
      : file.kind === 'document' ? compareDocument(file.path, text) : compareSlides(text);
    const label = `${file.program === 'Gnumeric' ? 'gnumeric/' : ''}${basename(file.path)}`;
    const against = file.kind === 'workbook' ? `${file.program}'s CSV of each sheet (cells)`
      : file.kind === 'document' ? "LibreOffice's plain text (paragraphs)" : 'the source (lines)';
    console.log(`${label.padEnd(24)} ${file.program.padEnd(12)} ${String(result.units).padStart(9)} ${String(result.differences.length).padStart(7)}   ${against}`);
    units += result.units;
    differences += result.differences.length;
    for (const d of result.differences) {
      const line = `${label} ${d.where}: korvel ${JSON.stringify(d.ours)}, program ${JSON.stringify(d.theirs)}`;
      if (!d.why) {
        unexplained.push(line);
        continue;
      }
      const [count, example] = explained.get(d.why) ?? [0, line];
      explained.set(d.why, [count + 1, example]);
    }
  }
  console.log(`\n${files.length} files, ${units} cells and paragraphs compared, ${differences} differences, ` +
    `${unexplained.length} not explained`);
  if (explained.size) console.log('\nDifferences a reading rule explains (count, rule, an example):');
  for (const [why, [count, example]] of explained) console.log(`${String(count).padStart(5)}  ${why}\n       ${example}`);
  if (unexplained.length) console.log(`\nNot explained:\n${unexplained.join('\n')}`);
  process.exitCode = unexplained.length ? 1 : 0;
} finally {
  rmSync(work, { recursive: true, force: true });
}

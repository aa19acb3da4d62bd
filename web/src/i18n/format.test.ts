import { describe, expect, it } from 'vitest';
import { fillText } from './fillText';
import { formatBytes, formatDate, formatDuration, formatNumber } from './format';
import { LANGUAGE_CODES, textsFor } from './languages';

const NBSP = '\u00a0';
const MiB = 1024 ** 2;
const GiB = 1024 ** 3;

describe('fillText', () => {
  it.each([
    ['até {end}', {}, 'até {end}'],
    ['{n} de {max}', { n: 2, max: 5 }, '2 de 5'],
    ['{a}{a} {b}', { a: 'x' }, 'xx {b}'],
    ['{nome}: {msg}', { nome: 'Grumete', msg: '{n}' }, 'Grumete: {n}'],
    ['{ n } {n-1} {}', { n: 1 }, '{ n } {n-1} {}'],
    ['{h} h {m} min', { h: 0, m: 0 }, '0 h 0 min'],
    ['{toString} {constructor}', {}, '{toString} {constructor}'],
    ['<b>{x}</b>', { x: '<i>' }, '<b><i></b>'],
  ])('%s with %j gives %s', (template, values, expected) => {
    expect(fillText(template, values)).toBe(expected);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, 'pt-BR', '0 B'],
    [512, 'pt-BR', '512 B'],
    [1023, 'en', '1,023 B'],
    [1023, 'pt-PT', '1023 B'],
    [1024, 'pt-BR', '1 KB'],
    [1536, 'en', '2 KB'],
    [5.5 * MiB, 'pt-BR', '5,5 MB'],
    [5.5 * MiB, 'en', '5.5 MB'],
    [5.5 * MiB, 'es', '5,5 MB'],
    [5.5 * MiB, 'pt-PT', '5,5 MB'],
    [99.94 * MiB, 'en', '99.9 MB'],
    [150 * MiB, 'pt-BR', '150 MB'],
    [1023.6 * MiB, 'en', '1,024 MB'],
    [2 * GiB, 'pt-BR', '2,00 GB'],
    [2 * GiB, 'en', '2.00 GB'],
    [2048 * GiB, 'pt-BR', '2.048,00 GB'],
    [2048 * GiB, 'en', '2,048.00 GB'],
    [2048 * GiB, 'pt-PT', '2048,00 GB'],
    [20480 * GiB, 'pt-PT', `20${NBSP}480,00 GB`],
    [-5, 'en', '0 B'],
    [Number.NaN, 'en', '0 B'],
  ])('%d bytes in %s is %s', (count, code, expected) => {
    expect(formatBytes(count, code)).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '1 s'],
    [0.2, '1 s'],
    [1.4, '1 s'],
    [59.4, '59 s'],
    [59.6, '1 min'],
    [60, '1 min'],
    [90, '2 min'],
    [3540, '59 min'],
    [3569, '59 min'],
    [3599.6, '1 h 0 min'],
    [3600, '1 h 0 min'],
    [3660, '1 h 1 min'],
    [7199, '2 h 0 min'],
    [7230, '2 h 1 min'],
    [90_000, '25 h 0 min'],
    [Number.POSITIVE_INFINITY, '1 s'],
  ])('%d s reads %s in every language', (seconds, expected) => {
    for (const code of LANGUAGE_CODES) expect(formatDuration(seconds, textsFor(code))).toBe(expected);
  });
});

describe('formatDate', () => {
  it.each([
    ['2026-11-06', 'pt-BR', '06/11/2026'],
    ['2026-11-06', 'pt-PT', '06/11/2026'],
    ['2026-11-06', 'es', '06/11/2026'],
    ['2026-11-06', 'en', '11/06/2026'],
    ['2027-01-01', 'en', '01/01/2027'],
    ['2026-1-6', 'pt-BR', '06/01/2026'],
    ['2026-11', 'pt-BR', '2026-11'],
    ['2026--06', 'pt-BR', '2026--06'],
    ['2026-00-06', 'pt-BR', '2026-00-06'],
    ['2026-11-0', 'pt-BR', '2026-11-0'],
    ['amanhã', 'pt-BR', 'amanhã'],
    ['2026-11-06-01', 'en', '2026-11-06-01'],
    ['2026-02-30', 'en', '2026-02-30'],
    ['2026-xx-06', 'en', '2026-xx-06'],
    ['', 'en', ''],
  ])('%s in %s shows %s', (text, code, expected) => {
    expect(formatDate(text, code)).toBe(expected);
  });

  it('does not shift with the time zone', () => {
    // The table above runs in the process zone; the formatter itself is UTC.
    expect(formatDate('2026-12-31', 'pt-BR')).toBe('31/12/2026');
  });
});

describe('digit grouping', () => {
  it.each([
    ['pt-BR', 999, '999'],
    ['pt-BR', 1234, '1.234'],
    ['pt-BR', 1_234_567, '1.234.567'],
    ['en', 1234, '1,234'],
    ['en', 1_234_567, '1,234,567'],
    ['es', 1234, '1234'],
    ['es', 12_345, '12.345'],
    ['es', 1_234_567, '1.234.567'],
    ['pt-PT', 1234, '1234'],
    ['pt-PT', 12_345, `12${NBSP}345`],
    ['pt-PT', 1_234_567, `1${NBSP}234${NBSP}567`],
  ])('%s writes %d as %s', (code, value, expected) => {
    expect(formatNumber(value, code)).toBe(expected);
  });
});

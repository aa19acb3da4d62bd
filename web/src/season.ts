// The winter theme runs from 13 December to 6 January, midnight to midnight at UTC-3.
const START = Date.UTC(2026, 11, 13, 3);
const END = Date.UTC(2027, 0, 7, 3);

export function inSeason(now: Date): boolean {
  const t = now.getTime();
  return t >= START && t < END;
}

// Draws the page's pictures as PAM rasters and turns them into WebP with
// cwebp (Debian's "webp" package). The drawings are plain shapes with
// anti-aliased edges, so the build needs no image editor and no binary
// sources in the repository. Output: src/assets/generated/*.webp, redrawn only
// when this script is newer than its pictures.
import { spawnSync } from 'node:child_process';
import { mkdirSync, statSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, '..', 'src', 'assets', 'generated');

// ---- raster -----------------------------------------------------------------

class Raster {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.px = new Float32Array(w * h * 4); // premultiplied-free RGBA, 0..1
  }

  // Paints colour (r,g,b in 0..255, a in 0..1) where cover(x, y) gives 0..1.
  paint(box, cover, color) {
    const [x0, y0, x1, y1] = clampBox(box, this.w, this.h);
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const c = cover(x + 0.5, y + 0.5);
        if (c <= 0) continue;
        const col = typeof color === 'function' ? color(x + 0.5, y + 0.5) : color;
        this.blend(x, y, col, c);
      }
    }
  }

  blend(x, y, [r, g, b, a = 1], cover) {
    const i = (y * this.w + x) * 4;
    const sa = a * cover;
    const da = this.px[i + 3];
    const oa = sa + da * (1 - sa);
    if (oa <= 0) return;
    for (let k = 0; k < 3; k++) {
      const s = [r, g, b][k] / 255;
      this.px[i + k] = (s * sa + this.px[i + k] * da * (1 - sa)) / oa;
    }
    this.px[i + 3] = oa;
  }

  fill(color) {
    this.paint([0, 0, this.w, this.h], () => 1, color);
  }

  pam() {
    const header = `P7\nWIDTH ${this.w}\nHEIGHT ${this.h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n`;
    const body = Buffer.alloc(this.w * this.h * 4);
    for (let i = 0; i < body.length; i++) body[i] = Math.round(Math.min(1, Math.max(0, this.px[i])) * 255);
    return Buffer.concat([Buffer.from(header, 'ascii'), body]);
  }
}

function clampBox([x0, y0, x1, y1], w, h) {
  return [Math.max(0, Math.floor(x0)), Math.max(0, Math.floor(y0)), Math.min(w, Math.ceil(x1)), Math.min(h, Math.ceil(y1))];
}

const edge = (d) => Math.min(1, Math.max(0, 0.5 - d));

// Signed distances (negative inside).
const sdCircle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const sdCapsule = (ax, ay, bx, by, r) => (x, y) => {
  const pax = x - ax, pay = y - ay, bax = bx - ax, bay = by - ay;
  const t = Math.min(1, Math.max(0, (pax * bax + pay * bay) / (bax * bax + bay * bay)));
  return Math.hypot(pax - bax * t, pay - bay * t) - r;
};
const sdPolygon = (pts) => (x, y) => {
  let d = Infinity;
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    const ex = xj - xi, ey = yj - yi, wx = x - xi, wy = y - yi;
    const t = Math.min(1, Math.max(0, (wx * ex + wy * ey) / (ex * ex + ey * ey)));
    d = Math.min(d, Math.hypot(wx - ex * t, wy - ey * t));
    if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside ? -d : d;
};

function boxOf(points, pad) {
  const xs = points.map((p) => p[0]), ys = points.map((p) => p[1]);
  return [Math.min(...xs) - pad, Math.min(...ys) - pad, Math.max(...xs) + pad, Math.max(...ys) + pad];
}

function circle(r, cx, cy, rad, color) {
  r.paint([cx - rad - 1, cy - rad - 1, cx + rad + 1, cy + rad + 1], (x, y) => edge(sdCircle(cx, cy, rad)(x, y)), color);
}
function ring(r, cx, cy, rad, width, color) {
  const sd = sdCircle(cx, cy, rad);
  r.paint([cx - rad - width, cy - rad - width, cx + rad + width, cy + rad + width], (x, y) => edge(Math.abs(sd(x, y)) - width / 2), color);
}
function line(r, ax, ay, bx, by, width, color) {
  const sd = sdCapsule(ax, ay, bx, by, width / 2);
  r.paint(boxOf([[ax, ay], [bx, by]], width), (x, y) => edge(sd(x, y)), color);
}
function polygon(r, pts, color) {
  const sd = sdPolygon(pts);
  r.paint(boxOf(pts, 1), (x, y) => edge(sd(x, y)), color);
}
function polyline(r, pts, width, color) {
  for (let i = 1; i < pts.length; i++) line(r, pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1], width, color);
}

const mix = (a, b, t) => a.map((v, i) => v + ((b[i] ?? 1) - v) * t);
function vertical(stops, y0, y1) {
  return (_x, y) => {
    const t = Math.min(1, Math.max(0, (y - y0) / (y1 - y0)));
    for (let i = 1; i < stops.length; i++) {
      const [pa, ca] = stops[i - 1], [pb, cb] = stops[i];
      if (t <= pb) return mix(ca, cb, (t - pa) / (pb - pa || 1));
    }
    return stops[stops.length - 1][1];
  };
}

// Deterministic noise for stars and sparkle.
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
}

const GOLD = [232, 177, 58];
const GOLD_HI = [255, 227, 154];
const GOLD_DARK = [154, 107, 22];
const NAVY = [13, 42, 74];
const NAVY_DEEP = [7, 26, 48];
const PARCHMENT = [243, 230, 196];
const goldGrad = (y0, y1) => vertical([[0, [255, 243, 194]], [0.28, [248, 213, 109]], [0.55, GOLD], [1, GOLD_DARK]], y0, y1);

// ---- drawings -----------------------------------------------------------------

// An anchor inside a gold ring on a navy disc: the emblem of the brand.
function drawEmblem(r, cx, cy, s) {
  circle(r, cx, cy, 74 * s, [40, 24, 8]);
  circle(r, cx, cy, 71 * s, goldGrad(cy - 71 * s, cy + 71 * s));
  circle(r, cx, cy, 62 * s, vertical([[0, [22, 70, 112]], [1, NAVY_DEEP]], cy - 62 * s, cy + 62 * s));
  ring(r, cx, cy, 56 * s, 1.6 * s, [...GOLD, 0.7]);
  const g = goldGrad(cy - 45 * s, cy + 45 * s);
  ring(r, cx, cy - 36 * s, 8 * s, 4.5 * s, g);
  line(r, cx, cy - 27 * s, cx, cy + 40 * s, 7 * s, g);
  line(r, cx - 22 * s, cy - 14 * s, cx + 22 * s, cy - 14 * s, 6 * s, g);
  const arc = [];
  for (let a = 0.15; a <= Math.PI - 0.15; a += 0.05) arc.push([cx + Math.cos(a) * 34 * s, cy + 6 * s + Math.sin(a) * 34 * s]);
  polyline(r, arc, 6 * s, g);
  polygon(r, [[cx - 38 * s, cy + 2 * s], [cx - 24 * s, cy + 14 * s], [cx - 38 * s, cy + 18 * s]], g);
  polygon(r, [[cx + 38 * s, cy + 2 * s], [cx + 24 * s, cy + 14 * s], [cx + 38 * s, cy + 18 * s]], g);
}

// Letters drawn as strokes in a 10 x 14 cell.
const LETTERS = {
  Z: [[[0, 0], [10, 0], [0, 14], [10, 14]]],
  E: [[[10, 0], [0, 0], [0, 14], [10, 14]], [[0, 7], [7, 7]]],
  V: [[[0, 0], [5, 14], [10, 0]]],
};
function drawWord(r, word, x, y, cell, width, color) {
  for (const ch of word) {
    for (const stroke of LETTERS[ch]) polyline(r, stroke.map(([a, b]) => [x + a * cell, y + b * cell]), width, color);
    x += 14 * cell;
  }
}

function drawLogo(r, top) {
  const cx = r.w / 2;
  // banner behind the word
  polygon(r, [[60, top + 300], [580, top + 300], [610, top + 360], [580, top + 420], [60, top + 420], [30, top + 360]], [58, 35, 15]);
  polygon(r, [[70, top + 308], [570, top + 308], [598, top + 360], [570, top + 412], [70, top + 412], [42, top + 360]], vertical([[0, [113, 72, 38]], [0.5, [90, 58, 30]], [1, [58, 35, 15]]], top + 308, top + 412));
  line(r, 80, top + 318, 560, top + 318, 2, [...GOLD, 0.8]);
  line(r, 80, top + 402, 560, top + 402, 2, [...GOLD, 0.8]);
  // crossed swords behind the emblem
  const g = goldGrad(top + 20, top + 300);
  line(r, cx - 190, top + 40, cx + 150, top + 290, 12, [200, 210, 220]);
  line(r, cx + 190, top + 40, cx - 150, top + 290, 12, [200, 210, 220]);
  line(r, cx - 170, top + 270, cx - 120, top + 230, 14, g);
  line(r, cx + 170, top + 270, cx + 120, top + 230, 14, g);
  drawEmblem(r, cx, top + 160, 1.8);
  drawWord(r, 'ZEV', cx - 140, top + 330, 5.2, 13, [40, 24, 8]);
  drawWord(r, 'ZEV', cx - 142, top + 327, 5.2, 10, goldGrad(top + 327, top + 400));
  // small gold waves under the banner
  for (let i = 0; i < 5; i++) {
    const wave = [];
    for (let t = 0; t <= 1; t += 0.05) wave.push([140 + i * 75 + t * 60, top + 445 + Math.sin(t * Math.PI * 2) * 6]);
    polyline(r, wave, 3, [...GOLD, 0.85]);
  }
}

function drawSea(r, horizon, night, seed) {
  const sky = night
    ? vertical([[0, [6, 12, 32]], [0.7, [20, 40, 80]], [1, [60, 80, 120]]], 0, horizon)
    : vertical([[0, [24, 64, 110]], [0.6, [90, 150, 190]], [1, [250, 210, 150]]], 0, horizon);
  r.paint([0, 0, r.w, horizon], () => 1, sky);
  const sunX = r.w * 0.72, sunY = horizon * 0.78, sunR = r.h * 0.09;
  if (night) {
    const rand = rng(seed);
    for (let i = 0; i < r.w / 6; i++) circle(r, rand() * r.w, rand() * horizon * 0.9, 0.6 + rand() * 1.6 * (r.w / 2400), [255, 255, 240, 0.5 + rand() * 0.5]);
    circle(r, sunX, sunY * 0.5, sunR * 0.7, [240, 240, 220]);
    circle(r, sunX + sunR * 0.3, sunY * 0.5 - sunR * 0.15, sunR * 0.6, [20, 40, 80]);
  } else {
    circle(r, sunX, sunY, sunR * 1.8, [255, 220, 150, 0.25]);
    circle(r, sunX, sunY, sunR, [255, 236, 180]);
  }
  const sea = night
    ? vertical([[0, [16, 40, 72]], [1, NAVY_DEEP]], horizon, r.h)
    : vertical([[0, [30, 120, 160]], [0.4, NAVY], [1, NAVY_DEEP]], horizon, r.h);
  r.paint([0, horizon, r.w, r.h], () => 1, sea);
  // island with hills
  const hill = [[r.w * 0.05, horizon], [r.w * 0.12, horizon - r.h * 0.12], [r.w * 0.2, horizon - r.h * 0.07], [r.w * 0.28, horizon - r.h * 0.16], [r.w * 0.38, horizon]];
  polygon(r, hill, night ? [12, 24, 40] : [40, 70, 80]);
  // wave lines
  const rand = rng(seed + 7);
  const rows = 14;
  for (let k = 0; k < rows; k++) {
    const y = horizon + ((r.h - horizon) * (k + 0.5)) / rows;
    const amp = 2 + k * 0.8 * (r.h / 1200);
    const pts = [];
    const phase = rand() * 6;
    for (let x = 0; x <= r.w; x += Math.max(6, r.w / 200)) pts.push([x, y + Math.sin(x / (40 + k * 6) + phase) * amp]);
    polyline(r, pts, Math.max(1, r.h / 600), [...(night ? [120, 160, 210] : [170, 220, 240]), 0.18 + k * 0.01]);
  }
  // the ship
  const s = r.h / 1200;
  const sx = r.w * 0.58, sy = horizon + 40 * s;
  const hull = night ? [30, 20, 12] : [58, 35, 15];
  polygon(r, [[sx - 150 * s, sy - 30 * s], [sx + 170 * s, sy - 30 * s], [sx + 120 * s, sy + 30 * s], [sx - 110 * s, sy + 30 * s]], hull);
  line(r, sx - 20 * s, sy - 30 * s, sx - 20 * s, sy - 300 * s, 7 * s, hull);
  line(r, sx + 80 * s, sy - 30 * s, sx + 80 * s, sy - 230 * s, 6 * s, hull);
  const sail = night ? [200, 200, 190] : PARCHMENT;
  polygon(r, [[sx - 110 * s, sy - 70 * s], [sx - 28 * s, sy - 280 * s], [sx - 28 * s, sy - 70 * s]], sail);
  polygon(r, [[sx - 12 * s, sy - 90 * s], [sx - 12 * s, sy - 270 * s], [sx + 70 * s, sy - 90 * s]], sail);
  polygon(r, [[sx + 88 * s, sy - 70 * s], [sx + 88 * s, sy - 210 * s], [sx + 160 * s, sy - 70 * s]], sail);
  polygon(r, [[sx - 20 * s, sy - 300 * s], [sx + 20 * s, sy - 290 * s], [sx - 20 * s, sy - 280 * s]], [196, 43, 28]);
}

function drawSnow(r, seed) {
  const rand = rng(seed);
  const n = Math.round((r.w * r.h) / 9000);
  for (let i = 0; i < n; i++) circle(r, rand() * r.w, rand() * r.h, (1 + rand() * 3) * (r.h / 1200), [255, 255, 255, 0.35 + rand() * 0.5]);
}

const pictures = [
  { name: 'emblem-160', w: 154, h: 160, draw: (r) => drawEmblem(r, 77, 80, 1.02), quality: 90 },
  { name: 'logo-640', w: 640, h: 481, draw: (r) => drawLogo(r, 20), quality: 88 },
  {
    name: 'logo-natal-640',
    w: 640,
    h: 503,
    draw: (r) => {
      drawLogo(r, 42);
      // a red cap with white trim over the emblem
      const cx = 320;
      polygon(r, [[cx - 70, 92], [cx + 60, 92], [cx + 10, 8], [cx + 80, 30]], [196, 43, 28]);
      line(r, cx - 78, 94, cx + 68, 94, 18, [250, 250, 250]);
      circle(r, cx + 84, 32, 13, [250, 250, 250]);
    },
    quality: 88,
  },
  { name: 'news-banner-800', w: 800, h: 400, draw: (r) => drawSea(r, 230, false, 5), quality: 82 },
  { name: 'hero', w: 2400, h: 1200, draw: (r) => drawSea(r, 640, false, 11), quality: 78 },
  {
    name: 'hero-natal',
    w: 2400,
    h: 1200,
    draw: (r) => {
      drawSea(r, 640, true, 13);
      drawSnow(r, 17);
    },
    quality: 78,
  },
];

// ---- output -------------------------------------------------------------------

mkdirSync(outDir, { recursive: true });
const scriptTime = statSync(fileURLToPath(import.meta.url)).mtimeMs;
const work = join(tmpdir(), `zev-images-${process.pid}`);
mkdirSync(work, { recursive: true });
try {
  for (const p of pictures) {
    const target = join(outDir, `${p.name}.webp`);
    if (existsSync(target) && statSync(target).mtimeMs >= scriptTime) continue;
    const r = new Raster(p.w, p.h);
    p.draw(r);
    const pam = join(work, `${p.name}.pam`);
    writeFileSync(pam, r.pam());
    const res = spawnSync('cwebp', ['-quiet', '-q', String(p.quality), '-alpha_q', '100', pam, '-o', target], { stdio: 'inherit' });
    if (res.error || res.status !== 0) {
      rmSync(target, { force: true });
      console.error(`images: cwebp failed for ${p.name}${res.error ? `: ${res.error.message}` : ''} (is Debian's "webp" package installed?)`);
      process.exit(1);
    }
    console.log(`images: ${p.name}.webp ${p.w} x ${p.h}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

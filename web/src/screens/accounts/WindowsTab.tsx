import { useEffect, useState } from 'react';
import { Api } from '../../bridge/api';
import type { MonitorInfo, Prefs } from '../../bridge/types';
import { changePrefs, layoutOf, monitorIndex, windowsPrefs } from '../../flow/editor';
import { fillText, useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';

export interface WindowsTabProps {
  prefs: Prefs | null;
  onPrefs: (p: Prefs) => void;
}

const LAYOUTS = ['grade', 'principal', 'cascata'] as const;

function LayoutPicture({ layout }: { layout: (typeof LAYOUTS)[number] }) {
  const boxes: [number, number, number, number, boolean][] =
    layout === 'grade'
      ? [
          [2, 2, 20, 13, true],
          [26, 2, 20, 13, false],
          [2, 19, 20, 13, false],
          [26, 19, 20, 13, false],
        ]
      : layout === 'principal'
        ? [
            [2, 2, 28, 30, true],
            [34, 2, 12, 8, false],
            [34, 13, 12, 8, false],
            [34, 24, 12, 8, false],
          ]
        : [
            [2, 2, 26, 18, false],
            [9, 8, 26, 18, false],
            [16, 14, 26, 18, true],
          ];
  return (
    <svg className="layout-pic" viewBox="0 0 48 34" width={72} height={51} aria-hidden="true">
      {boxes.map(([x, y, w, h, hi], i) => (
        <rect key={i} x={x} y={y} width={w} height={h} rx={1.5} className={hi ? 'hi' : undefined} />
      ))}
    </svg>
  );
}

/** Arrangement of the game windows; every change is saved at once. */
export function WindowsTab({ prefs, onPrefs }: WindowsTabProps) {
  const texts = useTexts();
  const p = windowsPrefs(prefs);
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [none, setNone] = useState(false);
  // How many arrangements have answered, so a reader can tell one is done.
  const [answered, setAnswered] = useState(0);
  useEffect(() => {
    let live = true;
    Api.monitores().then(
      (list) => live && setMonitors(Array.isArray(list) ? list : []),
      () => live && setMonitors([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const layout = layoutOf(p);
  const monitor = monitorIndex(p, monitors);
  const change = (patch: Partial<Prefs>) => {
    void changePrefs(prefs, patch, { getPrefs: Api.getPrefs, setPrefs: Api.setPrefs, keepPrefs: onPrefs });
  };
  const arrange = async () => {
    let n = 0;
    try {
      n = await Api.jogosOrganizar(layout, monitor);
    } catch {
      n = 0;
    }
    setNone(n === 0);
    setAnswered((k) => k + 1);
  };
  const layouts = texts.contas.layouts as Record<string, readonly string[]>;
  return (
    <div className="windows">
      <h3 className="tab-title">{texts.contas.arrange}</h3>
      <div className="layout-cards" role="radiogroup" aria-label={texts.contas.arrange}>
        {LAYOUTS.map((l) => (
          <button
            key={l}
            type="button"
            role="radio"
            aria-checked={layout === l}
            className={`layout-card${layout === l ? ' selected' : ''}`}
            onClick={() => change({ layout: l })}
          >
            <LayoutPicture layout={l} />
            <strong>{layouts[l]?.[0]}</strong>
            <span>{layouts[l]?.[1]}</span>
          </button>
        ))}
      </div>
      <div className="arrange-row" data-answered={answered}>
        {monitors.length > 1 && (
          <select className="field-select" aria-label={texts.contas.arrange} value={monitor} onChange={(e) => change({ monitor: Number(e.target.value) })}>
            {monitors.map((m, i) => (
              <option key={i} value={i}>
                {fillText(texts.contas.monitor, { n: i + 1, w: m.largura, h: m.altura })}
              </option>
            ))}
          </select>
        )}
        <button type="button" className="btn btn-small btn-wood" onClick={() => void arrange()}>
          <Icon name="compass" size={14} />
          {texts.contas.arrangeNow}
        </button>
        {none && <span className="arrange-none">{texts.contas.arrangeNone}</span>}
      </div>
      <label className="check">
        <input type="checkbox" checked={p.organizarAuto !== false} onChange={(e) => change({ organizarAuto: e.target.checked })} />
        {texts.contas.arrangeAuto}
      </label>
      <p className="field-hint">{texts.contas.arrangeHint}</p>
      <h3 className="tab-title">{texts.contas.switchTitle}</h3>
      <p className="switch-keys">
        <kbd>Ctrl</kbd> + <kbd>Tab</kbd> <span>{texts.contas.switchText}</span>
      </p>
      <label className="check">
        <input type="checkbox" checked={p.atalho !== false} onChange={(e) => change({ atalho: e.target.checked })} />
        {texts.contas.switchOn}
      </label>
      <p className="field-hint">{texts.contas.switchHint}</p>
      <label className="check">
        <input type="checkbox" checked={p.fpsFundo !== false} onChange={(e) => change({ fpsFundo: e.target.checked })} />
        {texts.contas.bgSave}
      </label>
      <p className="field-hint">{texts.contas.bgSaveHint}</p>
      <p className="field-hint next-open">{texts.contas.nextOpen}</p>
    </div>
  );
}

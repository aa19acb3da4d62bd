import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Api } from '../../bridge/api';
import { toPageError } from '../../bridge/bridge';
import { defaultPrefs } from '../../bridge/records';
import type { GameSettings, LauncherInfo, PageError, Prefs, TweakInfo } from '../../bridge/types';
import { fillText, formatBytes, languageOf, languages, useLanguage, type Texts } from '../../i18n';
import { Icon, type IconName } from '../../shell/Icon';
import { ModalFrame } from '../../shell/ModalFrame';
import { errorsText } from '../reports/reports';
import { FPS_CHOICES, SCALE_CHOICES, presetLabels, saveSettings, toggleTweak, tweakText } from './rules';
import '../../styles/stage.css';

export interface SettingsDialogProps {
  info: LauncherInfo | null;
  /** The preferences the page held when the dialog opened. */
  prefs: Prefs | null;
  /** The preferences the page holds now (they may change while the dialog is open). */
  currentPrefs: () => Prefs | null;
  /** A check or update is running. */
  busy: boolean;
  /** The tweak offers of the last check. */
  tweaks: readonly TweakInfo[];
  onClose: () => void;
  onSaved: (prefs: Prefs) => void;
  onRepair: () => void;
  onFilesChanged: () => void;
}

type Tab = 'video' | 'audio' | 'tweaks' | 'launcher';
const TABS: readonly [Tab, IconName][] = [
  ['video', 'monitor'],
  ['audio', 'volume'],
  ['tweaks', 'sparkles'],
  ['launcher', 'gear'],
];

function footerError(texts: Texts, e: PageError): string {
  return errorsText(texts, e.code) ?? e.detail;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { texts } = useLanguage();
  const [tab, setTab] = useState<Tab>('video');
  const [game, setGame] = useState<GameSettings | null>(null);
  const [uiHdAtOpen, setUiHdAtOpen] = useState<number | null>(null);
  const [opened] = useState<Prefs>(() => structuredClone(props.prefs ?? defaultPrefs(null)));
  const [edited, setEdited] = useState<Prefs>(opened);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<PageError | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    Api.getGameSettings().then(
      (g) => {
        if (!live.current) return;
        setGame(g);
        setUiHdAtOpen(g.uiHd ?? 0);
      },
      (e) => live.current && setError(toPageError(e)),
    );
    return () => {
      live.current = false;
    };
  }, []);

  const installed = game?.exists === true;
  const editGame = (patch: Partial<GameSettings>) => setGame((g) => (g ? { ...g, ...patch } : g));
  const editPrefs = (patch: Partial<Prefs>) => setEdited((p) => ({ ...p, ...patch }));

  const save = async () => {
    setSaving(true);
    setError(null);
    const out = await saveSettings(
      { game, uiHdAtOpen, opened, edited, tweaksAtOpen: opened.tweaks },
      {
        setGameSettings: Api.setGameSettings,
        setPrefs: Api.setPrefs,
        current: props.currentPrefs,
        getPrefs: Api.getPrefs,
        toPageError,
      },
    );
    if (!live.current) return;
    setSaving(false);
    if (!out.ok) {
      setError(out.error);
      return;
    }
    props.onSaved(out.prefs);
    props.onClose();
    if (out.filesChanged) props.onFilesChanged();
  };

  const footer = (
    <>
      {error && (
        <span className="foot-error" role="alert">
          {footerError(texts, error)}
        </span>
      )}
      <button type="button" className="btn btn-ghost" onClick={props.onClose}>
        {texts.settings.cancel}
      </button>
      <button type="button" className="btn btn-gold" disabled={saving || props.busy} onClick={() => void save()}>
        <Icon name="check" size={15} />
        {texts.settings.save}
      </button>
    </>
  );

  return (
    <ModalFrame title={texts.settings.title} icon="gear" onClose={props.onClose} footer={footer} wide>
      <div className="settings">
        <div className="settings-tabs" role="tablist" aria-orientation="vertical">
          {TABS.map(([t, icon]) => (
            <button key={t} type="button" role="tab" className="settings-tab" aria-selected={tab === t} onClick={() => setTab(t)}>
              <Icon name={icon} size={17} />
              {texts.settings.tabs[t]}
            </button>
          ))}
        </div>
        <div className="settings-pane" role="tabpanel">
          {tab === 'video' && <VideoTab game={game} installed={installed} edit={editGame} />}
          {tab === 'audio' && <AudioTab game={game} installed={installed} edit={editGame} />}
          {tab === 'tweaks' && <TweaksTab offers={props.tweaks} selected={edited.tweaks} onChange={(tweaks) => editPrefs({ tweaks })} />}
          {tab === 'launcher' && (
            <LauncherTab prefs={edited} edit={editPrefs} info={props.info} busy={props.busy} onRepair={props.onRepair} />
          )}
        </div>
      </div>
    </ModalFrame>
  );
}

function Segmented<T extends string | number>({
  value,
  choices,
  onChange,
  disabled,
  label,
}: {
  value: T;
  choices: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {choices.map(([v, text]) => (
        <button
          key={String(v)}
          type="button"
          role="radio"
          aria-checked={v === value}
          aria-pressed={v === value}
          disabled={disabled}
          onClick={() => onChange(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function Field({ label, value, hint, off, children }: { label: string; value?: string; hint?: string; off?: boolean; children: ReactNode }) {
  return (
    <div className={off ? 'settings-field off' : 'settings-field'}>
      <span className="field-label">
        {label}
        {value !== undefined && <span className="field-value">{value}</span>}
      </span>
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </div>
  );
}

/** A tab of the game's own settings: a warning while the game is missing, and what an open game does with them. */
function GamePane({ off, children }: { off: boolean; children: ReactNode }) {
  const { texts } = useLanguage();
  return (
    <>
      {off && (
        <p className="callout callout-warn">
          <Icon name="alert" size={16} />
          {texts.settings.notInstalled}
        </p>
      )}
      {children}
      <span className="field-hint">{texts.settings.gameOpen}</span>
    </>
  );
}

function VolumeField({ label, value, off, onChange }: { label: string; value: number; off: boolean; onChange: (v: number) => void }) {
  const { texts } = useLanguage();
  return (
    <Field label={label} value={value === 0 ? texts.settings.mute : `${value}%`} off={off}>
      <input
        className="settings-range"
        type="range"
        min={0}
        max={100}
        step={1}
        aria-label={label}
        value={value}
        disabled={off}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </Field>
  );
}

interface GameTabProps {
  game: GameSettings | null;
  installed: boolean;
  edit: (patch: Partial<GameSettings>) => void;
}

function VideoTab({ game, installed, edit }: GameTabProps) {
  const { texts } = useLanguage();
  const s = texts.settings;
  const off = !installed;
  const auto = s.languageAuto;
  const labels = presetLabels({ width: window.screen.width, height: window.screen.height });
  return (
    <GamePane off={off}>
      {game && (
        <>
          <Field label={s.display} off={off}>
            <Segmented
              label={s.display}
              value={game.fullScreen ? 1 : 0}
              choices={[
                [0, s.windowed],
                [1, s.fullscreen],
              ]}
              onChange={(v) => edit({ fullScreen: v === 1 })}
              disabled={off}
            />
          </Field>
          <Field label={s.resolution} hint={s.resolutionHint} off={off}>
            <select
              className="field-select"
              aria-label={s.resolution}
              value={game.resolution}
              disabled={off || game.fullScreen}
              onChange={(e) => edit({ resolution: Number(e.target.value) })}
            >
              {labels.map((l, i) => (
                <option key={i} value={i}>
                  {l}
                </option>
              ))}
            </select>
          </Field>
          <Field label={s.fps} hint={s.fpsHint} off={off}>
            <Segmented
              label={s.fps}
              value={game.fps}
              choices={FPS_CHOICES.map((n) => [n, n === 0 ? auto : String(n)] as const)}
              onChange={(fps) => edit({ fps })}
              disabled={off}
            />
          </Field>
          <Field label={s.uiScale} hint={s.uiScaleHint} off={off}>
            <Segmented
              label={s.uiScale}
              value={game.uiScale}
              choices={SCALE_CHOICES.map((n) => [n, n === 0 ? auto : `${n}%`] as const)}
              onChange={(uiScale) => edit({ uiScale })}
              disabled={off}
            />
          </Field>
          <Field label={s.uiHd} hint={s.uiHdHint} off={off}>
            <Segmented
              label={s.uiHd}
              value={game.uiHd === 2 ? 2 : 0}
              choices={[
                [0, s.uiHdOn],
                [2, s.uiHdOff],
              ]}
              onChange={(uiHd) => edit({ uiHd })}
              disabled={off}
            />
          </Field>
          <Field label={s.texture} off={off}>
            <Segmented
              label={s.texture}
              value={game.texture}
              choices={[
                [0, s.textureHigh],
                [1, s.textureNormal],
                [2, s.textureLow],
              ]}
              onChange={(texture) => edit({ texture })}
              disabled={off}
            />
          </Field>
          <label className={off ? 'settings-check off' : 'settings-check'}>
            <input type="checkbox" checked={game.showFps} disabled={off} onChange={(e) => edit({ showFps: e.target.checked })} />
            {s.showFps}
          </label>
        </>
      )}
    </GamePane>
  );
}

function AudioTab({ game, installed, edit }: GameTabProps) {
  const { texts } = useLanguage();
  const s = texts.settings;
  const off = !installed;
  return (
    <GamePane off={off}>
      {game && (
        <>
          <VolumeField label={s.music} value={game.music} off={off} onChange={(music) => edit({ music })} />
          <VolumeField label={s.effects} value={game.effects} off={off} onChange={(effects) => edit({ effects })} />
        </>
      )}
    </GamePane>
  );
}

function TweaksTab({ offers, selected, onChange }: { offers: readonly TweakInfo[]; selected: readonly string[]; onChange: (v: string[]) => void }) {
  const { code, texts } = useLanguage();
  const s = texts.settings;
  return (
    <>
      <span className="field-hint">{s.tweaksIntro}</span>
      {offers.length === 0 ? (
        <p className="callout callout-warn">
          <Icon name="alert" size={16} />
          {s.tweaksOffline}
        </p>
      ) : (
        offers.map((t, i) => (
          <label key={`${i}:${t.id}`} className="tweak-card">
            <input type="checkbox" checked={selected.includes(t.id)} onChange={(e) => onChange(toggleTweak(selected, t.id, e.target.checked))} />
            <span className="tweak-text">
              <span className="tweak-name">
                {tweakText(t.nome, code)}
                <span className="tweak-size">{fillText(s.tweaksSize, { size: formatBytes(t.bytes, code) })}</span>
              </span>
              <span className="tweak-desc">{tweakText(t.desc, code)}</span>
            </span>
          </label>
        ))
      )}
      <span className="field-hint">{s.tweaksApply}</span>
    </>
  );
}

function LauncherTab({
  prefs,
  edit,
  info,
  busy,
  onRepair,
}: {
  prefs: Prefs;
  edit: (patch: Partial<Prefs>) => void;
  info: LauncherInfo | null;
  busy: boolean;
  onRepair: () => void;
}) {
  const { code, texts } = useLanguage();
  const s = texts.settings;
  return (
    <>
      <Field label={s.language} hint={s.languageHint}>
        <select
          className="field-select"
          aria-label={s.language}
          value={prefs.locale ?? ''}
          onChange={(e) => edit({ locale: e.target.value === '' ? null : e.target.value })}
        >
          <option value="">{`${s.languageAuto} (${languageOf(code).name})`}</option>
          {languages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
      </Field>
      <Field label={s.afterLaunch}>
        <Segmented
          label={s.afterLaunch}
          value={prefs.afterLaunch}
          choices={[
            ['minimize', s.afterMinimize],
            ['close', s.afterClose],
            ['keep', s.afterKeep],
          ]}
          onChange={(afterLaunch) => edit({ afterLaunch })}
        />
      </Field>
      <div className="settings-field">
        <label className="settings-check">
          <input type="checkbox" checked={prefs.crashAuto !== false} onChange={(e) => edit({ crashAuto: e.target.checked })} />
          {s.crashAuto}
        </label>
        <span className="field-hint">{s.crashAutoHint}</span>
      </div>
      <Field label={s.folder}>
        <div className="settings-path">
          <span className="path-box selectable" title={info?.root ?? undefined}>
            <Icon name="folder" size={15} />
            <span className="path-text">{info?.root ?? '…'}</span>
          </span>
          <button type="button" className="btn btn-ghost btn-small" onClick={() => void Api.openFolder().catch(() => {})}>
            {s.openFolder}
          </button>
        </div>
      </Field>
      <Field label={s.repair} hint={s.repairHint}>
        <div>
          <button type="button" className="btn btn-wood btn-small" disabled={busy} onClick={onRepair}>
            <Icon name="wrench" size={14} />
            {s.repairButton}
          </button>
        </div>
      </Field>
      <span className="field-hint">{fillText(texts.footer.launcher, { v: info?.version ?? '' })}</span>
    </>
  );
}

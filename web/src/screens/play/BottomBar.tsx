import { barView, type BarInput } from '../../flow/bar';
import { useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import './play.css';

export interface BottomBarProps extends BarInput {
  onPrimary: () => void;
  onPause: () => void;
  onRepair: () => void;
  onLag: () => void;
}

// The big button keeps its label on one line: longer labels (a retry in some languages) take a smaller size.
function labelSize(label: string): string {
  if (label.length > 15) return ' label-longer';
  if (label.length > 11) return ' label-long';
  return '';
}

/** The strip at the foot of the page: status, progress, links and the big button. */
export function BottomBar(props: BottomBarProps) {
  const { texts, code } = useLanguage();
  const v = barView(props, texts, code);
  const { button, fill } = v;
  return (
    <footer className="bottombar" data-slot="bottombar" data-phase={props.phase}>
      <div className="bb-status">
        <div className="bb-title-row">
          {v.tone && (
            <span className={`bb-tone tone-${v.tone}`}>
              <Icon name={v.tone === 'ok' ? 'check' : 'alert'} size={17} />
            </span>
          )}
          <span className={`bb-title${v.tone === 'err' ? ' tone-err' : ''}`} title={v.title}>
            {v.title}
          </span>
          {v.pause && (
            <button type="button" className="link-btn bb-pause" onClick={props.onPause}>
              <Icon name="pause" size={14} />
              {texts.button.pause}
            </button>
          )}
        </div>
        <div
          className="bb-track"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={fill.mode === 'indeterminate' ? undefined : Math.round(fill.width)}
        >
          {fill.mode === 'indeterminate' ? (
            <div className={`bb-fill indet stripes${fill.moving ? ' moving' : ''}`} />
          ) : (
            <div
              className={`bb-fill${fill.mode === 'active' ? ' stripes' : ''}${fill.mode === 'active' && fill.moving ? ' moving' : ''}`}
              style={{ width: `${fill.width}%` }}
            />
          )}
        </div>
        <div className="bb-detail-row">
          <span className="bb-detail" title={v.detailTitle ?? undefined}>
            {v.detail}
          </span>
          <span className="bb-links">
            {v.launcher && <span className="bb-version">{v.launcher}</span>}
            <button type="button" className="link-btn" disabled={!v.repairEnabled} title={texts.footer.repairTitle} onClick={props.onRepair}>
              <Icon name="wrench" size={14} />
              {texts.footer.repair}
            </button>
            <button type="button" className="link-btn" title={texts.footer.lagTitle} onClick={props.onLag}>
              <Icon name="chart" size={14} />
              {texts.footer.lag}
            </button>
          </span>
        </div>
      </div>
      <button
        type="button"
        className={`big-btn${button.enabled ? ' big-shine' : ''}${v.sub ? ' has-sub' : ''}${labelSize(button.label)}`}
        disabled={!button.enabled}
        onClick={() => {
          if (button.enabled) props.onPrimary();
        }}
      >
        <span className="big-main">
          <span className={button.spinning ? 'spin big-icon' : 'big-icon'}>
            <Icon name={button.icon} size={26} />
          </span>
          <span className="big-label">{button.label}</span>
        </span>
        {v.sub && (
          <span className="big-sub" title={v.sub}>
            {v.sub}
          </span>
        )}
      </button>
    </footer>
  );
}

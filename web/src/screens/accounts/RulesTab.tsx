import type { AltRules } from '../../bridge/types';
import { boldParts } from '../../flow/editor';
import { useTexts } from '../../i18n';
import { Icon, type IconName } from '../../shell/Icon';

/** Text from the feed with its **bold** phrases; never read as markup. */
export function BoldText({ text }: { text: string }) {
  return (
    <>
      {boldParts(text).map((p, i) => (p.bold ? <strong key={i}>{p.text}</strong> : <span key={i}>{p.text}</span>))}
    </>
  );
}

const texts_ = (list: unknown): string[] | null =>
  Array.isArray(list) && list.length > 0 ? list.filter((x): x is string => typeof x === 'string') : null;

export function RulesTab({ rules }: { rules: AltRules | null }) {
  const texts = useTexts();
  const intro = typeof rules?.intro === 'string' && rules.intro !== '' ? rules.intro : texts.contas.rulesIntro;
  const can = texts_(rules?.pode) ?? [...texts.contas.canList];
  const onePc = texts_(rules?.umPorPc) ?? [...texts.contas.onePcList];
  return (
    <div className="rules">
      <div className="callout callout-ok">
        <Icon name="check" size={18} />
        <span>
          <BoldText text={intro} />
        </span>
      </div>
      <div className="rules-cols">
        <RuleList icon="check" title={texts.contas.can} items={can} />
        <RuleList icon="user" title={texts.contas.onePc} items={onePc} />
      </div>
      <p className="field-hint">{texts.contas.rulesSite}</p>
    </div>
  );
}

function RuleList({ icon, title, items }: { icon: IconName; title: string; items: readonly string[] }) {
  return (
    <div>
      <h3 className="tab-title">
        <Icon name={icon} size={15} />
        {title}
      </h3>
      <ul>
        {items.map((t, i) => (
          <li key={i}>
            <BoldText text={t} />
          </li>
        ))}
      </ul>
    </div>
  );
}

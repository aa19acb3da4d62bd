import type { ContaView, Painel } from '../../bridge/types';
import { accountState, entryOf, isOpen, isShowable, messageText, type AccountsMessage } from '../../flow/accounts';
import type { DialogTab } from '../../flow/editor';
import { fillText, useTexts } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { AccountName, Pips, StateChip } from './common';

export interface AccountsCardProps {
  accounts: ContaView[];
  panel: Painel | null;
  message: AccountsMessage | null;
  onTick: (id: string, ticked: boolean) => void;
  onShow: (id: string) => void;
  onDialog: (aba: DialogTab, conta: string | null) => void;
}

/** The saved accounts with their live state, shown while at least one is saved. */
export function AccountsCard({ accounts, panel, message, onTick, onShow, onDialog }: AccountsCardProps) {
  const texts = useTexts();
  const abertos = panel?.abertos ?? 0;
  const limite = panel?.limite ?? 5;
  const msg = message ? messageText(message, texts) : null;
  return (
    <section className="panel account-card contas-card" aria-label={texts.contas.title}>
      <div className="panel-head slim">
        <Icon name="users" size={16} />
        <h3>{texts.contas.title}</h3>
        <span className="open-count" title={fillText(texts.contas.openTitle, { max: limite })}>
          <Pips n={Math.min(abertos, limite)} max={limite} />
          <span>
            {abertos}/{limite}
          </span>
        </span>
      </div>
      <div className="contas-list" role="list">
        {accounts.map((c) => {
          const estado = accountState(c, panel);
          const entry = entryOf(panel, c.id);
          const open = isOpen(estado);
          const showable = isShowable(estado);
          const onRow = () => {
            if (showable) onShow(c.id);
            else if (estado === 'senha') onDialog('contas', c.id);
            else if (!open) onTick(c.id, !c.marcada);
          };
          return (
            <div
              key={c.id}
              role="listitem"
              className={`conta-row${showable ? ' showable' : ''}${open ? ' open' : ''}`}
              data-id={c.id}
              title={showable ? texts.contas.showTitle : undefined}
              onClick={onRow}
            >
              <input
                type="checkbox"
                checked={open || c.marcada}
                disabled={open}
                title={texts.contas.markTitle}
                aria-label={`${texts.contas.markTitle}: ${c.apelido}`}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => onTick(c.id, e.target.checked)}
              />
              <span className="conta-id">
                <AccountName conta={c}>
                  {c.perfil === 'leve' && <span className="mini-chip">{texts.contas.light}</span>}
                </AccountName>
                <span className="conta-sub" title={entry?.personagem || c.conta}>
                  {entry?.personagem || c.conta}
                </span>
              </span>
              {estado === 'senha' ? (
                <button
                  type="button"
                  className="chip chip-senha chip-btn"
                  onClick={(e) => {
                    e.stopPropagation();
                    onDialog('contas', c.id);
                  }}
                >
                  <Icon name="key" size={12} />
                  {texts.contas.states.senha}
                </button>
              ) : (
                <StateChip estado={estado} entry={entry} />
              )}
            </div>
          );
        })}
      </div>
      {msg && (
        <div className="account-msg" role="status">
          <Icon name="alert" size={15} />
          <span>
            {msg.msg}
            {msg.detail && <small>{msg.detail}</small>}
          </span>
        </div>
      )}
      <div className="contas-foot">
        <button type="button" className="link-btn" onClick={() => onDialog('contas', 'nova')}>
          + {texts.contas.add}
        </button>
        <button type="button" className="link-btn" onClick={() => onDialog('contas', null)}>
          <Icon name="gear" size={14} />
          {texts.contas.manage}
        </button>
      </div>
    </section>
  );
}

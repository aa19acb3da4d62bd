import { useState } from 'react';
import { Api } from '../../bridge/api';
import { plainConta } from '../../bridge/records';
import type { ContaView, Painel, Prefs } from '../../bridge/types';
import { accountState, entryOf, isOpen, isShowable } from '../../flow/accounts';
import { fillText, formatBytes, useLanguage } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { AccountName, StateChip } from './common';

export interface OpenGamesTabProps {
  accounts: ContaView[];
  panel: Painel | null;
  prefs: Prefs | null;
  openAccounts: (ids: string[]) => void;
}

const noop = () => {};

/** A second line of a cell: one line, its whole text in its tooltip. */
function Sub({ text }: { text: string }) {
  return (
    <span className="conta-sub" title={text}>
      {text}
    </span>
  );
}

/** Saved accounts, then the first running game of a login made from the login card. */
export function gameRows(accounts: readonly ContaView[], panel: Painel | null): ContaView[] {
  const rows = [...accounts];
  const orphan = panel?.jogos.find((j) => !accounts.some((c) => c.id === j.contaId));
  if (orphan) rows.push(plainConta(orphan.contaId, orphan.apelido, orphan.conta));
  return rows;
}

export function OpenGamesTab({ accounts, panel, prefs, openAccounts }: OpenGamesTabProps) {
  const { texts, code } = useLanguage();
  const [confirmAll, setConfirmAll] = useState(false);
  const rows = gameRows(accounts, panel);
  const showable = rows.filter((c) => isShowable(accountState(c, panel))).length;
  const saving = prefs?.fpsFundo !== false;
  return (
    <div className="games">
      <table className="games-table">
        <thead>
          <tr>
            <th>{texts.contas.colAccount}</th>
            <th>{texts.contas.colChar}</th>
            <th>{texts.contas.colState}</th>
            <th className="num">{texts.contas.colMemory}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((c) => {
            const estado = accountState(c, panel);
            const entry = entryOf(panel, c.id);
            const canShow = isShowable(estado);
            const where = entry
              ? [entry.nivel !== null && entry.nivel !== undefined ? fillText(texts.contas.level, { n: entry.nivel }) : '', entry.mapa ?? '']
                  .filter((t) => t !== '')
                  .join(' · ')
              : '';
            const cancellable = (isOpen(estado) && !canShow) || estado === 'caiu' || estado === 'aguardando' || estado === 'desistiu';
            return (
              <tr key={c.id} className={estado === 'fechada' ? 'dim' : undefined} data-id={c.id}>
                <td>
                  <AccountName conta={c}>
                    {c.perfil === 'leve' && <span className="mini-chip">{texts.contas.light}</span>}
                  </AccountName>
                  <span className="conta-sub" title={c.conta}>
                    {c.conta}
                  </span>
                </td>
                <td>
                  {entry?.personagem ? (
                    <>
                      <strong className="games-char" title={entry.personagem}>
                        {entry.personagem}
                      </strong>
                      <span className="conta-sub" title={where}>
                        {where}
                      </span>
                    </>
                  ) : estado === 'selecao' ? (
                    <Sub text={texts.contas.choosing} />
                  ) : (
                    '—'
                  )}
                </td>
                <td>
                  <StateChip estado={estado} entry={entry} />
                  {estado === 'caiu' && entry && entry.tentativa > 0 && (
                    <Sub text={fillText(texts.contas.tryOf, { n: entry.tentativa })} />
                  )}
                  {estado === 'desistiu' && <Sub text={texts.contas.gaveUp} />}
                </td>
                <td className="num">{entry && entry.memoria > 0 ? formatBytes(entry.memoria, code) : '—'}</td>
                <td className="actions">
                  {canShow ? (
                    <>
                      <button type="button" className="btn btn-small btn-ghost" title={texts.contas.showTitle} onClick={() => Api.jogoMostrar(c.id).catch(noop)}>
                        <Icon name="eye" size={14} />
                        {texts.contas.show}
                      </button>
                      <button
                        type="button"
                        className="btn btn-small btn-ghost icon-only"
                        aria-label={texts.contas.closeGame}
                        title={texts.contas.closeGame}
                        onClick={() => Api.jogoFechar(c.id).catch(noop)}
                      >
                        <Icon name="x" size={14} />
                      </button>
                    </>
                  ) : cancellable ? (
                    <button type="button" className="btn btn-small btn-ghost" onClick={() => Api.jogoFechar(c.id).catch(noop)}>
                      {texts.contas.cancel}
                    </button>
                  ) : (
                    <button type="button" className="btn btn-small btn-gold" disabled={!c.temSenha} onClick={() => openAccounts([c.id])}>
                      <Icon name="play" size={14} />
                      {texts.contas.open}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="usage">
        <div>
          <span className="field-label">{texts.contas.memGames}</span>
          <strong>{formatBytes(panel?.memoriaJogos ?? 0, code)}</strong>
          {panel?.memoriaPc ? <Sub text={fillText(texts.contas.memOf, { total: formatBytes(panel.memoriaPc, code) })} /> : null}
        </div>
        <div>
          <span className="field-label">{texts.contas.cpu}</span>
          <strong>{Math.round(panel?.cpuJogos ?? 0)}%</strong>
          <Sub text={showable === 1 ? texts.contas.cpuWithOne : fillText(texts.contas.cpuWith, { n: showable })} />
        </div>
        <div>
          <span className="field-label">{texts.contas.bg}</span>
          <strong>{saving ? '20 FPS' : texts.contas.bgNormal}</strong>
          <Sub text={saving ? texts.contas.bgOn : texts.contas.bgOff} />
        </div>
      </div>
      <div className="games-foot">
        {confirmAll ? (
          <span className="close-all-confirm">
            <span>{fillText(texts.contas.closeAllConfirm, { n: showable })}</span>
            <button
              type="button"
              className="btn btn-small btn-danger"
              onClick={() => {
                Api.jogosFecharTodos().catch(noop);
                setConfirmAll(false);
              }}
            >
              {texts.contas.closeAll}
            </button>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => setConfirmAll(false)}>
              {texts.contas.cancel}
            </button>
          </span>
        ) : (
          <button type="button" className="btn btn-small btn-ghost" disabled={showable === 0} onClick={() => setConfirmAll(true)}>
            <Icon name="x" size={14} />
            {texts.contas.closeAll}
          </button>
        )}
        <p className="field-hint">{texts.contas.openHint}</p>
      </div>
    </div>
  );
}

// The update and play flow, the account screens and the accounts dialog in
// headless Chromium against MockBackend.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dictionaries } from '../../src/i18n/dictionaries';
import { openPage, shot, startHarness, type Harness, type Opened } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const pt = dictionaries['pt-BR'];
const title = (page: Page) => page.locator('.bb-title').textContent();
const big = (page: Page) => page.locator('.big-btn');
const waitTitle = (page: Page, text: string, timeout = 20_000) =>
  page.waitForFunction((t) => document.querySelector('.bb-title')?.textContent === t, text, { timeout });

async function done(o: Opened) {
  expect(o.errors).toEqual([]);
  await o.context.close();
}

describe('update and play against MockBackend', () => {
  it('opens the install dialog by itself once, and installs with progress from it', async () => {
    const o = await openPage(h, '?estado=install');
    const { page } = o;
    const dialog = page.getByRole('dialog', { name: pt.install.title });
    await dialog.waitFor();
    expect(await title(page)).toBe(pt.status.install);
    expect(await page.locator('.bb-detail').textContent()).toBe('Download de 2,00 GB');
    expect(await dialog.locator('.install-fact strong').allTextContents()).toEqual(['2,00 GB', '4,50 GB', '90,00 GB']);
    expect(await dialog.locator('.callout-warn').textContent()).toBe(pt.install.notEmpty);
    // the confirm button holds the focus
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(pt.install.confirm);
    await page.getByRole('button', { name: pt.install.cancel }).click();
    await expect(dialog.count()).resolves.toBe(0);
    expect(await big(page).textContent()).toBe(pt.button.install);
    await big(page).click();
    await dialog.waitFor();
    await dialog.getByRole('button', { name: pt.install.confirm }).click();
    await expect(dialog.count()).resolves.toBe(0);
    await waitTitle(page, pt.status.installing);
    await page.waitForFunction(() => /^\d+%$/.test(document.querySelector('.big-label')?.textContent ?? ''));
    expect(await big(page).isDisabled()).toBe(true);
    expect(await page.locator('.bb-detail').textContent()).toMatch(/^[\d,]+ (MB|GB) de 2,00 GB {2}· {2}[\d,]+ MB\/s {2}· {2}faltam \d+ s$/);
    await waitTitle(page, pt.status.ready);
    expect(await big(page).textContent()).toBe(pt.button.play);
    expect(await page.locator('.bb-fill').getAttribute('style')).toBe('width: 100%;');
    await done(o);
  });

  it('starts an update at once and shows every phase of it in the bar', async () => {
    const o = await openPage(h, '?estado=update');
    const { page } = o;
    const seen = new Set<string>();
    const labels = new Set<string>();
    const watch = setInterval(() => {
      void page
        .evaluate(() => [document.querySelector('.bb-title')?.textContent ?? '', document.querySelector('.big-label')?.textContent ?? ''])
        .then(([t, l]) => {
          seen.add(t!);
          labels.add(l!);
        })
        .catch(() => {});
    }, 40);
    await waitTitle(page, pt.status.ready);
    clearInterval(watch);
    for (const t of [pt.status.scanning, pt.status.downloading, pt.status.finishing]) expect(seen).toContain(t);
    expect([...labels].some((l) => /^\d+%$/.test(l))).toBe(true);
    expect(labels).toContain(pt.button.checking);
    expect(await page.locator('.bb-detail').textContent()).toBe('Cliente 2026.12.18');
    await done(o);
  });

  it('pauses a download and continues it with a new check', async () => {
    const o = await openPage(h, '?estado=update');
    const { page } = o;
    await page.waitForFunction(() => /^([1-9]\d?)%$/.test(document.querySelector('.big-label')?.textContent ?? ''));
    await shot(page, 'update-progress');
    await page.getByRole('button', { name: pt.button.pause }).click();
    await waitTitle(page, pt.status.paused);
    expect(await big(page).textContent()).toBe(pt.button.resume);
    expect(await page.locator('.bb-fill').getAttribute('class')).toBe('bb-fill stripes');
    await shot(page, 'update-paused');
    await big(page).click();
    await waitTitle(page, pt.status.downloading);
    await waitTitle(page, pt.status.ready);
    await done(o);
  });

  it('plays two ticked accounts with one press', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    const row = (nick: string) => page.locator('.conta-row', { hasText: nick });
    expect(await page.locator('.big-sub').textContent()).toBe('abre Grumete');
    await row('Barba Ruiva').locator('.conta-nick').click();
    expect(await page.locator('.big-sub').textContent()).toBe('abre 2 contas');
    expect(await page.locator('.open-count').textContent()).toBe('1/5');
    await big(page).click();
    await page.waitForFunction(() => document.querySelector('.bb-title')?.textContent === 'Jogo aberto. Bom jogo!');
    await row('Grumete').locator('.chip-abrindo').waitFor();
    // queued and opening rows ignore clicks
    expect(await row('Barba Ruiva').locator('input').isDisabled()).toBe(true);
    await row('Grumete').locator('[data-estado="jogo"]').waitFor({ timeout: 15_000 });
    await row('Barba Ruiva').locator('[data-estado="jogo"]').waitFor({ timeout: 15_000 });
    expect(await page.locator('.open-count').textContent()).toBe('3/5');
    // the principal is running and nothing idle is ticked: Play only brings it forward
    expect(await page.locator('.big-sub').textContent()).toBe('mostra Capitã Maré');
    await waitTitle(page, pt.status.ready);
    await done(o);
  });

  it('opens the editor instead of launching an account without a password', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    await page.locator('.conta-row', { hasText: 'Velho Lobo' }).locator('input').check();
    await big(page).click();
    const dialog = page.getByRole('dialog', { name: pt.contas.modalTitle });
    await dialog.waitFor();
    expect(await dialog.locator('.callout-warn').textContent()).toBe(pt.contas.wrongPassword);
    expect(await dialog.locator('input[name="conta"]').inputValue()).toBe('velholobo');
    await dialog.locator('input[name="senha"]').waitFor();
    await done(o);
  });

  it('logs in once from the login card and keeps the password nowhere', async () => {
    const o = await openPage(h, '?estado=ready');
    const { page } = o;
    await waitTitle(page, pt.status.ready);
    const card = page.locator('.account-card');
    await card.locator('input[name="conta"]').press('Enter');
    expect(await card.locator('.login-error').textContent()).toBe(pt.account.errors['login-empty']);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('conta');
    await card.locator('input[name="conta"]').fill(' pirata 7 ');
    expect(await card.locator('input[name="conta"]').inputValue()).toBe('pirata7');
    expect(await card.locator('.login-error').count()).toBe(0);
    await card.locator('input[name="conta"]').press('Enter');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('senha');
    await shot(page, 'login-card-error');
    await card.locator('input[name="senha"]').fill('Tesouro#42');
    await card.locator('input[name="senha"]').press('Enter');
    // remembered: the accounts card replaces the login card
    await page.locator('.contas-card .conta-row', { hasText: 'pirata7' }).waitFor();
    await waitTitle(page, pt.status.launched);
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.cookie);
    expect(stored).not.toContain('Tesouro#42');
    expect(o.console.join('\n')).not.toContain('Tesouro#42');
    expect(await page.content()).not.toContain('Tesouro#42');
    await done(o);
  });

  it.each([
    ['offline', 'Sem conexão com o servidor de atualizações.', 'Jogar'],
    ['erro', 'A atualização recebida não tem a assinatura oficial do ZEV Valdren e foi recusada por segurança.', 'Tentar de novo'],
  ])('shows a check answered %s', async (estado, text, label) => {
    const o = await openPage(h, `?estado=${estado}`);
    await waitTitle(o.page, text);
    expect(await big(o.page).textContent()).toBe(label);
    await shot(o.page, `bar-${estado}`);
    await done(o);
  });
});

describe('accounts dialog against MockBackend', () => {
  const dialogOf = (page: Page) => page.getByRole('dialog', { name: pt.contas.modalTitle });

  it('adds, edits and removes an account', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo');
    const { page } = o;
    await page.getByRole('button', { name: `+ ${pt.contas.add}` }).click();
    const d = dialogOf(page);
    await d.getByRole('heading', { name: pt.contas.newAccount }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'conta');
    const save = d.getByRole('button', { name: pt.contas.save, exact: true });
    await d.locator('input[name="apelido"]').fill('Farm');
    await d.locator('input[name="conta"]').fill('pirata farm');
    expect(await d.locator('input[name="conta"]').inputValue()).toBe('piratafarm');
    expect(await save.isDisabled()).toBe(true);
    await d.locator('input[name="senha"]').fill('segredo1');
    await save.click();
    await d.locator('.saved-mark').waitFor();
    expect(await d.locator('.editor-item', { hasText: 'Farm' }).getAttribute('aria-pressed')).toBe('true');
    expect(await d.locator('input[name="senha"]').count()).toBe(0);
    await page.locator('.contas-card .conta-row', { hasText: 'Farm' }).waitFor();
    // a login that is the saved one in another case keeps the password hidden; another login asks for it
    await d.locator('input[name="conta"]').fill('PirataFarm');
    expect(await d.locator('input[name="senha"]').count()).toBe(0);
    await d.locator('input[name="conta"]').fill('piratafarm2');
    await d.locator('input[name="senha"]').waitFor();
    expect(await save.isDisabled()).toBe(true);
    // a clash is shown by its message
    await d.locator('.editor-item', { hasText: 'Barba Ruiva' }).click();
    await d.locator('input[name="conta"]').fill('mare_alta');
    await d.locator('input[name="senha"]').fill('x');
    await save.click();
    expect(await d.locator('.account-msg').textContent()).toBe(pt.contas.errors['conta-repetida']);
    await d.locator('.editor-item', { hasText: 'Farm' }).click();
    await d.getByRole('button', { name: pt.contas.remove }).click();
    expect(await d.locator('.remove-confirm > span').textContent()).toBe('Remover Farm deste PC?');
    await shot(page, 'accounts-remove-confirm');
    await d.getByRole('button', { name: pt.contas.removeYes, exact: true }).click();
    await page.waitForFunction(() => !document.querySelector('.editor-item')?.parentElement?.textContent?.includes('Farm'));
    expect(await d.locator('input[name="apelido"]').inputValue()).toBe('Capitã Maré');
    expect(await page.locator('.contas-card .conta-row', { hasText: 'Farm' }).count()).toBe(0);
    await page.keyboard.press('Escape');
    await expect(d.count()).resolves.toBe(0);
    await done(o);
  });

  it('opens the editor on a wrong password from the card', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo');
    const { page } = o;
    await page.locator('.chip-btn', { hasText: pt.contas.states.senha }).click();
    const d = dialogOf(page);
    expect(await d.locator('.editor-item.selected').textContent()).toContain('Velho Lobo');
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'senha');
    await done(o);
  });

  it('shows, closes and cancels open games', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo&modal=abertas');
    const { page } = o;
    const d = dialogOf(page);
    const row = (nick: string) => d.locator('tbody tr', { hasText: nick });
    await row('Capitã Maré').getByRole('button', { name: pt.contas.show }).waitFor();
    expect(await row('Capitã Maré').locator('td').nth(1).textContent()).toBe('Maré SerenaLv 87 · Porto Valdren');
    expect(await row('Barba Ruiva').getAttribute('class')).toBe('dim');
    expect(await row('Velho Lobo').getByRole('button', { name: pt.contas.open }).isDisabled()).toBe(true);
    expect(await d.locator('.usage strong').allTextContents()).toEqual(['1,20 GB', '6%', '20 FPS']);
    await waitTitle(page, pt.status.ready);
    await row('Barba Ruiva').getByRole('button', { name: pt.contas.open }).click();
    await row('Barba Ruiva').getByRole('button', { name: pt.contas.cancel }).waitFor();
    await row('Barba Ruiva').getByRole('button', { name: pt.contas.cancel }).click();
    await row('Barba Ruiva').getByRole('button', { name: pt.contas.open }).waitFor();
    await d.getByRole('button', { name: pt.contas.closeAll }).click();
    expect(await d.locator('.close-all-confirm > span').textContent()).toBe('Fechar os 1 jogos?');
    await d.locator('.close-all-confirm .btn-danger').click();
    await row('Capitã Maré').locator('[data-estado="fechada"]').waitFor();
    expect(await d.getByRole('button', { name: pt.contas.closeAll }).isDisabled()).toBe(true);
    await done(o);
  });

  it('saves the window arrangement at once and arranges', async () => {
    const o = await openPage(h, '?estado=ready&contas=demo&modal=janelas');
    const { page } = o;
    const d = dialogOf(page);
    await d.getByRole('radio', { name: /Cascata/ }).click();
    expect(await d.getByRole('radio', { name: /Cascata/ }).getAttribute('aria-checked')).toBe('true');
    const select = d.locator('select');
    expect(await select.locator('option').allTextContents()).toEqual(['Monitor 1 (1920 × 1080)', 'Monitor 2 (1280 × 1024)']);
    await select.selectOption('1');
    await d.getByRole('checkbox', { name: pt.contas.switchOn }).uncheck();
    const arrange = d.getByRole('button', { name: pt.contas.arrangeNow });
    await arrange.click();
    await d.locator('.arrange-row[data-answered="1"]').waitFor();
    expect(await d.locator('.arrange-none').count()).toBe(0);
    await d.getByRole('tab', { name: pt.contas.tabs.abertas }).click();
    await d.locator('tbody tr', { hasText: 'Capitã Maré' }).getByRole('button', { name: pt.contas.closeGame }).click();
    await d.locator('tbody tr', { hasText: 'Capitã Maré' }).locator('[data-estado="fechada"]').waitFor();
    await d.getByRole('tab', { name: pt.contas.tabs.janelas }).click();
    await arrange.click();
    await d.locator('.arrange-none', { hasText: pt.contas.arrangeNone }).waitFor();
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    // the page keeps what the tab saved
    await page.getByRole('button', { name: pt.contas.manage }).click();
    await d.getByRole('tab', { name: pt.contas.tabs.janelas }).click();
    expect(await d.getByRole('radio', { name: /Cascata/ }).getAttribute('aria-checked')).toBe('true');
    expect(await select.inputValue()).toBe('1');
    expect(await d.getByRole('checkbox', { name: pt.contas.switchOn }).isChecked()).toBe(false);
    await done(o);
  });

  it('shows the built-in rules with their bold labels', async () => {
    const o = await openPage(h, '?estado=ready&modal=regras');
    const d = dialogOf(o.page);
    expect(await d.locator('.callout-ok').textContent()).toBe(pt.contas.rulesIntro);
    expect(await d.locator('.rules-cols li strong').first().textContent()).toBe('Eventos e arenas:');
    expect(await d.locator('.rules-cols li').count()).toBe(8);
    await done(o);
  });
});

describe('every screen in every language', () => {
  const codes = ['pt-BR', 'pt-PT', 'en', 'es'] as const;
  it.each(codes)('%s', async (code) => {
    const t = dictionaries[code];
    const ready = await openPage(h, `?estado=ready&contas=demo&lang=${code}`);
    await waitTitle(ready.page, t.status.ready);
    await shot(ready.page, `${code}-ready-accounts`);
    for (const tab of ['contas', 'abertas', 'janelas', 'regras'] as const) {
      await ready.page.locator('.contas-foot .link-btn').last().click();
      const d = ready.page.getByRole('dialog', { name: t.contas.modalTitle });
      await d.getByRole('tab', { name: t.contas.tabs[tab] }).click();
      await shot(ready.page, `${code}-dialog-${tab}`);
      await ready.page.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
    }
    await done(ready);

    const login = await openPage(h, `?estado=ready&lang=${code}`);
    await waitTitle(login.page, t.status.ready);
    expect(await login.page.locator('.account-card h3').textContent()).toBe(t.account.title);
    await shot(login.page, `${code}-login`);
    await done(login);

    const install = await openPage(h, `?estado=install&lang=${code}`);
    await install.page.getByRole('dialog', { name: t.install.title }).waitFor();
    await shot(install.page, `${code}-install-dialog`);
    await install.page.getByRole('button', { name: t.install.confirm }).click();
    await waitTitle(install.page, t.status.installing);
    await install.page.waitForFunction(() => /^\d+%$/.test(document.querySelector('.big-label')?.textContent ?? ''));
    await shot(install.page, `${code}-installing`);
    await install.page.getByRole('button', { name: t.button.pause }).click();
    await waitTitle(install.page, t.status.paused);
    await shot(install.page, `${code}-paused`);
    await done(install);
  });
});

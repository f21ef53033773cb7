// The history of one daily work report: every change of it that the audit trail kept (who
// priced or corrected it, when, with which method, each column from what to what), oldest first,
// from GET /v1/audit?report=ID. Text from the server is only ever set as textContent.

import { formatDate } from './table.js';

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

// Shows the history of report `id` in `box`. `ui`: {request(path, init) -> Response, parse(text),
// t(key, vars), field(name) -> caption, title(method) -> title}.
export async function showReportHistory(box, id, ui) {
  const { t } = ui;
  const heading = el('h2', { text: t('historyOf', { id }) });
  box.replaceChildren(heading, el('p', { class: 'message info', role: 'status', text: t('historyLoading') }));
  let rs;
  try {
    const res = await ui.request(`/v1/audit?report=${encodeURIComponent(String(id))}`, { method: 'GET' });
    rs = ui.parse(await res.text()).result;
  } catch (e) {
    box.replaceChildren(heading, el('p', { class: 'message error', role: 'alert', text: e.message }));
    return;
  }
  if (!rs.rows.length) {
    box.replaceChildren(heading, el('p', { class: 'message info', role: 'status', text: t('historyNone') }));
    return;
  }
  const at = (name) => rs.fields.findIndex((f) => f.name === name);
  const [time, user, method, column, from, to] =
    ['Time', 'UserID', 'Method', 'Column', 'OldValue', 'NewValue'].map(at);
  const value = (v) => (v == null ? '—' : String(v));
  const head = el('tr', {}, ...['historyWhen', 'historyWho', 'historyMethod', 'historyColumn', 'historyFrom', 'historyTo']
    .map((k) => el('th', { scope: 'col', text: t(k) })));
  const body = el('tbody');
  for (const r of rs.rows) {
    body.append(el('tr', { 'data-entry': String(r[at('EntryID')]) },
      el('td', { text: formatDate(r[time]) }),
      el('td', { text: value(r[user]) }),
      el('td', { title: String(r[method]), text: ui.title(r[method]) }),
      el('td', { title: String(r[column]), 'data-column': String(r[column]), text: ui.field(r[column]) }),
      el('td', { class: 'num', text: value(r[from]) }),
      el('td', { class: 'num', text: value(r[to]) })));
  }
  box.replaceChildren(heading, el('table', { class: 'history' }, el('thead', {}, head), body));
}

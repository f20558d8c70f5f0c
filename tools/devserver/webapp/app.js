// Demo web application: signs in through the server API and keeps the
// desktop program in step through its bridge object, the way the hosted
// application does. The desktop seeds "qm_token"/"qm_user" after each load,
// possibly after this script has run, so the storage is watched.
'use strict';

const TOKEN_KEY = 'qm_token';
const USER_KEY = 'qm_user';

function bridge() {
  return window.__CORVANE_DESKTOP__ || null;
}

function storedUser() {
  try {
    return JSON.parse(localStorage.getItem(USER_KEY) || 'null');
  } catch (_) {
    return null;
  }
}

async function errorText(response) {
  try {
    const body = await response.json();
    if (typeof body.detail === 'string') return body.detail;
    if (body.detail !== undefined) return JSON.stringify(body.detail);
  } catch (_) { /* not JSON */ }
  return `请求失败（HTTP ${response.status}）`;
}

function render() {
  const token = localStorage.getItem(TOKEN_KEY);
  const user = storedUser();
  document.getElementById('signed-out').hidden = Boolean(token);
  document.getElementById('signed-in').hidden = !token;
  document.getElementById('user-name').textContent = (user && (user.display_name || user.username)) || '（未知）';
  document.getElementById('user-login').textContent = (user && user.username) || '';
  const b = bridge();
  document.getElementById('bridge-status').textContent =
    b ? `桌面端 ${b.version || ''}（${b.platform || ''}）` : '浏览器（无桌面桥）';
}

async function refreshUser() {
  const token = localStorage.getItem(TOKEN_KEY);
  if (!token) return;
  const response = await fetch('/api/v1/auth/me', { headers: { Authorization: `Bearer ${token}` } });
  if (response.status === 401) {
    await signOut();
    return;
  }
  if (response.ok) localStorage.setItem(USER_KEY, JSON.stringify(await response.json()));
  render();
}

async function signIn(username, password) {
  const response = await fetch('/api/v1/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  if (!response.ok) throw new Error(await errorText(response));
  const body = await response.json();
  localStorage.setItem(TOKEN_KEY, body.access_token);
  localStorage.setItem(USER_KEY, JSON.stringify(body.user));
  const b = bridge();
  if (b) await b.syncSession(body.access_token, body.user);
}

async function signOut() {
  localStorage.removeItem(TOKEN_KEY);
  localStorage.removeItem(USER_KEY);
  const b = bridge();
  if (b) await b.clearSession();
  render();
}

document.getElementById('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = event.target;
  const error = document.getElementById('login-error');
  error.textContent = '';
  try {
    await signIn(form.username.value, form.password.value);
    form.reset();
  } catch (e) {
    error.textContent = e.message || String(e);
  }
  render();
});

document.getElementById('logout').addEventListener('click', () => {
  signOut().catch((e) => console.warn(e));
});

// Pick up what the desktop seeds after the load, and its bridge object.
let lastToken = localStorage.getItem(TOKEN_KEY);
setInterval(() => {
  const token = localStorage.getItem(TOKEN_KEY);
  if (token !== lastToken) {
    lastToken = token;
    refreshUser().catch(() => {});
  }
  render();
}, 500);

render();
refreshUser().catch(() => {});

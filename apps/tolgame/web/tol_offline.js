// The page's service worker (sw.js, made by the build): installable and playable offline after
// the first visit. Registers it where the browser allows one (a secure context: HTTPS with a
// certificate the browser trusts, or localhost); when a new build's worker is waiting, tells it
// to take over once this page has loaded everything it runs, so the next load runs the new
// build. What happened is in window.tol.offline. See docs/web.md.
(function () {
  'use strict';
  const state = { supported: false, registered: false, controlled: false, version: '', updateWaiting: false,
    problem: '' };
  window.tol = window.tol || {};
  window.tol.offline = state;
  if (!('serviceWorker' in navigator) || !window.isSecureContext) {
    state.problem = window.isSecureContext ? 'this browser has no service workers'
      : 'not a secure context (an untrusted certificate?): the game cannot be installed or played offline';
    return;
  }
  state.supported = true;
  state.controlled = !!navigator.serviceWorker.controller;
  navigator.serviceWorker.addEventListener('message', (event) => {
    if (event.data && event.data.tolSiteVersion) state.version = event.data.tolSiteVersion;
  });
  let running = false;
  let registration = null;
  function handOver() {
    if (running && registration && registration.waiting) {
      state.updateWaiting = true;
      registration.waiting.postMessage('skip-waiting');
    }
  }
  // The page has everything it runs once the runtime is up (script, wasm and data loaded): the
  // module's postRun, right after the page has started the runner.
  const M = window.Module;
  if (M) {
    M.postRun = [].concat(M.postRun || []);
    M.postRun.push(() => { running = true; handOver(); });
  }
  navigator.serviceWorker.register('sw.js').then((reg) => {
    registration = reg;
    state.registered = true;
    reg.addEventListener('updatefound', () => {
      const worker = reg.installing;
      if (worker) worker.addEventListener('statechange', () => { if (worker.state === 'installed') handOver(); });
    });
    handOver();
    return navigator.serviceWorker.ready;
  }).then((reg) => {
    if (reg.active) reg.active.postMessage('version');
  }).catch((error) => {
    state.problem = 'service worker: ' + (error.message || error);
    console.warn('tolgame: ' + state.problem);
  });
})();

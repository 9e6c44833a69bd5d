// The page's data folder (/data, where the preference store keeps its files) kept across reloads:
// a mirror in IndexedDB, read into the in-memory file system before the runner starts (the page
// waits for it), and written back after each change of the store's files.
//
// Each copy is one snapshot of every file under /data, read in one go between two store calls
// (so the files agree with each other), and written in one IndexedDB transaction (all of it or
// none). At most one copy is in flight; changes made meanwhile start one more when it ends. A
// write counts as stored (tol.store.stored, the event "tolstored") once a copy taken after it has
// been committed: from then on it survives a reload, a closed tab or a crashed browser. The page
// also starts a copy when it is hidden or left (visibilitychange, pagehide), but nothing depends
// on code running after that. See docs/web.md.
//
// Loaded after the page's own script has made `Module` and before tolgame.js.
(function () {
  'use strict';
  const DB_NAME = 'tolgame-data';
  const STORE = 'files';
  const MOUNT = '/data';
  const LOCK = 'tolgame-data';
  // SQLite's shared-memory index is rebuilt from the log when the file is opened: not kept.
  const SKIPPED = /-shm$/;

  const state = {
    persistent: false,    // the mirror was read and is written back
    problem: '',          // why not, or the last copy's error
    written: 0,           // the store's writes so far (its count)
    stored: 0,            // writes held by the last committed copy
    copies: 0,            // copies committed
    failures: 0,          // copies that failed (retried at the next change)
    inFlight: false,
    queued: false,
    loadedFiles: 0,
  };
  window.tol = window.tol || {};
  window.tol.store = state;
  const M = window.Module;
  let db = null;
  // path -> {size, mtime} of what the mirror holds; the time the last snapshot was taken.
  const held = new Map();
  let lastSnapshot = -Infinity;
  let retryDelay = 0;

  function openDb() {
    return new Promise(function (resolve, reject) {
      if (typeof indexedDB === 'undefined') return reject(new Error('this browser has no IndexedDB'));
      const request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = function () { request.result.createObjectStore(STORE); };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error || new Error('IndexedDB open failed')); };
      request.onblocked = function () { reject(new Error('IndexedDB open blocked by another tab')); };
    });
  }

  // One tab at a time keeps the data: a second tab waits up to two seconds for the first to go
  // (a reload hands the lock over), then plays from a copy that is not written back.
  function takeLock() {
    if (!navigator.locks || typeof AbortController === 'undefined') return Promise.resolve(true);
    return new Promise(function (resolve) {
      const abort = new AbortController();
      const timer = setTimeout(function () { abort.abort(); }, 2000);
      navigator.locks.request(LOCK, { signal: abort.signal }, function () {
        clearTimeout(timer);
        resolve(true);
        return new Promise(function () {});  // held for the page's life
      }).catch(function () { resolve(false); });
    });
  }

  function readAll(database) {
    return new Promise(function (resolve, reject) {
      const tx = database.transaction(STORE, 'readonly');
      const store = tx.objectStore(STORE);
      const keys = store.getAllKeys();
      const values = store.getAll();
      tx.oncomplete = function () { resolve({ keys: keys.result, values: values.result }); };
      tx.onerror = function () { reject(tx.error || new Error('IndexedDB read failed')); };
    });
  }

  function walk(FS, dir, out) {
    for (const name of FS.readdir(dir)) {
      if (name === '.' || name === '..') continue;
      const path = dir + '/' + name;
      const st = FS.stat(path);
      if (FS.isDir(st.mode)) walk(FS, path, out);
      else if (FS.isFile(st.mode) && !SKIPPED.test(path)) out.push({ path, size: st.size, mtime: st.mtime.getTime() });
    }
  }

  // The files changed since the last snapshot (by size, time, or a time not before the last
  // snapshot: a change in the same millisecond), read now, and the ones gone since.
  function snapshot(FS) {
    const files = [];
    walk(FS, MOUNT, files);
    const since = lastSnapshot;
    lastSnapshot = Date.now();
    const put = [];
    const seen = new Set();
    for (const f of files) {
      seen.add(f.path);
      const h = held.get(f.path);
      if (h && h.size === f.size && h.mtime === f.mtime && f.mtime < since) continue;
      put.push({ path: f.path, size: f.size, mtime: f.mtime, contents: FS.readFile(f.path) });
    }
    const gone = [];
    for (const path of held.keys()) if (!seen.has(path)) gone.push(path);
    return { put, gone };
  }

  function copy() {
    if (!state.persistent || state.inFlight) { state.queued = state.queued || state.persistent; return; }
    state.inFlight = true;
    state.queued = false;
    const covers = state.written;
    let snap;
    try {
      snap = snapshot(M.FS);
    } catch (e) {
      finish(covers, null, e);
      return;
    }
    let tx;
    try {
      tx = db.transaction(STORE, 'readwrite', { durability: 'strict' });
    } catch (e) {
      finish(covers, null, e);
      return;
    }
    const store = tx.objectStore(STORE);
    for (const f of snap.put) store.put({ contents: f.contents, mtime: f.mtime }, f.path);
    for (const path of snap.gone) store.delete(path);
    tx.oncomplete = function () { finish(covers, snap, null); };
    tx.onabort = tx.onerror = function () { finish(covers, null, tx.error || new Error('IndexedDB write failed')); };
  }

  function finish(covers, snap, error) {
    if (!state.inFlight) return;  // error and abort both report
    state.inFlight = false;
    if (error) {
      state.failures++;
      state.problem = 'copy of ' + MOUNT + ' to IndexedDB failed: ' + (error.message || error);
      console.warn('tolgame: ' + state.problem);
      lastSnapshot = -Infinity;  // the next copy writes every file again
      held.clear();
    } else {
      for (const f of snap.put) held.set(f.path, { size: f.size, mtime: f.mtime });
      for (const path of snap.gone) held.delete(path);
      state.copies++;
      if (covers > state.stored) {
        state.stored = covers;
        window.dispatchEvent(new CustomEvent('tolstored', { detail: { stored: covers } }));
      }
    }
    // After a failure (storage full, IndexedDB gone) the next copy waits, longer each time up to
    // five seconds, so a lasting problem costs little; a success resets the wait.
    retryDelay = error ? Math.min(retryDelay ? retryDelay * 2 : 250, 5000) : 0;
    if (state.queued || state.written > state.stored) {
      if (error) setTimeout(copy, retryDelay); else copy();
    }
  }

  let scheduled = false;
  // The store changed its files; the copy starts once the running code has returned to the
  // browser, so the writes of one frame share it.
  function changed(writesSoFar) {
    if (writesSoFar > state.written) state.written = writesSoFar;
    if (!state.persistent || scheduled) return;
    scheduled = true;
    Promise.resolve().then(function () { scheduled = false; copy(); });
  }

  function flush() { if (state.persistent && (state.written > state.stored || state.queued)) copy(); }
  document.addEventListener('visibilitychange', function () { if (document.visibilityState === 'hidden') flush(); });
  window.addEventListener('pagehide', flush);

  M.tolData = { changed, flush };
  M.preRun = [].concat(M.preRun || []);
  M.preRun.push(function () {
    const FS = M.FS;
    FS.mkdir(MOUNT);
    M.addRunDependency('tol-data');
    const status = document.getElementById('text');
    if (status) status.textContent = 'Loading the saved game…';
    let owner = false;
    takeLock().then(function (got) {
      owner = got;
      return openDb();
    }).then(function (database) {
      db = database;
      return readAll(database);
    }).then(function (all) {
      for (let i = 0; i < all.keys.length; i++) {
        const path = all.keys[i];
        const value = all.values[i];
        if (typeof path !== 'string' || !path.startsWith(MOUNT + '/') || !value || !(value.contents instanceof Uint8Array)) continue;
        FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
        FS.writeFile(path, value.contents);
        FS.utime(path, value.mtime, value.mtime);
        held.set(path, { size: value.contents.length, mtime: FS.stat(path).mtime.getTime() });
        state.loadedFiles++;
      }
      lastSnapshot = Date.now();
      if (!owner) throw new Error('another tab of this game holds the saved game; this one plays from a copy');
      state.persistent = true;
    }).catch(function (error) {
      // Nothing is written back when the mirror could not be read or another tab keeps it:
      // what it holds stays there.
      state.problem = 'the game is not saved: ' + (error.message || error);
      console.warn('tolgame: ' + state.problem);
    }).then(function () {
      M.removeRunDependency('tol-data');
    });
  });
})();

// The page's data folder (/data, where the preference store keeps its files) kept across reloads:
// a mirror in IndexedDB, read into the in-memory file system before the runner starts (the page
// waits for it), and written back after each change of the store's files.
//
// Each copy is one snapshot of every file under /data, read in one go between two store calls
// (so the files agree with each other), and written in one IndexedDB transaction (all of it or
// none). Files are kept in 64 KiB chunks, and a copy writes only the chunks whose bytes differ
// from what the mirror holds (the page keeps that in memory to compare with): the store's log
// and journals are megabytes long, a write changes a few kilobytes of them. At most one copy is in flight; changes made meanwhile start one more when it ends. A
// write counts as stored (tol.store.stored, the event "tolstored") once a copy taken after it has
// been committed: from then on it survives a reload, a closed tab or a crashed browser. The page
// also starts a copy when it is hidden or left (visibilitychange, pagehide), but nothing depends
// on code running after that. See docs/web.md.
//
// Loaded after the page's own script has made `Module` and before tolgame.js.
(function () {
  'use strict';
  const DB_NAME = 'tolgame-data';
  const FILES = 'files';    // path -> {size, mtime}
  const CHUNKS = 'chunks';  // [path, index] -> Uint8Array of CHUNK bytes (the last one shorter), or null: zeros
  const CHUNK = 65536;
  const MOUNT = '/data';
  const LOCK = 'tolgame-data';
  // SQLite's shared-memory index is rebuilt from the log when the file is opened: not kept.
  const SKIPPED = /-shm$/;

  const state = {
    persistent: false,    // the mirror was read and is written back
    problem: '',          // why not, or the last copy's error
    written: 0,           // the store's writes so far (its count)
    stored: 0,            // writes held by the last committed copy
    taken: 0,             // writes held by the last copy started
    copies: 0,            // copies committed
    failures: 0,          // copies that failed (retried at the next change)
    copiedBytes: 0,       // bytes the committed copies wrote (chunks of changed files)
    lastCopyBytes: 0,
    inFlight: false,
    queued: false,
    loadedFiles: 0,
  };
  window.tol = window.tol || {};
  window.tol.store = state;
  const M = window.Module;
  let db = null;
  // path -> {size, mtime, bytes} of what the mirror holds; the time the last snapshot was taken.
  const held = new Map();
  let lastSnapshot = -Infinity;
  let retryDelay = 0;

  function openDb() {
    return new Promise(function (resolve, reject) {
      if (typeof indexedDB === 'undefined') return reject(new Error('this browser has no IndexedDB'));
      const request = indexedDB.open(DB_NAME, 1);
      request.onupgradeneeded = function () {
        request.result.createObjectStore(FILES);
        request.result.createObjectStore(CHUNKS);
      };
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
      const tx = database.transaction([FILES, CHUNKS], 'readonly');
      const files = tx.objectStore(FILES);
      const chunks = tx.objectStore(CHUNKS);
      const requests = [files.getAllKeys(), files.getAll(), chunks.getAllKeys(), chunks.getAll()];
      tx.oncomplete = function () { resolve(requests.map(function (r) { return r.result; })); };
      tx.onerror = function () { reject(tx.error || new Error('IndexedDB read failed')); };
    });
  }

  // The files the mirror holds, put together from their chunks.
  function assemble(all) {
    const [paths, metas, chunkKeys, chunkValues] = all;
    const files = new Map();
    for (let i = 0; i < paths.length; i++) {
      const meta = metas[i];
      if (typeof paths[i] !== 'string' || !paths[i].startsWith(MOUNT + '/') || !meta || !(meta.size >= 0)) continue;
      files.set(paths[i], { size: meta.size, mtime: meta.mtime, bytes: new Uint8Array(meta.size) });
    }
    for (let i = 0; i < chunkKeys.length; i++) {
      const [path, index] = chunkKeys[i];
      const file = files.get(path);
      const chunk = chunkValues[i];
      if (!file || !(chunk instanceof Uint8Array)) continue;  // null: zeros, already there
      file.bytes.set(chunk.subarray(0, Math.max(0, Math.min(chunk.length, file.size - index * CHUNK))), index * CHUNK);
    }
    return files;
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

  // A file's bytes as they are now, without a copy where the file system allows.
  function bytesOf(FS, path, size) {
    const node = FS.lookupPath(path).node;
    if (node && node.contents instanceof Uint8Array) return node.contents.subarray(0, size);
    return FS.readFile(path);
  }

  function sameChunk(a, b, start, end) {
    if (end > b.length) return false;
    let i = start;
    if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
      const words = (end - start) >> 2;
      const wa = new Uint32Array(a.buffer, a.byteOffset + start, words);
      const wb = new Uint32Array(b.buffer, b.byteOffset + start, words);
      for (let w = 0; w < words; w++) if (wa[w] !== wb[w]) return false;
      i = start + words * 4;
    }
    for (; i < end; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function zeros(bytes) {
    for (let i = 0; i < bytes.length; i++) if (bytes[i] !== 0) return false;
    return true;
  }

  // What changed since the last snapshot, read now: the files whose size or time differ, or
  // whose time is not before the last snapshot (a change in the same millisecond), and of them
  // the chunks whose bytes differ from the mirror's; and the files gone since. `whole`: while
  // another copy is in flight (not yet in `held`), each changed file goes with all its chunks,
  // and a file that copy puts and that is gone now is removed, so this copy is right whether
  // the one before it commits or not.
  function snapshot(FS, whole) {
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
      const bytes = bytesOf(FS, f.path, f.size);
      const chunks = [];
      for (let index = 0; index * CHUNK < f.size; index++) {
        const start = index * CHUNK;
        const end = Math.min(f.size, start + CHUNK);
        if (!whole && h && end <= h.size && sameChunk(bytes, h.bytes, start, end)) continue;
        const chunk = bytes.slice(start, end);
        chunks.push({ index, bytes: chunk, zero: zeros(chunk) });
      }
      put.push({ path: f.path, size: f.size, mtime: f.mtime, chunks, before: h ? Math.ceil(h.size / CHUNK) : 0 });
    }
    const gone = [];
    for (const [path, h] of held) if (!seen.has(path)) gone.push({ path, chunks: Math.ceil(h.size / CHUNK) });
    if (whole) {
      for (const other of inFlight)
        for (const f of other.put)
          if (!seen.has(f.path) && !held.has(f.path) && !gone.some((g) => g.path === f.path))
            gone.push({ path: f.path, chunks: Math.ceil(f.size / CHUNK) });
    }
    return { put, gone };
  }

  // The mirror after a committed copy.
  function apply(snap) {
    for (const f of snap.put) {
      const h = held.get(f.path);
      const bytes = new Uint8Array(f.size);
      if (h) bytes.set(h.bytes.subarray(0, Math.min(h.size, f.size)));
      for (const c of f.chunks) bytes.set(c.bytes, c.index * CHUNK);
      held.set(f.path, { size: f.size, mtime: f.mtime, bytes });
    }
    for (const g of snap.gone) held.delete(g.path);
  }

  // Copies started and not yet ended: their snapshots, in the order IndexedDB commits them.
  const inFlight = [];

  // `now`: the page is going away (hidden or left), so the copy starts in this turn even while
  // another is in flight; otherwise at most one is in flight and changes meanwhile start one
  // more when it ends.
  function copy(now) {
    if (!state.persistent) return;
    if (inFlight.length > 0 && !now) { state.queued = true; return; }
    const whole = inFlight.length > 0;
    state.queued = false;
    const covers = state.written;
    const job = { covers, put: [], done: false };
    state.taken = covers;
    inFlight.push(job);
    state.inFlight = true;
    let snap;
    try {
      snap = snapshot(M.FS, whole);
    } catch (e) {
      finish(job, null, e);
      return;
    }
    job.put = snap.put;
    let tx;
    try {
      tx = db.transaction([FILES, CHUNKS], 'readwrite', { durability: 'strict' });
    } catch (e) {
      finish(job, null, e);
      return;
    }
    const files = tx.objectStore(FILES);
    const chunks = tx.objectStore(CHUNKS);
    for (const f of snap.put) {
      files.put({ size: f.size, mtime: f.mtime }, f.path);
      for (const c of f.chunks) chunks.put(c.zero ? null : c.bytes, [f.path, c.index]);
      const now = Math.ceil(f.size / CHUNK);
      if (f.before > now) chunks.delete(IDBKeyRange.bound([f.path, now], [f.path, f.before]));
    }
    for (const g of snap.gone) {
      files.delete(g.path);
      chunks.delete(IDBKeyRange.bound([g.path, 0], [g.path, Infinity]));
    }
    tx.oncomplete = function () { finish(job, snap, null); };
    tx.onabort = tx.onerror = function () { finish(job, null, tx.error || new Error('IndexedDB write failed')); };
  }

  function finish(job, snap, error) {
    if (job.done) return;  // error and abort both report
    job.done = true;
    inFlight.splice(inFlight.indexOf(job), 1);
    state.inFlight = inFlight.length > 0;
    const covers = job.covers;
    if (error) {
      state.failures++;
      state.problem = 'copy of ' + MOUNT + ' to IndexedDB failed: ' + (error.message || error);
      console.warn('tolgame: ' + state.problem);
      // The mirror holds what it held (the transaction wrote all or nothing): the next copy
      // compares with that again, every file.
      lastSnapshot = -Infinity;
    } else {
      apply(snap);
      state.copies++;
      state.lastCopyBytes = 0;
      for (const f of snap.put) for (const c of f.chunks) state.lastCopyBytes += c.zero ? 0 : c.bytes.length;
      state.copiedBytes += state.lastCopyBytes;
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

  // The page is going away: what the store holds and no copy has taken yet is copied now,
  // in this turn. The page's lifecycle calls it right after the pause's writes (and the save on
  // leaving); the listeners below cover a page whose runner has ended.
  function flush() {
    if (!state.persistent) return;
    const taken = inFlight.length > 0 ? inFlight[inFlight.length - 1].covers : state.stored;
    if (state.written > taken || state.queued) copy(true);
  }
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
      for (const [path, file] of assemble(all)) {
        FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
        FS.writeFile(path, file.bytes);
        FS.utime(path, file.mtime, file.mtime);
        held.set(path, { size: file.size, mtime: FS.stat(path).mtime.getTime(), bytes: file.bytes });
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

  function normalizeRef(target) {
    if (/^@[0-9]+$/.test(target)) return '@e' + target.slice(1);
    return target;
  }
  function findEl(target) {
    if (!target) return null;
    const ref = normalizeRef(target);
    if (ref.startsWith('@')) {
      const map = window.__zarnRefMap;
      if (map && map.has(ref)) {
        const el = map.get(ref);
        return el && el.isConnected ? el : null;
      }
    }
    if (ref.toLowerCase().startsWith('text=')) {
      const needle = ref.slice(5).trim().toLowerCase();
      const candidates = document.querySelectorAll('a, button, [role="button"], [role="listitem"], [role="row"], span, div');
      let best = null;
      for (const el of candidates) {
        const raw = el.innerText || el.getAttribute('aria-label') || '';
        const text = raw.replace(/\s+/g, ' ').trim().toLowerCase();
        if (text === needle) return el;
        if (text.includes(needle)) {
          if (!best || text.length < (best.innerText || '').length) best = el;
        }
      }
      return best;
    }
    try {
      return document.querySelector(ref);
    } catch (e) {
      return null;
    }
  }

  function collectDeepRoots() {
    const roots = [document];
    const seen = new Set();
    for (let i = 0; i < roots.length && roots.length < 40; i++) {
      let all;
      try {
        all = roots[i].querySelectorAll('*');
      } catch (e) {
        continue;
      }
      for (const el of all) {
        const sr = el.shadowRoot;
        if (sr && !seen.has(sr)) {
          seen.add(sr);
          roots.push(sr);
        }
      }
    }
    return roots;
  }
  const selectorMap = {
    all: 'a[href], button, input, textarea, select, [role="button"], [role="textbox"], [role="listitem"], [role="row"], [contenteditable="true"], [tabindex="0"]',
    forms: 'input, textarea, select, [role="textbox"], [contenteditable="true"], button[type="submit"]',
    buttons: 'button, [role="button"], input[type="submit"], input[type="button"]',
    links: 'a[href]'
  };
  function clean(s, limit) {
    const t = String(s || '').replace(/\s+/g, ' ').trim();
    return t.length > limit ? t.slice(0, limit) + '…' : t;
  }
  function isVisible(el) {
    if (!el.getBoundingClientRect) return false;
    const r = el.getBoundingClientRect();
    const cs = window.getComputedStyle ? window.getComputedStyle(el) : null;
    if (!cs || cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return false;
    return r.width > 1 && r.height > 1;
  }
  function normalizedLines(text) {
    return String(text || '').split(/\n+/).map(function(l) { return l.replace(/\s+/g, ' ').trim(); }).filter(function(l) { return l.length > 0; });
  }
  const query = Object.prototype.hasOwnProperty.call(selectorMap, MODE) ? selectorMap[MODE] : selectorMap.all;
  const roots = collectDeepRoots();
  const refMap = new Map();
  window.__zarnRefMap = refMap;
  const taken = new Set();
  const elements = [];
  for (const root of roots) {
    if (elements.length >= MAX_NODES) break;
    let matches;
    try {
      matches = root.querySelectorAll(query);
    } catch (e) {
      continue;
    }
    for (const el of matches) {
      if (elements.length >= MAX_NODES) break;
      if (taken.has(el)) continue;
      if (!isVisible(el)) continue;
      taken.add(el);
      const tag = el.tagName.toLowerCase();
      const role = el.getAttribute('role');
      const editable = el.isContentEditable;
      const aria = clean(el.getAttribute('aria-label') || el.getAttribute('title'), 80);
      const placeholder = clean(el.getAttribute('placeholder'), 60);
      const text = clean(el.innerText || el.textContent, 90);
      let value = '';
      if (tag === 'input' || tag === 'textarea' || tag === 'select') {
        const type = (el.getAttribute('type') || '').toLowerCase();
        if (tag === 'input' && type === 'password') value = el.value ? '••••' : '';
        else value = clean(el.value, 60);
      }
      const label = aria || text || placeholder || el.getAttribute('data-testid') || '';
      if (!label && tag !== 'input' && tag !== 'textarea' && !editable) continue;
      let kind;
      if (editable || role === 'textbox') kind = 'textbox';
      else if (role === 'button') kind = 'button';
      else if (tag === 'input' && el.getAttribute('type')) kind = 'input:' + el.getAttribute('type').toLowerCase();
      else kind = tag;
      const ref = '@e' + (elements.length + 1);
      refMap.set(ref, el);
      const parts = [ref, '[' + kind + ']'];
      if (label) parts.push('"' + label + '"');
      if (value) parts.push('val="' + value + '"');
      if (el.disabled || el.getAttribute('aria-disabled') === 'true') parts.push('(disabled)');
      elements.push(parts.join(' '));
    }
  }
  let lines = [];
  try {
    const holder = document.querySelector('main, [role="main"], #main') || document.body;
    lines = normalizedLines(holder ? holder.innerText : '');
  } catch (e) {
    lines = [];
  }
  let pageText = lines.join('\n');
  if (pageText.length > MAX_TEXT) pageText = pageText.slice(0, MAX_TEXT) + '\n…[truncated]';
  const title = document.title || '';
  const url = String(location.href);
  const previous = window.__zarnLastSnapshot;
  window.__zarnLastSnapshot = { url: url, title: title, elements: elements, lines: lines };
  if (DIFF && previous && previous.url === url) {
    const before = new Set(previous.elements);
    const now = new Set(elements);
    const addedElements = elements.filter(function(e) { return !before.has(e); });
    const removedCount = previous.elements.filter(function(e) { return !now.has(e); }).length;
    const beforeLines = new Set(previous.lines);
    let addedText = lines.filter(function(l) { return !beforeLines.has(l); }).join('\n');
    if (addedText.length > MAX_TEXT) addedText = addedText.slice(addedText.length - MAX_TEXT);
    const unchanged = addedElements.length === 0 && removedCount === 0 && addedText.length === 0 && previous.title === title;
    return JSON.stringify({ ok: true, isDiff: true, unchanged: unchanged, title: title, url: url, nodeCount: elements.length,
                            addedElements: addedElements, removedCount: removedCount, addedText: addedText });
  }
  return JSON.stringify({ ok: true, isDiff: false, title: title, url: url, nodeCount: elements.length, elements: elements, text: pageText });

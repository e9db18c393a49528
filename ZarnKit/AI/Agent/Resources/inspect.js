  const el = findEl(TARGET);
  if (!el) return JSON.stringify({ ok: false, found: false, label: '' });
  const label = [el.getAttribute('aria-label'), el.getAttribute('title'), el.getAttribute('data-testid'), (el.innerText || '').slice(0, 80)]
    .filter(function(p) { return p; }).join(' ');
  return JSON.stringify({ ok: true, found: true, tag: el.tagName.toLowerCase(), label: label });

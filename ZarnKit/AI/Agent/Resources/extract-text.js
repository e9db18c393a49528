  let lines = [];
  try {
    const holder = document.querySelector('#main, main, [role="main"], .messages-layout, [data-testid="conversation-panel-messages"]') || document.body;
    lines = String((holder && holder.innerText) || '').split(/\n+/).map(function(l) { return l.replace(/\s+/g, ' ').trim(); }).filter(function(l) { return l.length > 0; });
  } catch (e) {
    lines = [];
  }
  let text = lines.join('\n');
  if (text.length > MAX) text = text.slice(text.length - MAX);
  return JSON.stringify({ ok: true, title: document.title || '', url: String(location.href), text: text });

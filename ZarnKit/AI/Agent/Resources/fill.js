  function findComposer(target) {
    const direct = findEl(target);
    if (direct) return direct;
    const composers = ['footer [contenteditable="true"][role="textbox"]', '[data-testid="conversation-compose-box-input"]',
                       '#editable-message-text', '[role="textbox"][contenteditable="true"]', 'textarea',
                       'input[type="text"]', 'input[type="search"]'];
    for (const selector of composers) {
      const el = document.querySelector(selector);
      if (el) return el;
    }
    return null;
  }
  const el = findComposer(TARGET);
  if (!el) return JSON.stringify({ ok: false, error: 'Input element not found: ' + TARGET });
  try { el.scrollIntoView({ block: 'center', behavior: 'instant' }); } catch (e) {}
  try { el.focus(); } catch (e) {}
  showHighlightRing(el, BADGE || 'Draft');
  const tag = el.tagName.toLowerCase();
  let mode;
  if (el.isContentEditable) {
    try {
      const range = document.createRange();
      range.selectNodeContents(el);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      if (!document.execCommand('insertText', false, VALUE)) {
        el.textContent = VALUE;
        el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: VALUE }));
      }
    } catch (e) {
      el.textContent = VALUE;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    mode = 'contenteditable';
  } else if (tag === 'input' || tag === 'textarea') {
    const proto = tag === 'textarea' ? window.HTMLTextAreaElement.prototype : window.HTMLInputElement.prototype;
    const descriptor = Object.getOwnPropertyDescriptor(proto, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, VALUE);
    else el.value = VALUE;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    mode = tag;
  } else {
    return JSON.stringify({ ok: false, error: 'Target is not an editable field (' + tag + ')' });
  }
  return JSON.stringify({ ok: true, mode: mode, length: VALUE.length });

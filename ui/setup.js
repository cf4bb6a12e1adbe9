// The setup wizard's page: four steps, the licence check box, and the installation's
// progress read from /api/state while the install task runs.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  // The edition's wording of the elevation prompt, written into the page at build time.
  const WAIT_TEXT = $('p3').dataset.wait;
  let timer = null;

  function show(n) {
    for (let i = 1; i <= 4; i++) $('s' + i).hidden = i !== n;
    document.querySelectorAll('.bars span').forEach((bar, i) => bar.classList.toggle('lit', i < n));
  }

  async function post(name) {
    try {
      const r = await fetch('/api/' + name, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      return await r.json();
    } catch {
      return { ok: false };
    }
  }

  function stopPolling() {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function look(name) {
    $('sh').className = 'shield ' + name;
  }

  function render(st) {
    if (!st || typeof st !== 'object') return;
    if (st.mode) $('mode').textContent = st.mode;
    // An older version over a newer one: said on the first step and again beside the button,
    // which then asks for the choice to be confirmed.
    if (st.warning) {
      for (const id of ['w1', 'w3']) {
        $(id).textContent = st.warning;
        $(id).hidden = false;
      }
      $('n3').textContent = 'Installer quand même';
      $('s3').classList.add('warned');
    }
    switch (st.phase) {
      case 'installing':
        look('wait');
        $('t3').textContent = 'Installation en cours';
        $('p3').textContent = WAIT_TEXT;
        $('e3').hidden = $('r3').hidden = $('l3').hidden = true;
        break;
      case 'done':
        look('on');
        $('t3').textContent = 'VELMARO VPN est installé';
        $('p3').textContent = 'Associez ensuite l\'application avec un code généré dans votre espace client.';
        $('e3').hidden = $('r3').hidden = true;
        $('l3').hidden = false;
        stopPolling();
        break;
      case 'error':
        look('off');
        $('t3').textContent = 'L\'installation a échoué';
        $('p3').textContent = '';
        $('e3').textContent = st.error || 'Erreur inconnue.';
        $('e3').hidden = false;
        $('r3').hidden = false;
        $('l3').hidden = true;
        stopPolling();
        break;
      default:
        break;
    }
  }

  async function poll() {
    try {
      const r = await fetch('/api/state', { cache: 'no-store' });
      render(await r.json());
    } catch {
      // The next poll tries again.
    }
  }

  function start() {
    show(4);
    post('install');
    render({ phase: 'installing' });
    stopPolling();
    timer = setInterval(poll, 700);
  }

  // Only web addresses from the build's content become links.
  function link(el, url, label) {
    if (typeof url === 'string' && /^https:\/\//.test(url)) el.href = url;
    if (label !== undefined) el.textContent = label;
  }

  function fillContent(c) {
    $('lead').textContent = c.lead || '';
    for (const f of c.figures || []) {
      const tile = document.createElement('div');
      tile.className = 'tile';
      const value = document.createElement('b');
      value.textContent = f.value;
      const caption = document.createElement('span');
      caption.textContent = f.caption;
      tile.append(value, caption);
      $('figures').append(tile);
    }
    for (const o of c.offers || []) {
      const chip = document.createElement('span');
      chip.className = 'chip';
      chip.textContent = o;
      $('offers').append(chip);
    }
    $('address').textContent = c.address || '';
    if (c.site) link($('site'), c.site.url, c.site.label);
    if (c.network) {
      $('netTitle').textContent = c.network.title;
      $('netText').textContent = c.network.text;
    }
    $('price').textContent = c.price || '';
    const legal = c.legal || {};
    link($('lTerms'), legal.terms);
    link($('lPrivacy'), legal.privacy);
    link($('lNotice'), legal.notice);
  }

  $('n1').onclick = () => show(2);
  $('b2').onclick = () => show(1);
  $('n2').onclick = () => show(3);
  $('b3').onclick = () => show(2);
  $('acc').onchange = () => { $('n3').disabled = !$('acc').checked; };
  $('n3').onclick = start;
  $('r3').onclick = start;
  $('l3').onclick = async () => {
    await post('launch');
    setTimeout(() => window.close(), 400);
  };

  if (window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches)
    document.documentElement.dataset.theme = 'light';
  show(1);
  fetch('setup-content.json').then((r) => r.json()).then(fillContent).catch(() => {});
  // The licence is the build's own fragment, served by this program.
  fetch('licence-fragment.html').then((r) => r.text()).then((html) => { $('lic').innerHTML = html; }).catch(() => {});
  poll();
})();

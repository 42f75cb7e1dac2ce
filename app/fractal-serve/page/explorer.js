// The explorer: a Leaflet map of the complex plane whose tiles fractal-serve
// draws, the controls that choose them, the view kept in the URL's fragment,
// and the fractal --png command that renders the view.
'use strict';

(function () {
  // Leaflet's simple CRS puts global pixel (X, Y) of zoom z at map units
  // (X, -Y) / 2^z. One map unit is 1/64 of the plane's, so pixel (X, Y) is
  // the point X·s - i·Y·s with s = 2^-(z + 6): a power of two, which makes
  // every pixel's point an exact double and the command's window exact.
  const UNITS_PER_PLANE = 64;
  const step = (z) => Math.pow(2, -(z + 6));
  // The server draws a tile only where every pixel's X and Y are at most
  // 2^53 in size (beyond, pixel coordinates are no longer exact doubles).
  const LAST_EXACT_PIXEL = Math.pow(2, 53);
  const $ = (id) => document.getElementById(id);
  // cycle, of the maps, alone colours a tile as fractal --png colours the
  // same points of a whole picture.
  const DEFAULT_MAP = 'cycle';
  const DEFAULT_PERIOD = '32';
  const DEFAULT_COLORMAP = 'viridis';

  const controls = {
    mandelbrot: $('set-mandelbrot'),
    julia: $('set-julia'),
    juliaRe: $('julia-re'),
    juliaIm: $('julia-im'),
    juliaHere: $('julia-here'),
    iterations: $('iterations'),
    radius: $('radius'),
    colormap: $('colormap'),
    values: $('values'),
    mapKind: $('map-kind'),
    cyclePeriod: $('cycle-period'),
    renderScale: $('render-scale'),
  };

  let limits = null;
  let map = null;
  let layer = null;
  let picking = false;
  let mandelbrotView = null;  // the view to go back to from a Julia set
  let shown = null;  // the picture's parameters the tiles were last asked with

  function showNotice(text) {
    const notice = $('notice');
    notice.textContent = text;
    notice.hidden = !text;
  }

  function fillSelect(select, names, preferred) {
    select.replaceChildren(...names.map((name) => new Option(name, name)));
    select.value = names.includes(preferred) ? preferred : names[0];
  }

  // A finite number from a text, or null.
  function number(text) {
    if (!/^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(text)) return null;
    const value = Number(text);
    return Number.isFinite(value) ? value : null;
  }

  function whole(text, low, high) {
    const value = number(text);
    return value !== null && Number.isInteger(value) && value >= low && value <= high ?
      value : null;
  }

  // A field's value when `check` accepts it, else null, the field marked
  // invalid with `why`.
  function field(input, check, why) {
    const value = check(input.value);
    input.setCustomValidity(value === null ? why : '');
    return value;
  }

  // The picture's parameters from the controls. A field that does not hold
  // a valid value keeps the one the tiles have now.
  function picture() {
    const smooth = controls.values.value === 'smooth';
    const iterations = field(controls.iterations, (t) => whole(t, 1, limits.max_iterations),
      `a whole number from 1 to ${limits.max_iterations}`);
    const radius = field(controls.radius, (t) => {
      const r = number(t);
      return r !== null && r > (smooth ? 1 : 0) ? r : null;
    }, smooth ? 'a number above 1 (smooth values)' : 'a number above 0');
    const period = field(controls.cyclePeriod, (t) => {
      const p = number(t);
      return p !== null && p > 0 ? p : null;
    }, 'a number above 0');
    const re = field(controls.juliaRe, number, 'a number');
    const im = field(controls.juliaIm, number, 'a number');
    controls.cyclePeriod.hidden = controls.mapKind.value !== 'cycle';
    const last = shown || {iterations: limits.default_iterations, radius: limits.default_radius,
      period: Number(DEFAULT_PERIOD), julia: [0, 0]};
    const p = {
      iterations: iterations ?? last.iterations,
      // The last radius may be one smooth values refuse.
      radius: radius ?? (smooth && last.radius <= 1 ? limits.default_radius : last.radius),
      colormap: controls.colormap.value,
      values: controls.values.value,
      period: period ?? last.period,
      julia: controls.julia.checked ? [re ?? last.julia?.[0] ?? 0, im ?? last.julia?.[1] ?? 0] :
        null,
    };
    p.map = controls.mapKind.value === 'cycle' ? `cycle=${p.period}` : controls.mapKind.value;
    return p;
  }

  // The tile parameters of a picture, in the order of the tile URL.
  function parameters(p) {
    const list = [['iterations', p.iterations], ['colormap', p.colormap], ['values', p.values],
      ['map', p.map], ['radius', p.radius]];
    if (p.julia) list.push(['julia', `${p.julia[0]},${p.julia[1]}`]);
    return list;
  }

  function tileUrl(p) {
    return '/tile/{z}/{x}/{y}.png?' + parameters(p)
      .map(([k, v]) => `${k}=${encodeURIComponent(String(v))}`).join('&');
  }

  // Tiles only where the server draws them.
  const PlaneLayer = L.TileLayer.extend({
    _isValidTile(coords) {
      const n = this.getTileSize().x;
      return [coords.x, coords.y].every((t) =>
        Math.abs(t * n) <= LAST_EXACT_PIXEL && Math.abs(t * n + n - 1) <= LAST_EXACT_PIXEL);
    },
  });

  // The view on screen in global pixels: the top-left pixel, the size, the zoom.
  function pixelView() {
    const topLeft = map.containerPointToLayerPoint([0, 0]).add(map.getPixelOrigin());
    const size = map.getSize();
    return {X: Math.round(topLeft.x), Y: Math.round(topLeft.y), W: size.x, H: size.y,
      z: map.getZoom()};
  }

  // The window that renders the view k times finer: the same top-left point,
  // steps s / k, kW × kH points. With k = 1 its points are the tiles' pixels.
  function renderWindow(view, k) {
    const t = step(view.z) / k;
    const xmin = view.X * k * t;
    const ymax = -view.Y * k * t;
    const W = view.W * k;
    const H = view.H * k;
    return {xmin, xmax: xmin + (W - 1) * t, ymin: ymax - (H - 1) * t, ymax, W, H, t};
  }

  function command(win, p) {
    const words = ['fractal', '--png', 'fractal.png',
      `--window=${win.xmin},${win.xmax},${win.ymin},${win.ymax}`,
      '--size', `${win.W}x${win.H}`,
      '--iterations', String(p.iterations), '--colormap', p.colormap,
      '--values', p.values, '--map', p.map];
    if (p.radius !== 10) words.push('--radius', String(p.radius));  // fractal's default: 10
    if (p.julia) words.push(`--julia=${p.julia[0]},${p.julia[1]}`);
    return words.join(' ');
  }

  // Where the command's picture may differ from the map, why.
  function commandNote(p) {
    if (!p.map.startsWith('cycle')) {
      return 'Tiles spread linear and log maps over a fixed range, fractal --png over the ' +
        "picture's own values: its colours differ from these. The cycle map gives the same " +
        'pixels.';
    }
    if (p.values === 'classic') {
      return "With classic values fractal --png draws the picture's largest value in the " +
        'interior colour: where the view holds no point of the set, its colours differ from ' +
        'these.';
    }
    return '';
  }

  // The point of the view's centre pixel (the one right of and below the
  // middle when a side is even). Centring the map on it gives back the view.
  function centre(view) {
    const s = step(view.z);
    return {x: (view.X + Math.floor(view.W / 2)) * s, y: -(view.Y + Math.floor(view.H / 2)) * s,
      z: view.z};
  }

  // The fragment: centre x, y (plane), zoom z, then the tile parameters.
  function fragment(view, p) {
    const c = centre(view);
    return '#' + [['x', c.x], ['y', c.y], ['z', c.z], ...parameters(p)]
      .map(([k, v]) => `${k}=${v}`).join('&');
  }

  function parseFragment(text) {
    const fields = {};
    for (const part of text.replace(/^#/, '').split('&')) {
      const at = part.indexOf('=');
      if (at > 0) {
        try {
          fields[part.slice(0, at)] = decodeURIComponent(part.slice(at + 1));
        } catch (e) {
          // A malformed escape: the field is ignored like an unknown one.
        }
      }
    }
    return fields;
  }

  // Sets the controls from fragment fields, those absent or not understood
  // to their defaults; returns the view they name, if they name one.
  function applyFields(fields) {
    const kinds = [...controls.mapKind.options].map((o) => o.value);
    const [kind, period] = (fields.map ?? '').split('=');
    controls.iterations.value = fields.iterations ?? String(limits.default_iterations);
    controls.radius.value = fields.radius ?? String(limits.default_radius);
    controls.colormap.value =
      limits.colormaps.includes(fields.colormap) ? fields.colormap : DEFAULT_COLORMAP;
    controls.values.value =
      limits.values.includes(fields.values) ? fields.values : limits.default_values;
    controls.mapKind.value = kinds.includes(kind) ? kind : DEFAULT_MAP;
    controls.cyclePeriod.value = kind === 'cycle' && period ? period : DEFAULT_PERIOD;
    const c = (fields.julia || '').split(',').map(number);
    const isJulia = c.length === 2 && c[0] !== null && c[1] !== null;
    if (isJulia) {
      controls.juliaRe.value = String(c[0]);
      controls.juliaIm.value = String(c[1]);
    }
    controls.julia.checked = isJulia;
    controls.mandelbrot.checked = !isJulia;
    const x = number(fields.x || '');
    const y = number(fields.y || '');
    const z = whole(fields.z || '', -Infinity, Infinity);
    if (x === null || y === null || z === null) return null;
    return {x, y, z: Math.min(Math.max(z, map.getMinZoom()), map.getMaxZoom())};
  }

  // The zoom at which a box of the plane, w × h, fills the map best (the
  // zooms are powers of two apart: the box may overflow by up to √2).
  function fittingView(x, y, w, h) {
    const size = map.getSize();
    const s = Math.max(w / size.x, h / size.y);
    const z = Math.round(-Math.log2(s)) - 6;
    return {x, y, z: Math.min(Math.max(z, map.getMinZoom()), map.getMaxZoom())};
  }

  const defaultMandelbrot = () => fittingView(-0.75, 0, 3, 2.4);
  const defaultJulia = () => fittingView(0, 0, 4, 4);

  // Centres the map on a point: Leaflet puts it at the map's middle and rounds
  // the top-left corner to a whole pixel, half up, which brings a point of a
  // pixel's corner to the corner of the centre pixel that centre() reads.
  function setView(view) {
    map.setView([view.y * UNITS_PER_PLANE, view.x * UNITS_PER_PLANE], view.z, {animate: false});
  }

  // Asks for new tiles if their parameters changed, then writes the view
  // box, the fragment and the notice.
  function update() {
    const p = picture();
    shown = p;
    const url = tileUrl(p);
    if (layer._url !== url) layer.setUrl(url);
    const view = pixelView();
    const win = renderWindow(view, Number(controls.renderScale.value));
    const cx = win.xmin + (win.xmax - win.xmin) / 2;
    const cy = win.ymin + (win.ymax - win.ymin) / 2;
    $('view-centre').textContent = `${cx} ${cy < 0 ? '-' : '+'} ${Math.abs(cy)} i`;
    $('view-width').textContent = String(win.xmax - win.xmin);
    $('view-pixel').textContent = String(win.t);
    $('render-size').textContent = `${win.W} × ${win.H} pixels`;
    $('command').textContent = command(win, p);
    const note = commandNote(p);
    $('command-note').textContent = note;
    $('command-note').hidden = !note;
    $('copy-state').textContent = '';
    const hash = fragment(view, p);
    if (location.hash !== hash) history.replaceState(null, '', hash);
    showNotice(view.z >= map.getMaxZoom() ?
      'At the limit of double precision: a deeper zoom would give neighbouring pixels ' +
      'the same point.' : '');
  }

  // The plane point of the pixel under a container point.
  function pointAt(containerPoint) {
    const view = pixelView();
    const s = step(view.z);
    return [(view.X + Math.floor(containerPoint.x)) * s,
      -(view.Y + Math.floor(containerPoint.y)) * s];
  }

  function startJulia(c) {
    if (!controls.julia.checked) mandelbrotView = centre(pixelView());
    controls.juliaRe.value = String(c[0]);
    controls.juliaIm.value = String(c[1]);
    controls.julia.checked = true;
    setView(defaultJulia());
    update();
  }

  function setPicking(on) {
    picking = on;
    map.getContainer().classList.toggle('picking', on);
    controls.juliaHere.classList.toggle('active', on);
    controls.juliaHere.textContent = on ? 'Click the map' : 'Julia here';
  }

  function copyCommand() {
    const text = $('command').textContent;
    const done = (ok) => {
      $('copy-state').textContent = ok ? 'copied' : 'select the command and copy it';
    };
    // Where the clipboard API is missing (a page not on the loopback) or
    // refused: the command selected and copied the old way.
    const fallback = () => {
      const range = document.createRange();
      range.selectNodeContents($('command'));
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      let ok = false;
      try {
        ok = document.execCommand('copy');
      } catch (e) {
        ok = false;
      }
      done(ok);
    };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(() => done(true), fallback);
    } else {
      fallback();
    }
  }

  function start(received) {
    limits = received;
    fillSelect(controls.colormap, limits.colormaps, DEFAULT_COLORMAP);
    fillSelect(controls.values, limits.values, limits.default_values);
    fillSelect(controls.mapKind, [...new Set(limits.maps.map((m) => m.split('=')[0]))],
      DEFAULT_MAP);
    controls.iterations.max = String(limits.max_iterations);

    map = L.map('map', {
      crs: L.CRS.Simple,
      minZoom: limits.min_zoom,
      maxZoom: limits.max_zoom,
      zoomSnap: 1,
      zoomDelta: 1,
      // One notch of a wheel (100 pixels in Chromium and Firefox) is one zoom.
      wheelPxPerZoomLevel: 120,
      attributionControl: false,
    });
    const view = applyFields(parseFragment(location.hash));
    layer = new PlaneLayer(tileUrl(picture()), {
      tileSize: limits.tile_size, minZoom: limits.min_zoom, maxZoom: limits.max_zoom,
    });
    layer.on('loading', () => { document.documentElement.dataset.tiles = 'loading'; });
    layer.on('load', () => { document.documentElement.dataset.tiles = 'loaded'; });
    layer.on('tileerror', () => {
      showNotice('A tile could not be drawn: the server refused it or did not answer.');
    });
    layer.addTo(map);
    setView(view ?? (controls.julia.checked ? defaultJulia() : defaultMandelbrot()));

    map.on('moveend zoomend resize', update);
    map.on('click', (e) => {
      if (!picking) return;
      setPicking(false);
      startJulia(pointAt(e.containerPoint));
    });
    map.on('contextmenu', (e) => {
      const c = pointAt(e.containerPoint);
      const button = L.DomUtil.create('button', 'julia-popup');
      button.type = 'button';
      button.textContent = 'Julia here';
      const popup = L.popup().setLatLng(e.latlng).setContent(button).openOn(map);
      L.DomEvent.on(button, 'click', () => {
        map.closePopup(popup);
        startJulia(c);
      });
    });
    controls.juliaHere.addEventListener('click', () => setPicking(!picking));
    controls.mandelbrot.addEventListener('change', () => {
      setView(mandelbrotView ?? defaultMandelbrot());
      mandelbrotView = null;
      update();
    });
    controls.julia.addEventListener('change', () => {
      mandelbrotView = centre(pixelView());
      setView(defaultJulia());
      update();
    });
    for (const input of [controls.juliaRe, controls.juliaIm, controls.iterations,
      controls.radius, controls.cyclePeriod, controls.colormap, controls.values,
      controls.mapKind, controls.renderScale]) {
      input.addEventListener('change', update);
    }
    $('controls').addEventListener('submit', (e) => e.preventDefault());
    $('copy').addEventListener('click', copyCommand);
    window.addEventListener('hashchange', () => {
      const named = applyFields(parseFragment(location.hash));
      if (named) setView(named);
      update();
    });
    update();
  }

  fetch('/api/limits')
    .then((response) => {
      if (!response.ok) throw new Error(`the server answered ${response.status}`);
      return response.json();
    })
    .then(start)
    .catch((error) => showNotice(`The explorer could not start: ${error.message}.`));
})();

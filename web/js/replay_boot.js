// The loader of a replay file (zy-sim --replay-html), a classic script inlined
// in it: the page's modules and the run come inside the file as gzip in base64,
// which the browser's own DecompressionStream unpacks. A page opened from disk
// can import no file beside it, so each module becomes a blob: URL, its imports
// pointed at the blob: URLs of the modules they name (relative ones by their
// path, bare ones through the page's own import map). Nothing is fetched.
'use strict';
(() => {
  // Static imports and re-exports at the start of a line, and dynamic imports
  // of a relative path: what the page's modules and three.js use.
  const IMPORT = /(^[ \t]*(?:import|export)\b[^;'"`]*?\bfrom\s*|^[ \t]*import\s*|\bimport\(\s*)(['"])([^'"\n]+)\2/gm;

  async function gunzip(id) {
    const text = atob(document.getElementById(id).textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).text();
  }

  // A module's path ("js/dom.js") from what `from` imports: a path beside it,
  // or a bare name the import map gives a path to; null for anything else.
  function resolve(specifier, from, imports) {
    let path = specifier;
    if (!/^\.{1,2}\//.test(specifier)) {
      const key = Object.keys(imports)
        .filter((k) => k === specifier || (k.endsWith('/') && specifier.startsWith(k)))
        .sort((a, b) => b.length - a.length)[0];
      if (key === undefined) return null;
      path = imports[key] + specifier.slice(key.length);
      from = '';
    }
    // Path arithmetic only: this URL is never fetched.
    return new URL(path, `https://replay.invalid/${from}`).pathname.slice(1);
  }

  function linker(sources, imports) {
    const urls = new Map();
    const linking = new Set();
    const link = (path) => {
      if (urls.has(path)) return urls.get(path);
      if (!(path in sources)) throw new Error(`the replay file carries no module ${path}`);
      if (linking.has(path)) throw new Error(`modules import each other in a circle at ${path}`);
      linking.add(path);
      const text = sources[path].replace(IMPORT, (match, head, quote, specifier) => {
        const target = resolve(specifier, path, imports);
        return target === null ? match : `${head}${quote}${link(target)}${quote}`;
      });
      linking.delete(path);
      const url = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
      urls.set(path, url);
      return url;
    };
    return link;
  }

  async function start() {
    const modules = document.getElementById('zy-modules');
    const sources = JSON.parse(await gunzip('zy-modules'));
    const map = document.querySelector('script[type="importmap"]');
    const imports = map ? JSON.parse(map.textContent).imports : {};
    window.zyReplayRun = await gunzip('zy-run');
    await import(linker(sources, imports)(modules.dataset.entry));
  }

  start().catch((error) => {
    const status = document.getElementById('status');
    if (status) {
      status.textContent = `the replay cannot start: ${error.message}`;
      status.classList.add('bad');
    }
    window.zyReplayError = String(error?.stack ?? error);
  });
})();

// Offline worker: network first, so a running server always wins; the static files it fetched stay in
// the cache so the interface still opens when the server cannot be reached. API answers are never kept.
// The page registers this worker with its version (sw.js?v=…), so each release gets a cache of its own.
const CACHE = `corvanel-v${new URL(self.location.href).searchParams.get('v') || '0'}`;

self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k.startsWith('corvanel-') && k !== CACHE).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

function cacheable(url) {
  return (
    url.origin === self.location.origin &&
    !url.pathname.startsWith('/api/') &&
    url.pathname !== '/launch' &&
    url.pathname !== '/version.json'
  );
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (!cacheable(url)) return;
  // Every address of the application is the same page: keep it under one key.
  const key = request.mode === 'navigate' ? new Request(self.registration.scope) : request;

  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok && response.type === 'basic') {
          const copy = response.clone();
          event.waitUntil(caches.open(CACHE).then((cache) => cache.put(key, copy)));
        }
        return response;
      })
      .catch(() => caches.match(key).then((cached) => cached || Response.error())),
  );
});

#!/usr/bin/env bash
# Brings a Debian 12 machine to a state where corvanel builds, runs and is tested.
# Idempotent: packages already present are not fetched again; npm ci runs only when the lock file changed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config sqlite3
  nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libicu-dev libssl-dev zlib1g-dev libxml2-dev libqpdf-dev
  libcli11-dev libpcre2-dev libsodium-dev libarchive-dev libmimalloc-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xdotool minisign
  ofx
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # node and npm may come from elsewhere than Debian; accept them when on PATH
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] paquets Debian : ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front-end tools need Node.js 20 or later (Debian 12's own nodejs is 18).
node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
if [ "$node_major" -lt 20 ]; then
  echo "[install] Node.js 20 ou plus récent est nécessaire (trouvé : $(node -v 2>/dev/null || echo aucun))." >&2
  exit 1
fi

# Front end and browser tests: one lock file each; reinstall only when it changed.
npm_ci() {
  local dir="$1"
  local stamp="$dir/node_modules/.corvanel-lock.sha256"
  local sum
  sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
    return 0
  fi
  echo "[install] npm ci dans ${dir#"$here"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" > "$stamp"
}
npm_ci "$here/ui"
npm_ci "$here/e2e"
echo "[install] prêt"

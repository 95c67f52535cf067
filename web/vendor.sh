#!/usr/bin/env sh
# Copies the three.js modules the page imports into web/vendor/, from the npm
# package pinned in package-lock.json: the page loads nothing from elsewhere.
# Once: vendor/ keeps the lock file it was filled from, and a later call with
# the same lock finds it in place (a copy of the tree with its vendor/ builds
# without reaching the npm registry).
# Usage: web/vendor.sh [NPM_DIR]   (where the package is installed; default web/.npm)
set -eu
web=$(cd "$(dirname "$0")" && pwd)
npm_dir=${1:-$web/.npm}
stamp=$web/vendor/.package-lock.json
if [ -f "$web/vendor/three.module.js" ] && cmp -s "$stamp" "$web/package-lock.json"; then
  touch "$web/vendor/three.module.js" # up to date for the build, which asked
  exit 0
fi
"$web/../scripts/npm-install.sh" "$web" "$npm_dir"
three=$npm_dir/node_modules/three
mkdir -p "$web/vendor/addons/controls"
cp "$three/build/three.module.js" "$three/build/three.core.js" "$web/vendor/"
cp "$three/examples/jsm/controls/OrbitControls.js" "$web/vendor/addons/controls/"
cp "$three/LICENSE" "$web/vendor/three.LICENSE"
cp "$web/package-lock.json" "$stamp"

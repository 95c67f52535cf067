#!/usr/bin/env sh
# Copies the three.js modules the page imports into web/vendor/, from the npm
# package pinned in package-lock.json: the page loads nothing from elsewhere.
# Usage: web/vendor.sh [NPM_DIR]   (where npm ci runs; default web/.npm)
set -eu
web=$(cd "$(dirname "$0")" && pwd)
npm_dir=${1:-$web/.npm}
mkdir -p "$npm_dir" "$web/vendor/addons/controls"
cp "$web/package.json" "$web/package-lock.json" "$npm_dir/"
(cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
three=$npm_dir/node_modules/three
cp "$three/build/three.module.js" "$three/build/three.core.js" "$web/vendor/"
cp "$three/examples/jsm/controls/OrbitControls.js" "$web/vendor/addons/controls/"
cp "$three/LICENSE" "$web/vendor/three.LICENSE"

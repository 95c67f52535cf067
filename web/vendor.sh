#!/usr/bin/env sh
# Copies the three.js modules the page imports into web/vendor/, from the npm
# package pinned in package-lock.json: the page loads nothing from elsewhere.
# Usage: web/vendor.sh [NPM_DIR]   (where the package is installed; default web/.npm)
set -eu
web=$(cd "$(dirname "$0")" && pwd)
npm_dir=${1:-$web/.npm}
"$web/../scripts/npm-install.sh" "$web" "$npm_dir"
three=$npm_dir/node_modules/three
mkdir -p "$web/vendor/addons/controls"
cp "$three/build/three.module.js" "$three/build/three.core.js" "$web/vendor/"
cp "$three/examples/jsm/controls/OrbitControls.js" "$web/vendor/addons/controls/"
cp "$three/LICENSE" "$web/vendor/three.LICENSE"

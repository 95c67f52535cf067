#!/usr/bin/env bash
# The formatters and the linters over the project's C++ (.clang-format and
# .clang-tidy at the top, refined per folder) and the browser page's JavaScript
# (Prettier and ESLint, pinned in scripts/js-style/ and installed there by
# scripts/npm-install.sh): fails on a file that is not formatted or on any
# finding. The C++ linter reads the host build's compile_commands.json, so the
# host preset must have been configured.
#
#   scripts/check-style.sh [--fix]    # --fix: format the files in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files 'web/js/*.js')
js_style=scripts/js-style
scripts/npm-install.sh "$js_style" >/dev/null
prettier=("$js_style/node_modules/.bin/prettier" --config "$js_style/.prettierrc.json" --log-level warn)
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${sources[@]}"
  "${prettier[@]}" --write "${scripts[@]}"
  exit 0
fi

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"
echo "prettier: ${#scripts[@]} files"
"${prettier[@]}" --check "${scripts[@]}"
echo "eslint: ${#scripts[@]} files"
"$js_style/node_modules/.bin/eslint" --config "$js_style/eslint.config.js" --max-warnings 0 "${scripts[@]}"

# The firmware and the chip's platform layer build for the chip, with their
# own flags; everything the host build compiles is linted.
[ -f build/host/compile_commands.json ] || { echo "check-style: configure the host preset first" >&2; exit 2; }
mapfile -t linted < <(printf '%s\n' "${sources[@]}" | grep -E '^(sim|io|app|tests|bench)/.*\.cpp$')
echo "clang-tidy: ${#linted[@]} files"
# Each finding is an error (WarningsAsErrors), so clang-tidy's status says it all.
# Its count of the compiler's own warnings in system headers is noise.
if ! printf '%s\n' "${linted[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p build/host --quiet 2>&1 |
  { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }; then
  echo "check-style: clang-tidy has findings (above)" >&2
  exit 1
fi
echo "check-style: clean"

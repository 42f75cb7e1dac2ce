#!/usr/bin/env bash
# Checks a program's bash completion against its --help: completing "-"
# offers exactly the options that --help lists, and each option that takes a
# file name completes file names.
#   check_completion.sh PROGRAM COMPLETION_FILE
set -euo pipefail
program=$1
name=$(basename "$program")
source "$2"
function=$(complete -p "$name" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
[ -n "$function" ] || { echo "$2 registers no function for $name"; exit 1; }

# COMPREPLY for the command line "$name WORD..." with the last word being
# completed, one word a line, sorted.
complete_line() {
  COMP_WORDS=("$name" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

help=$("$program" --help)
want=$(grep -oE '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z-]*' |
  sort -u)
got=$(complete_line -)
if [ "$got" != "$want" ]; then
  echo "completing '-' offers:"; echo "$got"; echo "--help lists:"; echo "$want"
  exit 1
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch picture.png picture.dat
for option in --output --coord -o; do
  grep -qE -- "(^|[ ,])$option " <<<"$help" || continue
  got=$(complete_line "$option" pic)
  [ "$got" = $'picture.dat\npicture.png' ] || { echo "$option pic completes '$got'"; exit 1; }
done
if grep -q -- '--colormap' <<<"$help"; then
  maps=$(grep -oE 'viridis(, [a-z]+)+' <<<"$help" | head -1 | sed 's/, /\n/g' | sort)
  got=$(complete_line --colormap '')
  [ "$got" = "$maps" ] || { echo "--colormap completes '$got', not '$maps'"; exit 1; }
fi
echo "completion of $name agrees with --help"

#!/usr/bin/env bash
# The bash completion of zarvo offers every command the tool lists, and each
# command's options.
set -euo pipefail
zarvo=$1
completion=$2
source "$completion"
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _zarvo
  echo "${COMPREPLY[*]}"
}
fail() { echo "completion_test: $*" >&2; exit 1; }
for command in $("$zarvo" --help | awk '/^commands:/ { on = 1; next } on && NF { print $1 }' | grep -v "^'"); do
  [[ " $(complete_words zarvo '') " == *" $command "* ]] || fail "command '$command' is not offered"
done
[ "$(complete_words zarvo li)" = list ] || fail "'li' does not complete to list"
[ "$(complete_words zarvo import --r)" = "--replace --root" ] || fail "import options: $(complete_words zarvo import --r)"
[ "$(complete_words zarvo list --root H)" = "HKCU HKLM" ] || fail "roots"
[ "$(complete_words zarvo show --re)" = "--reveal" ] || fail "show options"
[ "$(complete_words zarvo watch --)" = "--root --key --help" ] || fail "watch options: $(complete_words zarvo watch --)"
echo ok

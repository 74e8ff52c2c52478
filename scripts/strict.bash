# Sourced by every script: stop at the first command that fails, and say in one line on stderr
# which one it was, where, and with what status, where a plain `set -e` would end in silence.
set -Eeuo pipefail

zv_step_failed() {
  local status=$1 line=$2 file=$3 where text
  # With -E the trap also runs in subshells and command substitutions; the outermost shell
  # names the step once, as the command of its own that failed.
  ((BASH_SUBSHELL == 0)) || return 0
  trap - ERR
  where="line $line"
  [[ $file -ef $0 ]] || where+=" of $file"
  text=$(sed -n "${line}{s/^[[:space:]]*//;p;q}" "$file" 2>/dev/null) || text=
  echo "$0: $where failed with status $status: ${text:-$BASH_COMMAND}" >&2
}
trap 'zv_step_failed "$?" "$LINENO" "${BASH_SOURCE[0]}"' ERR

#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has its own unlocked
# GNOME Keyring (the Secret Service), so that the account's tokens can be
# stored without touching the user's own keyring.
#
# Usage: scripts/with-keyring.sh <command> [args...]
#
# The keyring's files go to a fresh temporary XDG_DATA_HOME, removed when the
# command ends; HOME is left as the caller set it. The command's exit status
# is the script's.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
keyring_dir="$(mktemp -d)"
trap 'rm -rf "$keyring_dir"' EXIT
export XDG_DATA_HOME="$keyring_dir/data"
mkdir -p "$XDG_DATA_HOME"
exec_in_session='
  printf "zolvar-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
'
dbus-run-session -- sh -c "$exec_in_session" sh "$@"

#!/usr/bin/env bash
# The stored session against a real Secret Service: GNOME Keyring in a D-Bus
# session of its own, unlocked (scripts/with-keyring.sh), with HOME and the
# keyring's XDG_DATA_HOME in temporary folders; then the same sign-in with no
# session bus at all.
# Usage: tests/keyring/run.sh <test_keyring binary>
set -euo pipefail
bin="$(realpath "${1:?usage: $0 <test_keyring binary>}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/none" "$work/runtime"
chmod 700 "$work/runtime"

# Sign in, then a new process (the restart) reads the session and signs out.
HOME="$work/home" "$(dirname "$0")/../../scripts/with-keyring.sh" sh -c '
  ZOLVAR_KEYRING_TEST=sign-in "$1" --gtest_filter="RealKeyring.SignIn*" &&
  ZOLVAR_KEYRING_TEST=restart "$1" --gtest_filter="RealKeyring.ARestart*"
' sh "$bin"

# No bus to reach: not through the environment, not autolaunched.
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
  HOME="$work/none" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  ZOLVAR_KEYRING_TEST=none "$bin" --gtest_filter="RealKeyring.WithoutASecretService*"

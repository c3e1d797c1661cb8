#!/usr/bin/env bash
# Runtime operations that overlap, as a user's script meets them: the
# application runs headless on a data folder of its own, with the fake
# llama-server standing in for the real one and loading for as long as the
# real one does on a small model (FAKE_LLAMA_READY_AFTER_MS, 1 s by default).
#
# 1. Starts sent together through the local API at 1.5, 2.2 and 2.7 s after
#    the launch, while the launch-time auto-start (due at 2 s) starts too:
#    how many answered running with the pid that the status then names,
#    and how many servers ran.
# 2. A stop sent 0.2 to 0.8 s into a start, five rounds: what the start
#    answered, and the record and the servers afterwards.
#
# Usage: bench/runtime_overlap.sh [build-dir] [starts-at-once] [load-ms]
# (BENCH_NO_BUILD=1: use the build folder as it is.)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
together="${2:-3}"
load_ms="${3:-1000}"
[ -n "${BENCH_NO_BUILD:-}" ] || cmake --build "$build" --target zolvar fake_llama_server >/dev/null
app="$(pwd)/$build/src/shell/zolvar"
fake="$(pwd)/$build/tests/fakes/fake_llama_server"

work="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }
# Servers of this run: fake llama-servers on `port`.
servers() { pgrep -f -- "fake_llama_server .*--port $1( |$)" | wc -l; }

launcher="$work/llama-server"
printf '#!/bin/sh\nFAKE_LLAMA_READY_AFTER_MS=%s exec %q "$@"\n' "$load_ms" "$fake" >"$launcher"
chmod 700 "$launcher"

# Starts the application on a new data folder; sets api, port and t0.
launch() {
  local home="$work/home-$1"
  mkdir -p "$home/.zolvar/models"
  printf 'GGUF' >"$home/.zolvar/models/tiny-chat.gguf"
  api="$(free_port)"
  port="$(free_port)"
  cat >"$home/.zolvar/config.json" <<EOF
{"runtime": {"host": "127.0.0.1", "port": $port, "binaryPath": "$launcher"},
 "manager": {"autoStartRuntime": $2, "apiPort": $api}}
EOF
  t0="$(now)"
  HOME="$home" "$app" --headless >"$work/app-$1.log" 2>&1 &
  app_pid=$!
}

quit() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

sleep_until() {  # seconds after t0
  local left
  left="$(awk -v t0="$t0" -v at="$1" -v now="$(now)" 'BEGIN { d = t0 + at - now; print (d > 0 ? d : 0) }')"
  sleep "$left"
}

post() { curl -s -m 60 -X POST "http://127.0.0.1:$api$1"; }
runtime_status() { curl -s -m 10 "http://127.0.0.1:$api/v1/status"; }

echo "== $together starts sent together at a time after the launch (the auto-start is due at 2 s)"
for at in 1.5 2.2 2.7; do
  for round in 1 2 3; do
    launch "at-$at-$round" true
    sleep_until "$at"
    starts=()
    for i in $(seq "$together"); do
      post /v1/runtime/start >"$work/answer-$i" &
      starts+=($!)
    done
    wait "${starts[@]}"
    status="$(runtime_status)"
    pid="$(echo "$status" | python3 -c 'import json,sys; print(json.load(sys.stdin)["runtime"]["pid"])')"
    running=0
    for i in $(seq "$together"); do
      grep -q "\"pid\":$pid,.*\"status\":\"running\"" "$work/answer-$i" && running=$((running + 1))
    done
    echo "at $at s, round $round: $running of $together answered running with pid $pid; servers: $(servers "$port");" \
      "first answer: $(cat "$work/answer-1")"
    quit
    echo "  the auto-start's log: $(grep -oE "llama-server started successfully.*|llama-server failed to become ready.*|The auto-start of llama-server was ended.*|Failed to auto-start.*" "$work/app-at-$at-$round.log" | tr '\n' ' ')"
  done
done

echo "== a stop sent into a start's loading ($load_ms ms)"
launch stop false
until runtime_status >/dev/null 2>&1; do sleep 0.1; done
for delay in 0.2 0.35 0.5 0.65 0.8; do
  post /v1/runtime/start >"$work/start-answer" &
  starter=$!
  sleep "$delay"
  stop="$(post /v1/runtime/stop)"
  wait "$starter"
  sleep 0.2
  echo "stop at $delay s: start answered $(cat "$work/start-answer"); stop answered $stop;" \
    "record: $(runtime_status | python3 -c 'import json,sys; r=json.load(sys.stdin)["runtime"]; print(r["status"], "pid", r["pid"])');" \
    "servers: $(servers "$port")"
done
quit

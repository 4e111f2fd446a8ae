#!/usr/bin/env bash
# scripts/run.sh against a taken and a free port. The script runs from a copy
# of the scripts folder whose install and build steps do nothing; its build
# folder holds the real simulated supply and, as Pelmora, a stand-in that
# notes it was started and which supply answers on the port it was given.
#
#   run_script.sh <scripts/run.sh> <pelmora-sim>
set -uo pipefail
RUN_SH=$1
SIM=$2

WORK=$(mktemp -d)
OCCUPANT_PID=""
cleanup() {
  if [ -n "$OCCUPANT_PID" ]; then kill "$OCCUPANT_PID" 2>/dev/null; wait "$OCCUPANT_PID" 2>/dev/null; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/tree/scripts" "$WORK/build/tools"
cp "$RUN_SH" "$WORK/tree/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' > "$WORK/tree/scripts/install-deps.sh"
printf '#!/usr/bin/env bash\nexit 0\n' > "$WORK/tree/scripts/build.sh"
chmod +x "$WORK/tree/scripts/"*.sh
ln -s "$(readlink -f "$SIM")" "$WORK/build/tools/pelmora-sim"
# The stand-in Pelmora: asks the supply on the configured port for its model.
cat > "$WORK/build/Pelmora" <<'APP'
#!/usr/bin/env bash
port=$(sed -n 's/^port=//p' "$XDG_CONFIG_HOME/Norvato/Pelmora.conf")
exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 3
printf 'VER\r' >&4
IFS= read -r -t 30 -d $'\r' reply <&4
echo "$reply" > "$STARTED_MARK"
APP
chmod +x "$WORK/build/Pelmora"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A port nobody holds, found by letting the simulated supply try: it either
# listens or ends (the port is taken). The 30 s only catch a hang.
start_occupant() {
  local deadline=$((SECONDS + 30))
  for port in $(shuf -i 20000-60000 -n 40); do
    "$SIM" --address 127.0.0.1 --port "$port" --model TELU >"$WORK/occupant.out" 2>&1 &
    OCCUPANT_PID=$!
    while kill -0 "$OCCUPANT_PID" 2>/dev/null; do
      if grep -q "listening on 127.0.0.1:$port" "$WORK/occupant.out"; then
        OCCUPIED=$port
        return 0
      fi
      [ "$SECONDS" -lt "$deadline" ] || return 1
      sleep 0.05
    done
    wait "$OCCUPANT_PID" 2>/dev/null
    OCCUPANT_PID=""
  done
  return 1
}

run_script() { # <port> <model>: runs run.sh, output in $WORK/run.out / run.err
  rm -f "$WORK/started"
  STARTED_MARK="$WORK/started" PELMORA_SIM_PORT=$1 PELMORA_SIM_MODEL=$2 BUILD_DIR="$WORK/build" \
    timeout 60 bash "$WORK/tree/scripts/run.sh" >"$WORK/run.out" 2>"$WORK/run.err"
}

start_occupant || fail "no free port for the occupying supply"

# Case 1: the port is held by another program (here another simulated supply,
# of another model). The run stops with the supply's message, a non-zero
# status, and Pelmora is never started.
run_script "$OCCUPIED" KORV-MX
status=$?
[ "$status" -ne 0 ] || fail "run.sh succeeded on a taken port"
[ "$status" -ne 124 ] || fail "run.sh hung on a taken port"
grep -q "Cannot listen on 127.0.0.1:$OCCUPIED" "$WORK/run.err" || fail "no 'Cannot listen' message: $(cat "$WORK/run.err")"
grep -q "did not start (is port $OCCUPIED in use?" "$WORK/run.err" || fail "no explanation: $(cat "$WORK/run.err")"
[ ! -e "$WORK/started" ] || fail "Pelmora was started against the other program on the port"

# Case 2: a free port. Pelmora starts after the run's own supply listens and
# finds the model asked for; when it ends, the supply is stopped.
kill "$OCCUPANT_PID"; wait "$OCCUPANT_PID" 2>/dev/null; OCCUPANT_PID=""
run_script "$OCCUPIED" KORV-MX-Q
status=$?
[ "$status" -eq 0 ] || fail "run.sh on a free port ended with $status: $(cat "$WORK/run.err")"
[ -e "$WORK/started" ] || fail "Pelmora was not started"
grep -q "KORV-MX-Q" "$WORK/started" || fail "Pelmora found '$(cat "$WORK/started")' on the port"
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ]; do
  (exec 5<>"/dev/tcp/127.0.0.1/$OCCUPIED") 2>/dev/null || break
  sleep 0.05
done
(exec 5<>"/dev/tcp/127.0.0.1/$OCCUPIED") 2>/dev/null && fail "the run's supply outlived it"
echo "PASS"

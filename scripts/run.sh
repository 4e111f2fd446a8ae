#!/usr/bin/env bash
# Installs what is missing, builds the program and the simulated supply
# (nothing else), then starts a simulated supply on 127.0.0.1 and Pelmora
# pointed at it, so Connect works without hardware.
#
# Pelmora runs with a settings folder of this script's own (under the build
# folder) that holds the simulated supply's address; the operator's own
# settings are neither read nor changed. Extra arguments go to Pelmora
# (for instance -loglevel=debug). PELMORA_SIM_PORT picks another port;
# PELMORA_SIM_MODEL (KORV-MX, the default, KORV-MX-Q, KORV-MX-3T4 or TELU) the
# model the supply is; PELMORA_SIM_PRIVILEGE (USER, ADMIN or SUPERADMIN) the
# privilege level it starts at; PELMORA_SIM_FAULTS the fault bits it reports
# from the start (for instance "temperature,interlock2", see pelmora-sim --help), so
# the Fault button and the fault window show red. CMAKE_BUILD_PARALLEL_LEVEL
# limits the build's jobs. The simulated supply keeps nothing between runs:
# each run starts it fresh, as a calibrated unit of its model.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh Pelmora pelmora-sim

BUILD_DIR=${BUILD_DIR:-build}
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;;
esac
PORT=${PELMORA_SIM_PORT:-10001}
MODEL=${PELMORA_SIM_MODEL:-KORV-MX}
PRIVILEGE=${PELMORA_SIM_PRIVILEGE:-USER}
FAULTS=${PELMORA_SIM_FAULTS:-}
SIM="$BUILD_DIR/tools/pelmora-sim"
APP="$BUILD_DIR/Pelmora"

# The run's own settings scope: QSettings looks under XDG_CONFIG_HOME.
RUN_CONFIG="$BUILD_DIR/run-settings"
mkdir -p "$RUN_CONFIG/Norvato"
cat > "$RUN_CONFIG/Norvato/Pelmora.conf" <<CONF
[General]
ip_address=127.0.0.1
port=$PORT
CONF

# Pelmora starts only once this run's own simulated supply says it listens:
# something else on the port (another run, any program) would answer a probe
# of the port just as well, and Pelmora would attach to it. The supply's first
# line comes through a pipe of this run; when it ends without that line (the
# port is taken, an option is wrong) the run stops here.
SIM_OUT="$(mktemp -d)"
mkfifo "$SIM_OUT/out"
"$SIM" --address 127.0.0.1 --port "$PORT" --model "$MODEL" --privilege "$PRIVILEGE" --faults "$FAULTS" \
  >"$SIM_OUT/out" &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true; rm -rf "$SIM_OUT"' EXIT
exec 3<"$SIM_OUT/out"
rm -rf "$SIM_OUT"
first=""
IFS= read -r -t 30 first <&3 || true
case "$first" in
  *"listening on 127.0.0.1:$PORT"*)
    echo "$first"
    # The rest of what the supply prints goes on to this run's output.
    cat <&3 &
    exec 3<&- ;;
  *)
    if [ -n "$first" ]; then echo "$first" >&2; fi
    echo "The simulated supply did not start (is port $PORT in use? set PELMORA_SIM_PORT;" \
         "PELMORA_SIM_MODEL must be KORV-MX, KORV-MX-Q, KORV-MX-3T4 or TELU;" \
         "PELMORA_SIM_PRIVILEGE must be USER, ADMIN or SUPERADMIN; PELMORA_SIM_FAULTS names" \
         "fault bits as pelmora-sim --help lists them). Pelmora was not started." >&2
    exit 1 ;;
esac

# Qt warns on standard error when the session has no runtime folder (a bare
# container or a remote shell); such a run gets a private one of its own.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$BUILD_DIR/run-runtime"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi

echo "Simulated supply on 127.0.0.1:$PORT; press Connect in Pelmora."
# Pelmora and the simulated supply end together, also when this script is
# stopped by a signal (an unseen offscreen run has no window to close).
XDG_CONFIG_HOME="$RUN_CONFIG" "$APP" "$@" &
APP_PID=$!
trap 'kill "$APP_PID" "$SIM_PID" 2>/dev/null || true' EXIT INT TERM
wait "$APP_PID"

#!/usr/bin/env bash
# The run command: installs what the project needs, builds it, creates a private appliance root
# under the checkout with a demo account, starts the web-API host with the modules on 127.0.0.1
# and prints how to log in and call it. While it runs, the log lines of the host and its workers
# are shown as they come (from the log file under the root, see below). Stop it with Ctrl-C.
#
#   scripts/run.sh                 port 5080, root run/root
#   PORT=0 ROOT_DIR=/tmp/r scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
CHECKOUT=$PWD
PORT=${PORT:-5080}
ROOT_DIR=${ROOT_DIR:-$CHECKOUT/run/root}
WORKERS=${WORKERS:-4}
DEMO_USER=${DEMO_USER:-demo}
DEMO_PASSWORD=${DEMO_PASSWORD:-demo-password}
DEMO_UID=${DEMO_UID:-1026}

bash scripts/setup.sh
mkdir -p build
if [ ! -f build/plain/build.ninja ]; then
  cmake -G Ninja -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/plain.configure.log
fi
ninja -C build/plain zolt-webapi-host zoltuser zoltdrive_cli zolt-drive-indexer snapshot_module \
  sheet_module >/dev/null

BIN=build/plain
mkdir -p "$ROOT_DIR/tmp"
chmod 1777 "$ROOT_DIR/tmp"  # the appliance's /tmp: lock and temporary files
# The package's interface strings (the "enu" file at least).
install -d -m 0755 "$ROOT_DIR/var/packages/Tabvale/target/ui/texts"
cp -R ui/texts/. "$ROOT_DIR/var/packages/Tabvale/target/ui/texts/"
# The collaboration server's queue files: root's alone.
install -d -m 0700 "$ROOT_DIR/var/packages/Tabvale/target/queue"
export ZOLT_ROOT=$ROOT_DIR
if ! "$BIN/platform/account/zoltuser" --root "$ROOT_DIR" list | grep -q "\"$DEMO_USER\""; then
  "$BIN/platform/account/zoltuser" --root "$ROOT_DIR" add "$DEMO_USER" --uid "$DEMO_UID" \
    --password "$DEMO_PASSWORD"
fi

# The package account "SpreadSheet" (uid = gid): the search store's file and directory belong to
# it and its statements run as it. It takes the machine's own "SpreadSheet" uid when there is one
# (the identity switch asks the machine first), else SPREADSHEET_UID. Nobody logs in as it.
SPREADSHEET_UID=${SPREADSHEET_UID:-$(id -u SpreadSheet 2>/dev/null || echo 1030)}
ACCOUNTS=$("$BIN/platform/account/zoltuser" --root "$ROOT_DIR" list)
if ! grep -q '"name":"SpreadSheet","uid"' <<<"$ACCOUNTS"; then
  if ! grep -q '"gid":[0-9]*,"name":"SpreadSheet"' <<<"$ACCOUNTS"; then
    "$BIN/platform/account/zoltuser" --root "$ROOT_DIR" group-add SpreadSheet --gid "$SPREADSHEET_UID"
  fi
  "$BIN/platform/account/zoltuser" --root "$ROOT_DIR" add SpreadSheet --uid "$SPREADSHEET_UID" \
    --password "$(openssl rand -hex 24)" --group SpreadSheet
fi
# The account reaches the store below the root and writes SQLite's temporary files in its /tmp.
chmod 0755 "$ROOT_DIR"
if ! setpriv --reuid="$SPREADSHEET_UID" --regid="$SPREADSHEET_UID" --clear-groups \
  test -w "$ROOT_DIR/tmp" 2>/dev/null; then
  echo "warning: uid $SPREADSHEET_UID cannot reach $ROOT_DIR/tmp (a folder above it is closed to" \
    "others); the search store needs ROOT_DIR somewhere it can reach" >&2
fi

# The catalogue: the root's own PostgreSQL cluster (ROOT_DIR/var/packages/Tabvale/pgsql), with the
# database "tabvale", started before the host and stopped when the host stops.
HOST=
INDEXER=
TAIL=
stop() {
  for pid in $HOST $INDEXER; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "$TAIL" ]; then
    sleep 0.3  # lets the follower show the host's last lines
    kill "$TAIL" 2>/dev/null || true
  fi
  bash scripts/pgcluster.sh stop --root "$ROOT_DIR" >/dev/null 2>&1 || true
}
trap stop EXIT INT TERM
bash scripts/pgcluster.sh start --root "$ROOT_DIR" >/dev/null

# The catalogue's indexer plug-in: libzoltsheet converts every change of the namespace "Tabvale"
# into the catalogue (var/packages/ZoltDrive/etc/indexers.conf, root's alone). When the entry is
# new or names another library, the root may already hold objects: a reindex marker asks the
# indexer for a full rebuild.
INDEXER_CONF=$ROOT_DIR/var/packages/ZoltDrive/etc/indexers.conf
INDEXER_ENTRY=$(printf '{"Tabvale": {"library": "%s", "reindex_marker": "/var/packages/Tabvale/etc/reindex"}}' \
  "$(realpath "$BIN/src/libzoltsheet.so")")
if [ "$(cat "$INDEXER_CONF" 2>/dev/null)" != "$INDEXER_ENTRY" ]; then
  mkdir -p "$(dirname "$INDEXER_CONF")" "$ROOT_DIR/var/packages/Tabvale/etc"
  (umask 077 && printf '%s\n' "$INDEXER_ENTRY" >"$INDEXER_CONF.new")
  mv -f "$INDEXER_CONF.new" "$INDEXER_CONF"
  : >"$ROOT_DIR/var/packages/Tabvale/etc/reindex"
fi

# A demo spreadsheet owned by the demo user: one sheet "Sheet1" (sh_1).
DRIVE="$BIN/platform/drive/zoltdrive --root $ROOT_DIR"
DEMO_DOC=${DEMO_DOC:-demo-budget}
if ! $DRIVE show --ns Tabvale --id "$DEMO_DOC" --no-text >/dev/null 2>&1; then
  DOC_TEXT=$(mktemp)
  cat >"$DOC_TEXT" <<'JSON'
{"index": {"maxIndex": 1, "order": ["sh_1"], "editors": [], "schemaVersion": 1,
           "sheets": {"sh_1": {"deleted": false, "title": "Sheet1"}}},
 "sh_1": {"rowCount": 100, "colCount": 30, "cells": {}},
 "title": "Demo budget"}
JSON
  $DRIVE create --ns Tabvale --id "$DEMO_DOC" --owner "$DEMO_UID" --category sheet \
    --text "$DOC_TEXT" >/dev/null
  rm -f "$DOC_TEXT"
fi

# Log lines go to the system log when one listens on /dev/log, else to this file under the root.
LOG_FILE=$ROOT_DIR/var/log/zolt/zoltsheet.log
LOG_START=$(stat -c %s "$LOG_FILE" 2>/dev/null || echo 0)
echo "Log file: $LOG_FILE"
if [ -S /dev/log ]; then
  echo "(a system log socket exists at /dev/log: while it listens, log lines go there instead)"
fi

# The Drive store's indexer, beside the host (it hands the store's changes to the namespaces'
# indexer plug-ins named in var/packages/ZoltDrive/etc/indexers.conf; it idles without one).
"$BIN/platform/drive/zolt-drive-indexer" --root "$ROOT_DIR" >"$ROOT_DIR/indexer.log" 2>&1 &
INDEXER=$!

LOG=$ROOT_DIR/host.log
"$BIN/platform/host/zolt-webapi-host" --root "$ROOT_DIR" --port "$PORT" --workers "$WORKERS" \
  --module "$BIN/modules/ZOLT.Tabvale.Snapshot.so" --module "$BIN/modules/ZOLT.Tabvale.Sheet.so" \
  >"$LOG" 2>&1 &
HOST=$!

for _ in $(seq 1 100); do
  grep -q '^listening ' "$LOG" 2>/dev/null && break
  kill -0 "$HOST" 2>/dev/null || { cat "$LOG"; exit 1; }
  sleep 0.1
done
PORT=$(sed -n 's/^listening \([0-9]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$PORT" ] || { cat "$LOG"; exit 1; }
URL=http://127.0.0.1:$PORT

cat <<TXT

The spreadsheet server is running on $URL (appliance root: $ROOT_DIR).

Log in as the demo user, and name a helper that calls the management API with that session:
  SID=\$(curl -s $URL/webapi/auth -d '{"account":"$DEMO_USER","passwd":"$DEMO_PASSWORD"}' \\
        | sed -n 's/.*"sid":"\\([^"]*\\)".*/\\1/p')
  sheet() { curl -s $URL/webapi/entry -H "X-Zolt-Sid: \$SID" \\
            -d "{\\"api\\":\\"ZOLT.Tabvale.Sheet\\",\\"version\\":1,\\"method\\":\\"\$1\\",\\"params\\":\$2}"; echo; }

Create a spreadsheet (its id in ID), list yours, rename it, move it to the recycle bin, list the
bin, and bring it back:
  ID=\$(sheet create '{"title":"Travel plan"}' | sed -n 's/.*"object_id":"\\([^"]*\\)".*/\\1/p')
  sheet list '{"mode":"self","offset":0,"limit":10}'
  sheet set "{\\"object_id\\":\\"\$ID\\",\\"title\\":\\"Travel plan 2027\\"}"
  sheet delete "{\\"object_id\\":\\"\$ID\\",\\"recycle\\":true}"
  sheet list '{"filter":{"recycle":true}}'
  sheet restore "{\\"object_id\\":\\"\$ID\\"}"

Persist an edit of the demo spreadsheet "$DEMO_DOC" (A1 := "Rent", B1 := 950, as user $DEMO_UID)
and read the sheet back:
  curl -s $URL/webapi/entry -H "X-Zolt-Sid: \$SID" \\
       -d '{"api":"ZOLT.Tabvale.Snapshot","version":1,"method":"create","params":{"object_id":"$DEMO_DOC","commands":[{"cmd":"value","id":"sh_1","uid":$DEMO_UID,"changes":[[0,0,"Rent"],[0,1,950]]}]}}'
  curl -s $URL/webapi/entry -H "X-Zolt-Sid: \$SID" \\
       -d '{"api":"ZOLT.Tabvale.Snapshot.Sheet","version":1,"method":"get","params":{"object_id":"$DEMO_DOC"}}'

Log lines of the host and its workers: $LOG_FILE (shown below as they come;
its standard output and errors: $LOG). Stop with Ctrl-C.

TXT
# From where the file stood before this start, following it across rotation.
tail -c +$((LOG_START + 1)) -F "$LOG_FILE" 2>/dev/null &
TAIL=$!
wait "$HOST"

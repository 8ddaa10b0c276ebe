#!/usr/bin/env bash
# The catalogue's PostgreSQL cluster: a private cluster of Debian's PostgreSQL server, initialised
# with initdb as the `postgres` system user, listening on no TCP port, its Unix socket in a
# directory of its own. Every command is idempotent.
#
#   scripts/pgcluster.sh start|stop|status --root ROOT
#       The appliance root's cluster in ROOT/var/packages/Tabvale/pgsql (fsync on). start also
#       makes the role "SpreadSheet" (its random password in the root-only file
#       ROOT/etc/zolt/db/SpreadSheet.password, the credential service's), the database "tabvale"
#       with the schema of sql/ when it is missing, and ROOT/etc/zolt/db/connection.conf.
#   scripts/pgcluster.sh start|stop|status --test DIR
#       The test cluster in DIR (fsync off: its data is thrown away). start also makes the role
#       (password in the root-only DIR/SpreadSheet.password), re-creates the template database
#       "tabvale_template" from sql/ (tests clone a fresh database from it) and drops databases
#       that earlier test runs left ("tabvale_t_*").
#   scripts/pgcluster.sh start|stop|status --build BUILD_DIR
#       The same, for the test cluster that the build in BUILD_DIR was configured with (its
#       ZOLTSH_TEST_PG_DIR, by default /tmp/zoltsh-pgtest-<digest of the checkout's path>).
#
# Layout of a cluster directory: data/ (PGDATA, the postgres user's), run/ (the socket),
# postgresql.log (the server's log). Administration is through peer authentication: root and
# postgres connect as the role "postgres" over the socket; every other role needs its password.
# Run as root. Exit status 0 on success (status: 0 running, 3 stopped).
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|status --root ROOT | --test DIR | --build BUILD_DIR" >&2
  exit 2
}
[ $# -eq 3 ] || usage
COMMAND=$1
MODE=$2
case "$MODE" in
  --root) ROOT=$(realpath -m "$3"); CLUSTER=$ROOT/var/packages/Tabvale/pgsql ;;
  --test) ROOT=; CLUSTER=$(realpath -m "$3") ;;
  --build)
    ROOT=
    MODE=--test
    CLUSTER=$(sed -n 's/^ZOLTSH_TEST_PG_DIR:[A-Z]*=//p' "$3/CMakeCache.txt" 2>/dev/null || true)
    [ -n "$CLUSTER" ] || { echo "$0: $3 is not a configured build" >&2; exit 2; }
    ;;
  *) usage ;;
esac
case "$COMMAND" in start | stop | status) ;; *) usage ;; esac
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root" >&2; exit 1; }

SQL_DIR=$(cd "$(dirname "$0")/../sql" && pwd)
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$PGBIN" ] && [ -x "$PGBIN/postgres" ] || {
  echo "$0: no PostgreSQL server under /usr/lib/postgresql (scripts/setup.sh installs it)" >&2
  exit 1
}
DATA=$CLUSTER/data
RUN=$CLUSTER/run
LOG=$CLUSTER/postgresql.log
ROLE=SpreadSheet

as_postgres() { runuser -u postgres -- "$@"; }
running() { [ -f "$DATA/PG_VERSION" ] && as_postgres "$PGBIN/pg_ctl" -D "$DATA" status >/dev/null 2>&1; }
psql_admin() {  # database, psql arguments...
  local db=$1
  shift
  as_postgres "$PGBIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$RUN" -d "$db" "$@"
}

case "$COMMAND" in
  status)
    if running; then echo "running ($CLUSTER)"; exit 0; fi
    echo "stopped ($CLUSTER)"
    exit 3
    ;;
  stop)
    if running; then as_postgres "$PGBIN/pg_ctl" -D "$DATA" -m fast -w -t 60 stop >/dev/null; fi
    exit 0
    ;;
esac

# --- start ---
# The socket's path must fit a Unix socket address (107 bytes).
if [ $(( ${#RUN} + 16 )) -gt 107 ]; then
  echo "$0: $RUN is too long for a Unix socket path; use a shorter directory" >&2
  exit 1
fi
install -d -m 0755 "$CLUSTER"
# The postgres user must reach the cluster directory.
if ! runuser -u postgres -- test -x "$CLUSTER"; then
  echo "$0: the postgres user cannot reach $CLUSTER (a folder above it is closed to others)" >&2
  exit 1
fi

if [ ! -f "$DATA/PG_VERSION" ]; then
  install -d -m 0700 -o postgres -g postgres "$DATA"
  as_postgres "$PGBIN/initdb" -D "$DATA" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=peer --auth-host=reject >"$CLUSTER/initdb.log" 2>&1 ||
    { cat "$CLUSTER/initdb.log" >&2; exit 1; }
  echo "include_if_exists = 'zolt.conf'" >>"$DATA/postgresql.conf"
fi
version=$(cat "$DATA/PG_VERSION")
if [ "$PGBIN" != "/usr/lib/postgresql/$version/bin" ]; then
  if [ ! -x "/usr/lib/postgresql/$version/bin/postgres" ]; then
    echo "$0: $DATA was made by PostgreSQL $version, which is not installed" >&2
    exit 1
  fi
  PGBIN=/usr/lib/postgresql/$version/bin
fi

install -d -m 0755 -o postgres -g postgres "$RUN"
touch "$LOG"
chown postgres:postgres "$LOG"
chmod 0640 "$LOG"
# Written on every start, so a moved directory or a changed mode takes effect.
{
  echo "# Written by scripts/pgcluster.sh on every start."
  echo "listen_addresses = ''"
  echo "unix_socket_directories = '$RUN'"
  echo "unix_socket_permissions = 0777"
  echo "port = 5432"
  echo "password_encryption = 'scram-sha-256'"
  echo "shared_buffers = 32MB"
  if [ "$MODE" = --test ]; then
    echo "max_connections = 200"
    echo "fsync = off"
    echo "synchronous_commit = off"
    echo "full_page_writes = off"
  else
    echo "max_connections = 100"
    echo "fsync = on"
  fi
} >"$DATA/zolt.conf"
cat >"$DATA/pg_hba.conf" <<'HBA'
# Written by scripts/pgcluster.sh. Unix socket only.
local all postgres peer map=zoltadmin
local all all scram-sha-256
HBA
cat >"$DATA/pg_ident.conf" <<'IDENT'
zoltadmin root postgres
zoltadmin postgres postgres
IDENT
chown postgres:postgres "$DATA/zolt.conf" "$DATA/pg_hba.conf" "$DATA/pg_ident.conf"
chmod 0600 "$DATA/zolt.conf" "$DATA/pg_hba.conf" "$DATA/pg_ident.conf"

if running; then
  as_postgres "$PGBIN/pg_ctl" -D "$DATA" reload >/dev/null
else
  as_postgres "$PGBIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 start >/dev/null ||
    { tail -n 20 "$LOG" >&2; exit 1; }
fi

# The role and its password (random hex, so it can be written into the statement as it is).
if [ "$MODE" = --root ]; then
  PWDIR=$ROOT/etc/zolt/db
  install -d -m 0700 "$ROOT/etc/zolt" "$PWDIR"
  chmod 0755 "$ROOT/etc/zolt"
else
  PWDIR=$CLUSTER
fi
PWFILE=$PWDIR/$ROLE.password
if [ ! -s "$PWFILE" ]; then
  (umask 077 && openssl rand -hex 24 >"$PWFILE.new" && mv -f "$PWFILE.new" "$PWFILE")
fi
chown root:root "$PWFILE"
chmod 0600 "$PWFILE"
PASSWORD=$(head -n 1 "$PWFILE")
[[ "$PASSWORD" =~ ^[0-9a-f]+$ ]] || { echo "$0: $PWFILE holds no hex password" >&2; exit 1; }
psql_admin postgres <<SQL
SELECT 'CREATE ROLE "$ROLE" LOGIN' WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$ROLE')
\gexec
ALTER ROLE "$ROLE" WITH LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE PASSWORD '$PASSWORD';
SQL

load_schema() {  # database
  psql_admin "$1" -1 -c "SET ROLE \"$ROLE\"" -f "$SQL_DIR/tabvale.sql" >/dev/null
}

if [ "$MODE" = --root ]; then
  if [ -z "$(psql_admin postgres -At -c "SELECT 1 FROM pg_database WHERE datname = 'tabvale'")" ]; then
    psql_admin postgres -c "CREATE DATABASE tabvale OWNER \"$ROLE\" ENCODING 'UTF8' TEMPLATE template0"
    load_schema tabvale
  fi
  CONF=$PWDIR/connection.conf
  {
    echo "# Written by scripts/pgcluster.sh: where the catalogue database is."
    echo "socket_dir=$RUN"
    echo "port=5432"
    echo "database.tabvale=tabvale"
  } >"$CONF.new"
  chmod 0600 "$CONF.new"
  mv -f "$CONF.new" "$CONF"
else
  leftovers=$(psql_admin postgres -At -c \
    "SELECT datname FROM pg_database WHERE datname LIKE 'tabvale\_t\_%' OR datname = 'tabvale_template'")
  for db in $leftovers; do
    psql_admin postgres -c "ALTER DATABASE \"$db\" IS_TEMPLATE false" \
      -c "DROP DATABASE \"$db\" WITH (FORCE)" >/dev/null
  done
  psql_admin postgres -c \
    "CREATE DATABASE tabvale_template OWNER \"$ROLE\" ENCODING 'UTF8' TEMPLATE template0"
  load_schema tabvale_template
  psql_admin postgres -c "ALTER DATABASE tabvale_template IS_TEMPLATE true ALLOW_CONNECTIONS false"
fi
echo "running ($CLUSTER)"

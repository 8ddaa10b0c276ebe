// Test support: a fresh catalogue database of the test cluster for one test's appliance root.
//
// The test command starts one PostgreSQL cluster for the whole run (scripts/pgcluster.sh start
// --test DIR; DIR is the build's ZOLTSH_TEST_PG_DIR, or the environment variable of that name)
// holding the template database "tabvale_template" with the schema of sql/. A CatalogueDb clones a
// new database from it
// ("tabvale_t_<pid>_<n>"), points the name "tabvale" of the root at it (the root's
// /etc/zolt/db/connection.conf) and gives the root the role's password (the credential file), so
// every test has a database of its own and suites run side by side. The destructor drops the
// database.
//
// When no test cluster runs, ok() is false and error() says how to start one: a test that needs the
// catalogue fails, it never skips silently.
//
// The test itself talks to its database as the administrator "postgres" (peer authentication of
// root) through Exec and Rows, to set up rows and to look at what the code under test wrote.
#pragma once

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zoltsh::testing {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;

// The test cluster's directory: ZOLTSH_TEST_PG_DIR from the environment, else the build's.
inline std::string TestClusterDir() {
  const char* dir = std::getenv("ZOLTSH_TEST_PG_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef ZOLTSH_TEST_PG_DIR_DEFAULT
  return ZOLTSH_TEST_PG_DIR_DEFAULT;
#else
  return "";
#endif
}

// A connection as the administrator to database `db` of the cluster whose socket is in
// `socketDir`; null (and *error) on failure.
inline PgConn ConnectAdmin(const std::string& socketDir, const std::string& db,
                           std::string* error) {
  const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
  const char* values[] = {socketDir.c_str(), "5432", db.c_str(), "postgres", "UTF8", nullptr};
  PgConn conn(PQconnectdbParams(keys, values, 0));
  if (conn == nullptr || PQstatus(conn.get()) != CONNECTION_OK) {
    *error = conn != nullptr ? PQerrorMessage(conn.get()) : "out of memory";
    return nullptr;
  }
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Runs `sql` on `conn`; "" on success, else the server's message.
inline std::string PgExec(PGconn* conn, const std::string& sql,
                          std::vector<std::string>* rows = nullptr) {
  PGresult* res = PQexec(conn, sql.c_str());
  const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  std::string error;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    error = res != nullptr ? PQresultErrorMessage(res) : PQerrorMessage(conn);
    if (error.empty()) error = "failed";
  } else if (rows != nullptr) {
    for (int r = 0; r < PQntuples(res); ++r) {
      std::string row;
      for (int c = 0; c < PQnfields(res); ++c) {
        if (c != 0) row += "|";
        row += PQgetisnull(res, r, c) ? "NULL" : PQgetvalue(res, r, c);
      }
      rows->push_back(row);
    }
  }
  PQclear(res);
  return error;
}

// Writes the files through which the root `rootDir` reaches database `db` of the cluster in
// `clusterDir`: the connection file and the role's password. "" on success.
inline std::string PointRootAt(const std::string& rootDir, const std::string& clusterDir,
                               const std::string& db) {
  const std::string etc = rootDir + "/etc";
  ::mkdir(etc.c_str(), 0755);
  ::mkdir((etc + "/zolt").c_str(), 0755);
  const std::string dir = etc + "/zolt/db";
  ::mkdir(dir.c_str(), 0700);
  {
    std::ofstream conf(dir + "/connection.conf", std::ios::trunc);
    conf << "socket_dir=" << clusterDir << "/run\nport=5432\ndatabase.tabvale=" << db << "\n";
    if (!conf) return "cannot write " + dir + "/connection.conf";
  }
  std::ifstream in(clusterDir + "/SpreadSheet.password");
  std::string password;
  std::getline(in, password);
  if (password.empty()) return "no password in " + clusterDir + "/SpreadSheet.password";
  const std::string path = dir + "/SpreadSheet.password";
  {
    std::ofstream out(path, std::ios::trunc);
    out << password << "\n";
    if (!out) return "cannot write " + path;
  }
  ::chmod(path.c_str(), 0600);
  return "";
}

class CatalogueDb {
 public:
  // Clones a database for the root `rootDir` (the test's ZOLT_ROOT).
  explicit CatalogueDb(const std::string& rootDir) {
    cluster_ = TestClusterDir();
    if (cluster_.empty() || ::access((cluster_ + "/run/.s.PGSQL.5432").c_str(), F_OK) != 0) {
      error_ = "the catalogue tests need the test PostgreSQL cluster, which is not running (" +
               (cluster_.empty() ? std::string("no cluster directory configured") : cluster_) +
               "). scripts/test.sh starts it; by hand: scripts/pgcluster.sh start --test " +
               (cluster_.empty() ? std::string("DIR") : cluster_) +
               " (ZOLTSH_TEST_PG_DIR names another directory)";
      return;
    }
    static std::atomic<int> counter{0};
    name_ = "tabvale_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::string why;
    PgConn admin = ConnectAdmin(cluster_ + "/run", "postgres", &why);
    if (admin == nullptr) {
      error_ = "cannot reach the test cluster: " + why;
      return;
    }
    PgExec(admin.get(), "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    why = PgExec(admin.get(), "CREATE DATABASE \"" + name_ +
                                  "\" TEMPLATE tabvale_template OWNER \"SpreadSheet\"");
    if (!why.empty()) {
      error_ = "cannot clone the template database: " + why;
      return;
    }
    created_ = true;
    why = PointRootAt(rootDir, cluster_, name_);
    if (!why.empty()) {
      error_ = why;
      return;
    }
    conn_ = ConnectAdmin(cluster_ + "/run", name_, &why);
    if (conn_ == nullptr) error_ = "cannot reach the new database: " + why;
  }
  ~CatalogueDb() {
    conn_.reset();
    if (!created_) return;
    std::string why;
    PgConn admin = ConnectAdmin(cluster_ + "/run", "postgres", &why);
    if (admin != nullptr)
      PgExec(admin.get(), "DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
  }
  CatalogueDb(const CatalogueDb&) = delete;
  CatalogueDb& operator=(const CatalogueDb&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  const std::string& cluster() const { return cluster_; }

  // Runs `sql` as the administrator; "" on success, else the server's message.
  std::string Exec(const std::string& sql) { return PgExec(conn_.get(), sql); }
  // The rows of `sql`, each row's columns joined by "|" (NULL as "NULL"); a failure gives one row
  // "ERROR: <message>".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    std::string why = PgExec(conn_.get(), sql, &rows);
    if (!why.empty()) return {"ERROR: " + why};
    return rows;
  }
  // The one value of `sql` ("" when there is no row).
  std::string Value(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    return rows.empty() ? "" : rows.front();
  }

 private:
  std::string cluster_;
  std::string name_;
  std::string error_;
  bool created_ = false;
  PgConn conn_;
};

}  // namespace zoltsh::testing

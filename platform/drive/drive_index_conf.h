// Which namespaces of the Drive object store have an indexer, and how it runs (internal).
//
// The file ZOLTRootPath("/var/packages/ZoltDrive/etc/indexers.conf") is one JSON object, a member
// per namespace that has an indexer:
//
//   {"Tabvale": {"library": "/usr/lib/.../libzoltsheet.so",      required: the plug-in (an
//                                                                 absolute path on the machine)
//                "reindex_marker": "/var/packages/Tabvale/etc/reindex",   optional: an appliance
//                                  path; when a file appears there, zolt-drive-indexer runs a full
//                                  rebuild of the namespace (and removes the file)
//                "writer_wait_ms": 2000,     how long a writing process waits for the namespace's
//                                            indexing lock and for the writer of a change
//                "retry_min_ms": 1000,       back-off of a failed change: the first retry after
//                "retry_max_ms": 300000}}    retry_min_ms, doubling up to retry_max_ms
//
// The file names code that runs as root, so it must be a regular file owned by root that neither
// its group nor others may write (0600 is what the run command makes); the same holds for each
// library it names (checked when the library is loaded). A missing file means no namespace has an
// indexer. A file that is unsafe or does not parse (or names a member wrongly) is refused as a
// whole and logged: then every namespace's writes are journalled (nothing is lost while it is
// being fixed) and nothing is indexed.
//
// Thread safety: LoadIndexerConf may be called from any thread; the answer is immutable.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace zoltdrive {

struct IndexerNsConf {
  std::string library;
  std::string reindexMarker;  // appliance path, "" for none
  long long writerWaitMs = 2000;
  long long retryMinMs = 1000;
  long long retryMaxMs = 300000;
};

struct IndexerConf {
  enum class Status { kAbsent, kValid, kRefused };
  Status status = Status::kAbsent;
  std::map<std::string, IndexerNsConf> namespaces;

  // The namespace's settings, or null when it has no indexer.
  const IndexerNsConf* Find(const std::string& ns) const {
    auto it = namespaces.find(ns);
    return it == namespaces.end() ? nullptr : &it->second;
  }
  // Whether writes of `ns` are journalled: it has an indexer, or the file was refused.
  bool Journalled(const std::string& ns) const {
    return status == Status::kRefused || Find(ns) != nullptr;
  }
};

std::string IndexerConfPath();

// The file as it is now: read again only when its identity, size or time changed since the last
// call of this process.
std::shared_ptr<const IndexerConf> LoadIndexerConf();

}  // namespace zoltdrive

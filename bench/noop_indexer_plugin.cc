// An indexer plug-in that derives nothing (for indexer_bench): every entry point succeeds at once,
// so what is measured is the store's own cost of journalling and handing a change over.
extern "C" __attribute__((visibility("default"))) int zolt_drive_index_object(const char*,
                                                                              const char*,
                                                                              const char*) {
  return 0;
}
extern "C" __attribute__((visibility("default"))) int zolt_drive_remove_object(const char*,
                                                                               const char*,
                                                                               const char*) {
  return 0;
}
extern "C" __attribute__((visibility("default"))) int zolt_drive_index_all(const char*) {
  return 0;
}

# The pull rounds with replies made in memory, and end to end against the
# tests' sync server (its source is shared with the sync tests).
shiyuan_bench(sync_session SyncSessionBench.cpp SyncServerBench.cpp "${PROJECT_SOURCE_DIR}/tests/support/SyncServer.cpp"
  DEPS shiyuan_sync_session shiyuan_store shiyuan_engine)
target_include_directories(bench_sync_session PRIVATE "${PROJECT_SOURCE_DIR}/tests")

# A first upload beside a first download, whole sync runs against the tests'
# sync server.
shiyuan_bench(sync_upload SyncUploadBench.cpp "${PROJECT_SOURCE_DIR}/tests/support/SyncServer.cpp"
  DEPS shiyuan_sync_control shiyuan_sync_session shiyuan_store shiyuan_engine)
target_include_directories(bench_sync_upload PRIVATE "${PROJECT_SOURCE_DIR}/tests")

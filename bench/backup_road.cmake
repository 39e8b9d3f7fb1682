# The import road walks in a child process of its own per run: its own main, and the backup
# written with the backup tests' fixtures.
find_package(ZLIB REQUIRED)
add_executable(bench_backup_road BackupRoadBench.cpp "${PROJECT_SOURCE_DIR}/tests/backup/BackupFixture.cpp"
  "${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp")
target_include_directories(bench_backup_road PRIVATE "${PROJECT_SOURCE_DIR}/tests/backup" "${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(bench_backup_road PRIVATE benchmark::benchmark shiyuan_library shiyuan_backup shiyuan_store
  shiyuan_engine ZLIB::ZLIB)
shiyuan_warnings(bench_backup_road)

# The chart-records backup is written with the backup tests' fixtures.
find_package(ZLIB REQUIRED)
shiyuan_bench(backup_charts BackupChartsBench.cpp "${PROJECT_SOURCE_DIR}/tests/backup/BackupFixture.cpp"
  DEPS shiyuan_backup shiyuan_store shiyuan_engine ZLIB::ZLIB)
target_include_directories(bench_backup_charts PRIVATE "${PROJECT_SOURCE_DIR}/tests/backup")

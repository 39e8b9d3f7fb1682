# The chart-records backup is written with the backup tests' fixtures, and read
# in a child process started as the tests start theirs; hence its own main.
find_package(ZLIB REQUIRED)
add_executable(bench_backup_charts BackupChartsBench.cpp ChildBenchMain.cpp
  "${PROJECT_SOURCE_DIR}/tests/backup/BackupFixture.cpp" "${PROJECT_SOURCE_DIR}/tests/support/ChildProcess.cpp")
target_link_libraries(bench_backup_charts PRIVATE benchmark::benchmark shiyuan_backup shiyuan_store shiyuan_engine
  ZLIB::ZLIB)
target_include_directories(bench_backup_charts PRIVATE "${PROJECT_SOURCE_DIR}/tests/backup" "${PROJECT_SOURCE_DIR}/tests")
shiyuan_warnings(bench_backup_charts)

# Its own main: the statistics panel needs a QApplication before the benchmarks run.
add_executable(bench_statistics StatisticsBench.cpp)
target_link_libraries(bench_statistics PRIVATE benchmark::benchmark shiyuan_mainwindow shiyuan_library
  shiyuan_store shiyuan_engine shiyuan_resources)
shiyuan_warnings(bench_statistics)

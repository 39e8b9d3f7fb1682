# The statistics panel needs a widget application before the benchmarks run.
add_executable(bench_statistics StatisticsBench.cpp WidgetBenchMain.cpp)
target_link_libraries(bench_statistics PRIVATE benchmark::benchmark shiyuan_mainwindow shiyuan_library
  shiyuan_store shiyuan_engine shiyuan_resources)
shiyuan_warnings(bench_statistics)

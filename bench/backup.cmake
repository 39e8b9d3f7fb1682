# The choice dialog needs a widget application before the benchmarks run.
add_executable(bench_backup BackupBench.cpp WidgetBenchMain.cpp)
target_link_libraries(bench_backup PRIVATE benchmark::benchmark shiyuan_library shiyuan_backup shiyuan_store shiyuan_engine)
shiyuan_warnings(bench_backup)

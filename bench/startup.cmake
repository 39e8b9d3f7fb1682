# Not a Google Benchmark: one program that starts Shiyuan's run in child
# processes and measures process start → first painted main window.
add_executable(bench_startup StartupBench.cpp)
target_link_libraries(bench_startup PRIVATE shiyuan_app_controller shiyuan_engine)
shiyuan_warnings(bench_startup)

# The widget benchmarks' main: the window needs a QApplication before the benchmarks run.
add_executable(bench_library_root LibraryRootBench.cpp LibraryBenchFixture.cpp WidgetBenchMain.cpp)
target_link_libraries(bench_library_root PRIVATE benchmark::benchmark shiyuan_mainwindow shiyuan_casting shiyuan_library
  shiyuan_store shiyuan_engine shiyuan_resources)
shiyuan_warnings(bench_library_root)

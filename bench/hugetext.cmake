# The window over texts of 50 MB in every shown field: the longest stall of each.
add_executable(bench_huge_text HugeTextBench.cpp LibraryBenchFixture.cpp WidgetBenchMain.cpp)
target_link_libraries(bench_huge_text PRIVATE benchmark::benchmark shiyuan_mainwindow shiyuan_casting shiyuan_library
  shiyuan_store shiyuan_engine shiyuan_resources)
shiyuan_warnings(bench_huge_text)

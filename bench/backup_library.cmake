# The user-like library's backup roads need no widgets: their own main makes the application.
add_executable(bench_backup_library BackupLibraryBench.cpp)
target_link_libraries(bench_backup_library PRIVATE benchmark::benchmark shiyuan_backup shiyuan_store shiyuan_engine)
shiyuan_warnings(bench_backup_library)

shiyuan_bench(backup BackupBench.cpp DEPS shiyuan_backup shiyuan_store shiyuan_engine)

shiyuan_bench(store StoreBench.cpp DEPS shiyuan_store shiyuan_engine)

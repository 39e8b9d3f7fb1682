shiyuan_bench(engine EngineBench.cpp DEPS shiyuan_engine shiyuan_store)

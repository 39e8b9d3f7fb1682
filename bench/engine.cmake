shiyuan_bench(engine EngineBench.cpp DEPS shiyuan_engine)

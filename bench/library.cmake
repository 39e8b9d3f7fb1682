shiyuan_bench(library CaseDocumentBench.cpp DEPS shiyuan_library)

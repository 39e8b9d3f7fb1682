shiyuan_bench(calendar ${CMAKE_CURRENT_LIST_DIR}/CalendarBench.cpp DEPS shiyuan_calendar shiyuan_engine)

# Device operations as the client runs them (each one loads and stores its group record).
core_bench(core_device_bench SOURCES device/device_bench.cpp LIBS core_device)
